// The bus's transfer log as a USB capture file (the format of usb/usbpcap_format.h), written as
// a Windows host's capture of the same traffic looks: each transfer is a submission and its
// completion, paired by the irpId (the transfer id).
//
// - Control transfer: a SETUP packet with the 8 setup bytes at submission, then, for OUT data, a
//   DATA packet with it; at completion a COMPLETE packet with the USBD status and the IN data.
// - Bulk or interrupt transfer: a submission packet (with the OUT data) and a completion packet
//   (with the USBD status and the IN data).
//
// Timestamps are the machine's system time (the virtual clock from 1 January 2024, 00:00 UTC at
// boot) at the submission and at the completion, in microseconds. Packets are in time order; at
// equal times a completion goes before later submissions, never before its own. A transfer still
// pending shows as its submission alone. The bus number is 1 (one root hub); the device is its
// address on the wire.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "usb/transfer.h"
#include "usb/transfer_log.h"

namespace vx::usb {

// The USBD status a Windows host reports for a transfer that ended as `record` did: success;
// a STALL handshake: USBD_STATUS_STALL_PID; more data than asked (babble):
// USBD_STATUS_BABBLE_DETECTED; refused on a halted endpoint without a transaction:
// USBD_STATUS_ENDPOINT_HALTED; cancelled or timed out (the time-out cancels the request):
// USBD_STATUS_CANCELED; the device gone: USBD_STATUS_DEVICE_GONE; any other failure:
// USBD_STATUS_REQUEST_FAILED.
uint32_t UsbdStatusOf(const TransferRecord& record);

// The kept records of `log` and the submissions of the `pending` transfers (Bus::Pending) as a
// capture file, file header included.
std::vector<uint8_t> CaptureFile(const TransferLog& log, std::span<const TransferRecord> pending);

}  // namespace vx::usb
