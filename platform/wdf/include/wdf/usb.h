// The framework's USB target: the USB device, its interfaces and configured pipes, control,
// bulk and interrupt transfers, and the continuous reader. Runs on the machine's USB bus.
//
// Completions of asynchronous transfers run at DISPATCH_LEVEL on a processor. A device that is
// gone answers STATUS_NO_SUCH_DEVICE; a stalled request completes with STATUS_UNSUCCESSFUL; a
// synchronous transfer whose time-out passes answers STATUS_IO_TIMEOUT.
#pragma once

#include "wdf/io_target.h"
#include "wdf/memory.h"
#include "wdf/object.h"
#include "wdf/request.h"

// ---- USB descriptors (wire layout) ----
#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
// One-byte packing makes this 9 bytes, as on the wire. With natural alignment the USHORT would pad
// it to 10, and code that steps by sizeof would land one byte too far.
struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Counts this descriptor together with the interface, endpoint and other descriptors that follow
  // it, so it sizes the buffer for the whole set. A walk through that buffer advances by each
  // entry's bLength and must stop on a zero length or at this total.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  // In units of 2 mA at USB 2.0 speeds: 50 stands for 100 mA.
  UCHAR MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  // Descriptors with the same bInterfaceNumber and different values here are alternatives for one
  // interface, so counting interface descriptors can give more than bNumInterfaces.
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
// Packed to 7 bytes; the USHORT would otherwise round the size up to 8 and upset a walk over
// consecutive descriptors.
struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Bit 7 is the direction (set for IN) and the low four bits are the endpoint number: 0x81 is IN
  // endpoint 1, 0x01 is OUT endpoint 1.
  UCHAR bEndpointAddress;
  // The low two bits hold the transfer type, numbered one below WDF_USB_PIPE_TYPE because that
  // enum keeps 0 for invalid: bulk is 2 here and 3 there. Convert rather than cast.
  UCHAR bmAttributes;
  // Bits 0 to 10 are the packet size. On high-speed periodic endpoints bits 11 and 12 add
  // transactions per microframe: 0x1400 means 1024 bytes, three times per microframe. Mask before
  // using it as a length.
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};
#pragma pack(pop)
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
// A standard get-descriptor request carries the type in the high byte of wValue and the index in
// the low byte, so string 2 is asked for with 0x0302.
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

// ---- Pipes ----
enum WDF_USB_PIPE_TYPE {
  WdfUsbPipeTypeInvalid = 0,
  WdfUsbPipeTypeControl = 1,
  WdfUsbPipeTypeIsochronous = 2,
  WdfUsbPipeTypeBulk = 3,
  WdfUsbPipeTypeInterrupt = 4,
};

struct WDF_USB_PIPE_INFORMATION {
  ULONG Size;
  ULONG MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  UCHAR SettingIndex;
  WDF_USB_PIPE_TYPE PipeType;
  ULONG MaximumTransferSize;
};
using PWDF_USB_PIPE_INFORMATION = WDF_USB_PIPE_INFORMATION*;
// Run this before handing the structure to a call that fills it: Size tells the framework which
// layout the caller was built with, and zeroing leaves PipeType at WdfUsbPipeTypeInvalid.
inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION Info) {
  *Info = {};
  Info->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}

// ---- Control setup packet ----
enum WDF_USB_BMREQUEST_DIRECTION {
  BmRequestHostToDevice = 0,
  BmRequestDeviceToHost = 1,
};
enum WDF_USB_BMREQUEST_TYPE {
  BmRequestStandard = 0,
  BmRequestClass = 1,
  BmRequestVendor = 2,
};
enum WDF_USB_BMREQUEST_RECIPIENT {
  BmRequestToDevice = 0,
  BmRequestToInterface = 1,
  BmRequestToEndpoint = 2,
  BmRequestToOther = 3,
};

// The 8 setup bytes seen either as fields or as raw bytes. This union lies outside the packed
// region, but its USHORTs fall on offsets 2, 4 and 6, so no padding appears; a new field would
// break that match.
union WDF_USB_CONTROL_SETUP_PACKET {
  struct {
    union {
      struct {
        // The bit-fields fill the byte from its lowest bit: recipient in bits 0 and 1, type in 5
        // and 6, direction in 7. The shifts in the initialisers below rely on the same positions.
        UCHAR Recipient : 2;
        UCHAR Reserved : 3;
        UCHAR Type : 2;
        UCHAR Dir : 1;
      } Request;
      UCHAR Byte;
    } bm;
    UCHAR bRequest;
    union {
      struct {
        UCHAR LowByte;
        UCHAR HiByte;
      } Bytes;
      USHORT Value;
    } wValue;
    union {
      struct {
        UCHAR LowByte;
        UCHAR HiByte;
      } Bytes;
      USHORT Value;
    } wIndex;
    // The initialisers take no length and leave this at 0.
    USHORT wLength;
  } Packet;
  struct {
    UCHAR Bytes[8];
  } Generic;
};
using PWDF_USB_CONTROL_SETUP_PACKET = WDF_USB_CONTROL_SETUP_PACKET*;

inline void WDF_USB_CONTROL_SETUP_PACKET_INIT(PWDF_USB_CONTROL_SETUP_PACKET Packet,
                                              WDF_USB_BMREQUEST_DIRECTION Direction,
                                              WDF_USB_BMREQUEST_RECIPIENT Recipient, UCHAR Request,
                                              USHORT Value, USHORT Index) {
  *Packet = {};
  // Assigns the whole byte, so the type bits become 0, which is BmRequestStandard. Device-to-host
  // with an interface recipient gives (1 << 7) | 1 = 0x81.
  Packet->Packet.bm.Byte = static_cast<UCHAR>((Direction << 7) | Recipient);
  Packet->Packet.bRequest = Request;
  Packet->Packet.wValue.Value = Value;
  Packet->Packet.wIndex.Value = Index;
}
inline void WDF_USB_CONTROL_SETUP_PACKET_INIT_VENDOR(PWDF_USB_CONTROL_SETUP_PACKET Packet,
                                                     WDF_USB_BMREQUEST_DIRECTION Direction,
                                                     WDF_USB_BMREQUEST_RECIPIENT Recipient,
                                                     UCHAR Request, USHORT Value, USHORT Index) {
  WDF_USB_CONTROL_SETUP_PACKET_INIT(Packet, Direction, Recipient, Request, Value, Index);
  // Must follow the base initialiser, which overwrites the whole byte. Vendor adds 2 << 5 = 0x40,
  // so a device-to-host request to the device goes from 0x80 to 0xC0.
  Packet->Packet.bm.Byte |= static_cast<UCHAR>(BmRequestVendor << 5);
}
inline void WDF_USB_CONTROL_SETUP_PACKET_INIT_CLASS(PWDF_USB_CONTROL_SETUP_PACKET Packet,
                                                    WDF_USB_BMREQUEST_DIRECTION Direction,
                                                    WDF_USB_BMREQUEST_RECIPIENT Recipient,
                                                    UCHAR Request, USHORT Value, USHORT Index) {
  WDF_USB_CONTROL_SETUP_PACKET_INIT(Packet, Direction, Recipient, Request, Value, Index);
  // Class adds 1 << 5 = 0x20 to the standard form: host-to-device to an interface goes from 0x01
  // to 0x21.
  Packet->Packet.bm.Byte |= static_cast<UCHAR>(BmRequestClass << 5);
}

// ---- Device information ----
inline constexpr ULONG WDF_USB_DEVICE_TRAIT_SELF_POWERED = 0x00000001;
inline constexpr ULONG WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE = 0x00000002;
inline constexpr ULONG WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED = 0x00000004;

struct USBD_VERSION_INFORMATION {
  ULONG USBDI_Version;
  ULONG Supported_USB_Version;
};

struct WDF_USB_DEVICE_INFORMATION {
  ULONG Size;
  USBD_VERSION_INFORMATION UsbdVersionInformation;
  ULONG HcdPortCapabilities;
  // A mask of the WDF_USB_DEVICE_TRAIT_ bits, to be tested with & and not compared: 0x5 means
  // self-powered and running at high speed.
  ULONG Traits;
};
using PWDF_USB_DEVICE_INFORMATION = WDF_USB_DEVICE_INFORMATION*;
inline void WDF_USB_DEVICE_INFORMATION_INIT(PWDF_USB_DEVICE_INFORMATION Info) {
  *Info = {};
  Info->Size = sizeof(WDF_USB_DEVICE_INFORMATION);
}

// ---- Configuration selection ----
enum WdfUsbTargetDeviceSelectConfigType {
  WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
  WdfUsbTargetDeviceSelectConfigTypeDeconfig = 1,
  WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 2,
  WdfUsbTargetDeviceSelectConfigTypeMultiInterface = 3,
  WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs = 4,
  WdfUsbTargetDeviceSelectConfigTypeInterfacesDescriptor = 5,
  WdfUsbTargetDeviceSelectConfigTypeUrb = 6,
};

struct WDF_USB_INTERFACE_SETTING_PAIR {
  WDFUSBINTERFACE UsbInterface;
  UCHAR SettingIndex;
};
using PWDF_USB_INTERFACE_SETTING_PAIR = WDF_USB_INTERFACE_SETTING_PAIR*;

// Type decides which union member may be read, since the two share storage: SingleInterface for
// the single-interface type, MultiInterface for the multi-interface and pairs types. Reading the
// other one reinterprets a handle as a count or the reverse.
struct WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
  ULONG Size;
  WdfUsbTargetDeviceSelectConfigType Type;
  union {
    struct {
      // Filled in by a successful WdfUsbTargetDeviceSelectConfig; it stays null from the
      // initialiser until then.
      WDFUSBINTERFACE ConfiguredUsbInterface;
      UCHAR NumberConfiguredPipes;
    } SingleInterface;
    struct {
      UCHAR NumberInterfaces;
      PWDF_USB_INTERFACE_SETTING_PAIR Pairs;
      UCHAR NumberOfConfiguredInterfaces;
    } MultiInterface;
  } Types;
};
using PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS*;

inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params) {
  *Params = {};
  Params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
  Params->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params, UCHAR NumberInterfaces,
    PWDF_USB_INTERFACE_SETTING_PAIR SettingPairs) {
  *Params = {};
  Params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
  // Pairs are used only when both the array and a nonzero count are given. A null array with count
  // 3, or an array with count 0, falls back to the multi-interface type with both fields left
  // zero.
  if (SettingPairs != nullptr && NumberInterfaces != 0) {
    Params->Type = WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs;
    Params->Types.MultiInterface.NumberInterfaces = NumberInterfaces;
    // Only the pointer is stored, so the caller's array must stay alive until the configuration
    // has been selected.
    Params->Types.MultiInterface.Pairs = SettingPairs;
  } else {
    Params->Type = WdfUsbTargetDeviceSelectConfigTypeMultiInterface;
  }
}

// ---- Completion parameters of USB requests ----
enum WDF_USB_REQUEST_TYPE {
  WdfUsbRequestTypeInvalid = 0,
  WdfUsbRequestTypeNoFormat = 1,
  WdfUsbRequestTypeDeviceString = 2,
  WdfUsbRequestTypeDeviceControlTransfer = 3,
  WdfUsbRequestTypeDeviceUrb = 4,
  WdfUsbRequestTypePipeWrite = 5,
  WdfUsbRequestTypePipeRead = 6,
  WdfUsbRequestTypePipeAbort = 7,
  WdfUsbRequestTypePipeReset = 8,
  WdfUsbRequestTypePipeUrb = 9,
};

struct WDF_USB_REQUEST_COMPLETION_PARAMS {
  LONG UsbdStatus;
  // Tells which member of Parameters applies; check it before reading one, as they overlap.
  WDF_USB_REQUEST_TYPE Type;
  union {
    struct {
      WDFMEMORY Buffer;
      USHORT LangID;
      UCHAR StringIndex;
      UCHAR RequiredSize;
    } DeviceString;
    struct {
      WDFMEMORY Buffer;
      WDF_USB_CONTROL_SETUP_PACKET SetupPacket;
      ULONG Length;
    } DeviceControlTransfer;
    struct {
      WDFMEMORY Buffer;
      size_t Length;
      size_t Offset;
    } PipeWrite;
    struct {
      WDFMEMORY Buffer;
      size_t Length;
      size_t Offset;
    } PipeRead;
  } Parameters;
};

// ---- Continuous reader ----
using EVT_WDF_USB_READER_COMPLETION_ROUTINE = void(WDFUSBPIPE Pipe, WDFMEMORY Buffer,
                                                   size_t NumBytesTransferred, WDFCONTEXT Context);
using PFN_WDF_USB_READER_COMPLETION_ROUTINE = EVT_WDF_USB_READER_COMPLETION_ROUTINE*;
using EVT_WDF_USB_READERS_FAILED = BOOLEAN(WDFUSBPIPE Pipe, NTSTATUS Status, LONG UsbdStatus);
using PFN_WDF_USB_READERS_FAILED = EVT_WDF_USB_READERS_FAILED*;

struct WDF_USB_CONTINUOUS_READER_CONFIG {
  ULONG Size;
  // The framework allocates header, transfer and trailer space as one buffer: lengths of 16, 512
  // and 8 make 536 bytes, with the device's data starting at offset 16.
  size_t TransferLength;
  size_t HeaderLength;
  size_t TrailerLength;
  UCHAR NumPendingReads;  // 0: the framework's default (2)
  PWDF_OBJECT_ATTRIBUTES BufferAttributes;
  // Write this callback for DISPATCH_LEVEL: it must not wait, and longer work belongs in a work
  // item. The buffer goes back to the framework on return unless the driver takes a reference on
  // it.
  PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete;
  WDFCONTEXT EvtUsbTargetPipeReadCompleteContext;
  // Returning TRUE lets the framework reset the pipe and restart the reads; FALSE leaves the
  // reader stopped.
  PFN_WDF_USB_READERS_FAILED EvtUsbTargetPipeReadersFailed;
};
using PWDF_USB_CONTINUOUS_READER_CONFIG = WDF_USB_CONTINUOUS_READER_CONFIG*;

// Zeroes the structure first, so optional fields such as HeaderLength, NumPendingReads or the
// failure callback must be set after this call, and before WdfUsbTargetPipeConfigContinuousReader.
inline void WDF_USB_CONTINUOUS_READER_CONFIG_INIT(
    PWDF_USB_CONTINUOUS_READER_CONFIG Config,
    PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete,
    WDFCONTEXT EvtUsbTargetPipeReadCompleteContext, size_t TransferLength) {
  *Config = {};
  Config->Size = sizeof(WDF_USB_CONTINUOUS_READER_CONFIG);
  Config->EvtUsbTargetPipeReadComplete = EvtUsbTargetPipeReadComplete;
  Config->EvtUsbTargetPipeReadCompleteContext = EvtUsbTargetPipeReadCompleteContext;
  Config->TransferLength = TransferLength;
}

// ---- USB device ----
// Creates the USB target of the device's physical device (found on the machine's USB bus).
// STATUS_NO_SUCH_DEVICE when the device is gone.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes,
                                  WDFUSBDEVICE* UsbDevice);
void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE UsbDevice,
                                           PUSB_DEVICE_DESCRIPTOR UsbDeviceDescriptor);
// With ConfigDescriptor NULL: STATUS_BUFFER_TOO_SMALL and the size in *ConfigDescriptorLength.
NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE UsbDevice, PVOID ConfigDescriptor,
                                                    PUSHORT ConfigDescriptorLength);
// A string descriptor's text. With String NULL: STATUS_SUCCESS (or the transfer's failure) and
// the length in characters in *NumCharacters. A buffer too small gets what fits and
// STATUS_BUFFER_OVERFLOW.
NTSTATUS WdfUsbTargetDeviceQueryString(WDFUSBDEVICE UsbDevice, WDFREQUEST Request,
                                       PWDF_REQUEST_SEND_OPTIONS RequestOptions, PUSHORT String,
                                       PUSHORT NumCharacters, UCHAR StringIndex, USHORT LangID);
NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE UsbDevice,
                                               PWDF_USB_DEVICE_INFORMATION Information);
// Comes before any pipe use: a configuration is selected, then an interface handle is taken from
// Params or WdfUsbTargetDeviceGetInterface, then its pipes are fetched by index.
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice,
                                        PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params);
UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE UsbDevice);
// InterfaceIndex is a position below WdfUsbTargetDeviceGetNumInterfaces, not the bInterfaceNumber
// of the descriptor, which may differ on a composite device.
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE UsbDevice, UCHAR InterfaceIndex);
WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE UsbDevice);
// Blocks its caller, so it needs PASSIVE_LEVEL. A time-out in RequestOptions bounds the wait if
// the device never answers.
NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(
    WDFUSBDEVICE UsbDevice, WDFREQUEST Request, PWDF_REQUEST_SEND_OPTIONS RequestOptions,
    PWDF_USB_CONTROL_SETUP_PACKET SetupPacket, PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
    PULONG BytesTransferred);
// Only prepares the request. The driver still has to send it to the target from
// WdfUsbTargetDeviceGetIoTarget, and the memory must last until completion.
NTSTATUS WdfUsbTargetDeviceFormatRequestForControlTransfer(
    WDFUSBDEVICE UsbDevice, WDFREQUEST Request, PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
    WDFMEMORY TransferMemory, PWDFMEMORY_OFFSET TransferOffset);
// STATUS_SUCCESS while attached, STATUS_DEVICE_NOT_CONNECTED once gone.
NTSTATUS WdfUsbTargetDeviceIsConnectedSynchronous(WDFUSBDEVICE UsbDevice);
// Detaches the device's port and attaches it again: the device leaves and enumerates anew.
NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE UsbDevice);

// ---- Interfaces ----
UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE UsbInterface);
// Describes the given alternate setting whether or not it is selected;
// WdfUsbInterfaceGetNumConfiguredPipes counts for the selected one.
UCHAR WdfUsbInterfaceGetNumEndpoints(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex);
void WdfUsbInterfaceGetEndpointInformation(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex,
                                           UCHAR EndpointIndex,
                                           PWDF_USB_PIPE_INFORMATION EndpointInfo);
void WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex,
                                  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor);
UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE Interface);
UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface);
// PipeIndex runs from 0 to the configured pipe count less one. PipeInfo may be null; otherwise
// initialise it first so that its Size is set.
WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface, UCHAR PipeIndex,
                                            PWDF_USB_PIPE_INFORMATION PipeInfo);

// ---- Pipes ----
void WdfUsbTargetPipeGetInformation(WDFUSBPIPE Pipe, PWDF_USB_PIPE_INFORMATION PipeInformation);
WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE Pipe);
BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE Pipe);
BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE Pipe);
// The framework otherwise refuses reads whose length is not a multiple of the packet size, such as
// 100 bytes on a 512-byte pipe. After this call the driver must cope with a device sending more
// than was asked for.
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE Pipe);
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe);
NTSTATUS WdfUsbTargetPipeReadSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                           PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                           PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                           PULONG BytesRead);
NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                            PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                            PULONG BytesWritten);
NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                              WDFMEMORY ReadMemory, PWDFMEMORY_OFFSET ReadOffset);
NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                               WDFMEMORY WriteMemory,
                                               PWDFMEMORY_OFFSET WriteOffset);
// Reads run only while the pipe's I/O target is started (WdfIoTargetStart); stopping the target
// cancels them, starting it again resumes.
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE Pipe,
                                                PWDF_USB_CONTINUOUS_READER_CONFIG Config);
// Clears a stall so that the pipe can transfer again. Stop the pipe's I/O target first, so that no
// reads are outstanding during the reset, and start it afterwards.
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions);
// Cancels the transfers pending on the pipe but does not clear a stall.
NTSTATUS WdfUsbTargetPipeAbortSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions);
