// GetCommState and SetCommState: the DCB over the port's baud rate, line control, special
// characters and hand flow.
#include "win32/comm.h"
#include "win32/errors.h"

// NOT-BUILT
BOOL GetCommState(HANDLE, LPDCB) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

// NOT-BUILT
BOOL SetCommState(HANDLE, LPDCB) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}
