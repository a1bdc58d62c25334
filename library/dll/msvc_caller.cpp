// A caller of VX4810DLL.dll built for Microsoft's C++ ABI (clang's i686-pc-windows-msvc target,
// linked with lld-link against an import library of the DLL's export table): it includes
// vx4810dll.h with the exports declared dllimport, so it links only when the DLL exports every
// name that ABI gives the header's declarations, and it calls each export as such a caller
// does (cdecl, thiscall members, the variable through its import). Handles are invalid and the
// port does not exist: every call has a fixed answer. No C runtime: it starts at Start, writes
// one line per check and exits with 1 on any mismatch.
#define VX4810DLL_API __declspec(dllimport)
#include "vx4810dll/vx4810dll.h"

namespace {

int failures = 0;
IdRecord record;
alignas(8) char object_storage[8];

void Say(const char* text) {
  DWORD length = 0;
  while (text[length] != 0) ++length;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

void Check(const char* what, bool ok) {
  Say(ok ? "ok   " : "FAIL ");
  Say(what);
  Say("\n");
  if (!ok) ++failures;
}

}  // namespace

// The new-expression below takes its memory here.
void* operator new(size_t) { return object_storage; }

extern "C" void __cdecl Start() {
  const HANDLE invalid = INVALID_HANDLE_VALUE;
  const WORD pwm = 0x0102;
  unsigned char value = 0;
  Check("fnVX4810DLL() == 42", fnVX4810DLL() == 42);
  Check("nVX4810DLL == 0", nVX4810DLL == 0);
  Check("VX4810_OpenEEPROM(\"COM250\") == 1", VX4810_OpenEEPROM("COM250") == 1);
  Check("VX4810_Open(\"COM250\") == 1", VX4810_Open("COM250") == 1);
  Check("VX4810_CloseEEPROM() == 0", VX4810_CloseEEPROM() == 0);
  Check("VX4810_Close() == 0", VX4810_Close() == 0);
  Check("VX4810_Read_EEPROM(no port open) == 3", VX4810_Read_EEPROM(&record) == 3);
  Check("VX4810_Write_EEPROM(no port open) refused", VX4810_Write_EEPROM(&record) != 0);
  Check("VX4810_Read_EEPROM_H(invalid) == 3", VX4810_Read_EEPROM_H(invalid, &record) == 3);
  Check("VX4810_Write_EEPROM_H(invalid) == 3", VX4810_Write_EEPROM_H(invalid, &record) == 3);
  Check("VX4810_12GPIO_ENABLE(invalid) == 21", VX4810_12GPIO_ENABLE(invalid, 0, 1) == 21);
  Check("VX4810_12GPIO_SetValue(invalid) == 21", VX4810_12GPIO_SetValue(invalid, 0, 1) == 21);
  Check("VX4810_12GPIO_GetValue(invalid) == 21", VX4810_12GPIO_GetValue(invalid, 0, &value) == 21);
  Check("VX4810_Enable_Clock_Output(invalid) == 21",
        VX4810_Enable_Clock_Output(invalid, 0, 1) == 21);
  Check("VX4810_SetClock(invalid) == 21", VX4810_SetClock(invalid, 0, 1) == 21);
  Check("VX4810_Enable_LED_Output(invalid) == 21", VX4810_Enable_LED_Output(invalid, 0, 1) == 21);
  Check("VX4810_SetLED(invalid) == 21", VX4810_SetLED(invalid, 0, 1) == 21);
  Check("VX4810_Set_PWM_Output(invalid) == 21", VX4810_Set_PWM_Output(invalid, 0, &pwm) == 21);
  CVX4810DLL* first = new CVX4810DLL;
  CVX4810DLL second(*first);
  Check("copy assignment returns the object", &(second = *first) == &second);
  Check("move assignment returns the object",
        &(second = static_cast<CVX4810DLL&&>(*first)) == &second);
  Say(failures == 0 ? "passed\n" : "FAILED\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
