// Chip types of the VX4810 family as the driver tells them apart. The numbers are stored in
// DriverType, compared throughout the driver and reported to the vendor interface.
#pragma once

enum DRIVER_TYPE : long {
  DRIVER_TYPE_NONE = -1,
  DRIVER_TYPE_0 = 0,
  DRIVER_TYPE_1 = 1,
  DRIVER_TYPE_VX4810QN = 2,
  DRIVER_TYPE_VX4810QP = 3,
  DRIVER_TYPE_VX4810QR = 4,
  DRIVER_TYPE_VX4810LM = 5,
  DRIVER_TYPE_VX4810LN = 6,
  DRIVER_TYPE_VX4810ZN = 7,
  DRIVER_TYPE_VX4810ZK = 8,
  DRIVER_TYPE_VX4810ZM = 9,
  DRIVER_TYPE_R450 = 10,
  DRIVER_TYPE_VX5171 = 11,
  DRIVER_TYPE_VX5170 = 12,
  DRIVER_TYPE_VX5170_MI02 = 13,
  DRIVER_TYPE_VX4810ZP = 14,
  DRIVER_TYPE_VX4810Y = 15,
};

// Indexes of the three pipes in SERIAL_DEVICE_EXTENSION::Pipes.
enum PIPE_INDEX : unsigned char {
  PIPE_INTERRUPT_IN = 0,
  PIPE_BULK_OUT = 1,
  PIPE_BULK_IN = 2,
  PIPE_COUNT = 3,
};
