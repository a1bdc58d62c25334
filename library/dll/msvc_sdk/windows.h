// The few Windows declarations that vx4810dll.h and msvc_caller.cpp use, for a compile with
// clang's Microsoft target, which has no Windows SDK here: the documented types and the three
// KERNEL32 functions, as the SDK declares them.
#pragma once

typedef void* HANDLE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef int BOOL;

#define INVALID_HANDLE_VALUE ((HANDLE)(long)-1)
#define STD_OUTPUT_HANDLE ((DWORD)-11)

extern "C" {
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exit_code);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD std_handle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size,
                                               DWORD* written, void* overlapped);
}
