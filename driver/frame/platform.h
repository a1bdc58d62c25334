// The platform surfaces the driver is built on: kernel, WDM I/O, the driver framework and the
// serial port's device-control interface.
#pragma once

#include "io/io.h"
#include "kernel/kernel.h"
#include "serial/serial_ioctl.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"
