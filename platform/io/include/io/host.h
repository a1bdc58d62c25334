// The host side of the I/O layer, for the I/O manager, the PnP manager and tests: driver
// objects, device instance paths, and issuing IRPs and waiting for their completion.
// Not for guest code (uses the standard library).
#pragma once

#include <functional>
#include <string>

#include "io/io.h"
#include "machine/clock.h"

namespace vx::io {

// Creates a driver object named `name` (for example u"\\Driver\\QVUART64") with an empty
// dispatch table (every entry answers STATUS_INVALID_DEVICE_REQUEST) and a driver extension.
// Owned by the machine; freed by DeleteDriverObject or when the machine goes.
PDRIVER_OBJECT CreateDriverObject(const std::u16string& name);
void DeleteDriverObject(PDRIVER_OBJECT driver);

// Device instance of a physical device object, for example u"USB\\VID_3A71&PID_0C17\\11111111".
// Device registry keys and device interfaces are found through it.
void SetDeviceInstancePath(PDEVICE_OBJECT pdo, const std::u16string& instance_path);
std::u16string DeviceInstancePath(PDEVICE_OBJECT pdo);
// The security descriptor (SDDL) the device was created with; empty when it got none.
std::u16string DeviceSddl(PDEVICE_OBJECT device);
// The instance key: \Registry\Machine\System\CurrentControlSet\Enum\<instance path>.
std::u16string DeviceInstanceKeyPath(PDEVICE_OBJECT pdo);

// Allocates an IRP for the stack topped by `target` with its first stack location filled with
// the function codes and file object. The caller fills Parameters through
// IoGetNextIrpStackLocation and frees the IRP with IoFreeIrp after completion.
PIRP BuildIrp(PDEVICE_OBJECT target, UCHAR major, UCHAR minor, PFILE_OBJECT file = nullptr);

// Sends the IRP with IofCallDriver from the calling context. `done` runs exactly once, when the
// completion passes the top stack location (in the completing context, at PASSIVE_LEVEL or
// DISPATCH_LEVEL); the IRP is the caller's again from then on. Returns the dispatch routine's
// answer.
NTSTATUS SendIrp(PDEVICE_OBJECT target, PIRP irp, std::function<void(PIRP)> done);

// Sends the IRP and blocks the calling passive context until it completes. Returns the final
// Irp->IoStatus.Status. A `timeout` (relative ticks) that passes first cancels the IRP with
// IoCancelIrp and keeps waiting for its completion.
NTSTATUS SendIrpAndWait(PDEVICE_OBJECT target, PIRP irp,
                        machine::Ticks cancel_after = machine::kInfinite);

// Convenience forms for the PnP manager: one PnP or power IRP to the top of the stack of `pdo`,
// waited for. IRP_MN_SET_POWER with a device state, or with a system state.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor);
NTSTATUS SendDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, SYSTEM_POWER_STATE state);

}  // namespace vx::io
