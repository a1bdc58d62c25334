// VX4810DLL: reads and writes the USB identity stored in a VX4810 chip's configuration memory
// and drives its spare pins, through the vendor device-control requests of the port driver.
//
// Every export uses the cdecl calling convention and returns a 32-bit status, 0 for success
// (Vx4810Result). The identity functions without a handle work on the port opened by
// VX4810_OpenEEPROM; the _H variants and the pin functions take a handle the caller opened.
// The library is not re-entrant: one calling thread at a time.
//
// Decorated names of a 32-bit Windows build (cdecl, C++ linkage):
//   VX4810_OpenEEPROM           ?VX4810_OpenEEPROM@@YAHPBD@Z
//   VX4810_Open                 ?VX4810_Open@@YAHPBD@Z
//   VX4810_CloseEEPROM          ?VX4810_CloseEEPROM@@YAHXZ
//   VX4810_Close                ?VX4810_Close@@YAHXZ
//   VX4810_Read_EEPROM          ?VX4810_Read_EEPROM@@YAHPAUIdRecord@@@Z
//   VX4810_Read_EEPROM_H        ?VX4810_Read_EEPROM_H@@YAHPAXPAUIdRecord@@@Z
//   VX4810_Write_EEPROM         ?VX4810_Write_EEPROM@@YAHPBUIdRecord@@@Z
//   VX4810_Write_EEPROM_H       ?VX4810_Write_EEPROM_H@@YAHPAXPBUIdRecord@@@Z
//   VX4810_12GPIO_ENABLE        ?VX4810_12GPIO_ENABLE@@YAHPAXCH@Z
//   VX4810_12GPIO_SetValue      ?VX4810_12GPIO_SetValue@@YAHPAXCE@Z
//   VX4810_12GPIO_GetValue      ?VX4810_12GPIO_GetValue@@YAHPAXCPAE@Z
//   VX4810_Enable_Clock_Output  ?VX4810_Enable_Clock_Output@@YAHPAXEH@Z
//   VX4810_SetClock             ?VX4810_SetClock@@YAHPAXEE@Z
//   VX4810_Enable_LED_Output    ?VX4810_Enable_LED_Output@@YAHPAXEH@Z
//   VX4810_SetLED               ?VX4810_SetLED@@YAHPAXEE@Z
//   VX4810_Set_PWM_Output       ?VX4810_Set_PWM_Output@@YAHPAXCPBG@Z
//   fnVX4810DLL                 ?fnVX4810DLL@@YAHXZ
//   nVX4810DLL                  ?nVX4810DLL@@3HA
//   CVX4810DLL::CVX4810DLL      ??0CVX4810DLL@@QAE@XZ
//   CVX4810DLL::CVX4810DLL(const&)  ??0CVX4810DLL@@QAE@ABV0@@Z
//   CVX4810DLL::operator=(const&)   ??4CVX4810DLL@@QAEAAV0@ABV0@@Z
//   CVX4810DLL::operator=(&&)       ??4CVX4810DLL@@QAEAAV0@$$QAV0@@Z
#pragma once

#include <windows.h>

#include <cstddef>

// Export annotation. A Windows build defines it (for example as __declspec(dllexport) while
// building the DLL, dllimport for its callers); the host's shared library exports these names only.
#ifndef VX4810DLL_API
#if defined(__GNUC__) && !defined(_WIN32)
#define VX4810DLL_API __attribute__((visibility("default")))
#else
#define VX4810DLL_API
#endif
#endif

// Calling convention of every export: cdecl (the only convention on 64-bit hosts).
#ifndef VX4810DLL_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define VX4810DLL_CALL __cdecl
#else
#define VX4810DLL_CALL
#endif
#endif

// Result codes of the exports.
enum Vx4810Result : int {
  VX4810_SUCCESS = 0,
  VX4810_ERROR_OPEN_FAILED = 1,          // the port could not be opened (or its name is unusable)
  VX4810_ERROR_ALREADY_OPEN = 2,         // a port is already open
  VX4810_ERROR_NO_PORT = 3,              // no port open, or the caller's handle is invalid
  VX4810_ERROR_WRITE_FAILED = 5,         // a configuration-memory write failed
  VX4810_ERROR_CHIP_TYPE = 12,           // the chip-type request failed
  VX4810_ERROR_CHIP_NOT_SUPPORTED = 13,  // chip type not 4, 5, 8 or 9 (handle variants)
  VX4810_ERROR_LAYOUT_PROBE = 14,        // the image-layout probe failed
  VX4810_ERROR_BLANK_IMAGE = 15,         // the word at address 0 is zero: no image to write over
  VX4810_ERROR_SIGNATURE = 16,           // the image does not start with the signature
  VX4810_ERROR_GPIO_ENABLE = 18,
  VX4810_ERROR_GPIO_SET = 19,
  VX4810_ERROR_GPIO_GET = 20,
  VX4810_ERROR_INVALID_HANDLE = 21,  // pin functions: the caller's handle is invalid
  VX4810_ERROR_PWM_VALUE = 22,       // a PWM value byte is 0xFF
  VX4810_ERROR_CLOCK_ENABLE = 23,
  VX4810_ERROR_CLOCK_SET = 24,
  VX4810_ERROR_LED_ENABLE = 25,
  VX4810_ERROR_LED_SET = 26,
  VX4810_ERROR_PWM_SET = 27,
  VX4810_ERROR_INDEX = 28,  // pin, clock, LED or PWM index (or selector, mode) out of range
};

// Lengths of the record's strings, terminator included.
inline constexpr size_t kIdRecordStringSize = 260;

// The identity record the caller owns: 524 bytes, packed, little-endian. Strings are 8-bit text
// in the system ANSI code page, NUL-terminated.
#pragma pack(push, 1)
struct IdRecord {
  WORD Vid;
  WORD Pid;
  char Product[kIdRecordStringSize];
  char Serial[kIdRecordStringSize];
};
#pragma pack(pop)
static_assert(sizeof(IdRecord) == 524);
static_assert(offsetof(IdRecord, Vid) == 0);
static_assert(offsetof(IdRecord, Pid) == 2);
static_assert(offsetof(IdRecord, Product) == 4);
static_assert(offsetof(IdRecord, Serial) == 264);

// Identity functions on the library's own port handle.
VX4810DLL_API int VX4810DLL_CALL VX4810_OpenEEPROM(const char* port_name);
VX4810DLL_API int VX4810DLL_CALL VX4810_Open(const char* port_name);
VX4810DLL_API int VX4810DLL_CALL VX4810_CloseEEPROM();
VX4810DLL_API int VX4810DLL_CALL VX4810_Close();
VX4810DLL_API int VX4810DLL_CALL VX4810_Read_EEPROM(IdRecord* record);
VX4810DLL_API int VX4810DLL_CALL VX4810_Write_EEPROM(const IdRecord* record);

// Identity functions on a caller's handle.
VX4810DLL_API int VX4810DLL_CALL VX4810_Read_EEPROM_H(HANDLE port, IdRecord* record);
VX4810DLL_API int VX4810DLL_CALL VX4810_Write_EEPROM_H(HANDLE port, const IdRecord* record);

// Pins, on a caller's handle. GPIO pins 0-11, clocks and LEDs 0-1, PWM channels 0-3.
VX4810DLL_API int VX4810DLL_CALL VX4810_12GPIO_ENABLE(HANDLE port, signed char pin, int enable);
VX4810DLL_API int VX4810DLL_CALL VX4810_12GPIO_SetValue(HANDLE port, signed char pin,
                                                        unsigned char value);
VX4810DLL_API int VX4810DLL_CALL VX4810_12GPIO_GetValue(HANDLE port, signed char pin,
                                                        unsigned char* value);
VX4810DLL_API int VX4810DLL_CALL VX4810_Enable_Clock_Output(HANDLE port, unsigned char clock,
                                                            int enable);
// selector: 0 stops the clock's frequency field, 1-5 choose a frequency.
VX4810DLL_API int VX4810DLL_CALL VX4810_SetClock(HANDLE port, unsigned char clock,
                                                 unsigned char selector);
VX4810DLL_API int VX4810DLL_CALL VX4810_Enable_LED_Output(HANDLE port, unsigned char led,
                                                          int enable);
// mode: 0, 1 or 2.
VX4810DLL_API int VX4810DLL_CALL VX4810_SetLED(HANDLE port, unsigned char led, unsigned char mode);
// value: the channel's two bytes, low byte first in memory; neither may be 0xFF.
VX4810DLL_API int VX4810DLL_CALL VX4810_Set_PWM_Output(HANDLE port, signed char channel,
                                                       const WORD* value);

// Behaviour-free exports.
class VX4810DLL_API CVX4810DLL {
 public:
  CVX4810DLL();
  CVX4810DLL(const CVX4810DLL& other);
  CVX4810DLL& operator=(const CVX4810DLL& other);
  CVX4810DLL& operator=(CVX4810DLL&& other);
};

// Returns 42.
VX4810DLL_API int VX4810DLL_CALL fnVX4810DLL();
// 0 at load; nothing reads or writes it.
extern VX4810DLL_API int nVX4810DLL;
