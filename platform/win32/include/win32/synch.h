// Events, waits and time of the user-mode stand-in.
#pragma once

#include "win32/types.h"

// The name is accepted and not shared: every call creates a new event.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Waits on an event or on a file handle (signalled when one of its requests completes).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Waits on up to MAXIMUM_WAIT_OBJECTS events and file handles: for any one (WAIT_OBJECT_0 plus
// the lowest index signalled) or for all at once (WAIT_OBJECT_0). Auto-reset events the wait
// is satisfied by are reset. WAIT_TIMEOUT after dwMilliseconds; WAIT_FAILED with the last error
// on bad input.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);

// Sleeps the calling context in virtual time; Sleep(0) only yields.
void Sleep(DWORD dwMilliseconds);
// Milliseconds of virtual time since the machine started.
DWORD GetTickCount();
// Low byte major version, next byte minor, high word build; bit 31 clear (NT family). Reports
// what Windows reports to a program without a compatibility manifest: versions after 6.2 (the
// machine's 10.0 included) appear as 6.2, build 9200.
DWORD GetVersion();
