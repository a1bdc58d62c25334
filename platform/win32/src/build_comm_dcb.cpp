// BuildCommDCB and BuildCommDCBAndTimeouts: a DCB and time-outs from a mode-command string.
#include "win32/comm.h"
#include "win32/errors.h"

namespace {

// NOT-BUILT
BOOL NotBuilt() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace

BOOL BuildCommDCBA(LPCSTR, LPDCB) { return NotBuilt(); }
BOOL BuildCommDCBW(LPCWSTR, LPDCB) { return NotBuilt(); }
BOOL BuildCommDCBAndTimeoutsA(LPCSTR, LPDCB, LPCOMMTIMEOUTS) { return NotBuilt(); }
BOOL BuildCommDCBAndTimeoutsW(LPCWSTR, LPDCB, LPCOMMTIMEOUTS) { return NotBuilt(); }
