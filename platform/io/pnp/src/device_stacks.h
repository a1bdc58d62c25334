// Internal links between the user-mode I/O service and the PnP manager of this library.
#pragma once

#include "io/io.h"

namespace vx::io::detail {

// The bottom of the stack that contains `device` (its physical device object).
PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device);

// False while the stack of `pdo` has not started or is being removed (opens then answer
// STATUS_NO_SUCH_DEVICE). Stacks the PnP manager does not know (devices a driver created on its
// own) always accept.
bool StackAcceptsOpens(PDEVICE_OBJECT pdo);

// The last file open on the stack of `pdo` was closed (IRP_MJ_CLOSE completed).
void LastFileClosed(PDEVICE_OBJECT pdo);

}  // namespace vx::io::detail
