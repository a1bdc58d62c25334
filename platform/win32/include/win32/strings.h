// Code-page conversions and formatting of the user-mode stand-in.
// CP_ACP is the machine's ANSI code page (Settings::ansi_code_page, 1252 unless set otherwise),
// CP_OEMCP the OEM code page that goes with it. Supported code pages: 1252, 437, 20127 (US-ASCII)
// and 65001 (UTF-8).
#pragma once

#include <cstdarg>

#include "win32/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_COMPOSITE = 0x2;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x4;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Returns the number of UTF-16 units written (or needed when cchWideChar is 0), 0 on failure
// with the last error set: ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_INSUFFICIENT_BUFFER or ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// Characters a single-byte code page cannot hold become the default character ('?' unless
// given); no best-fit mapping is applied.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

UINT GetACP();
UINT GetOEMCP();

// Formats into at most 1024 bytes (terminator included), as Windows does. Conversions:
// %s %c (8-bit), %S %ls %ws %lc %C (UTF-16, converted with CP_ACP), %d %i %u %x %X, with the
// flags '-', '0' and '#', a width, a precision for strings and numbers, and the 'l' and 'h'
// size prefixes. Returns the number of characters stored, without the terminator.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
