// The pin exports: GPIO pins 0-11, the two clock outputs, the two LED outputs and the four PWM
// channels, on a caller's handle. Each checks the handle, then the index, then its other
// arguments; the clock and LED exports change the shared pin shadow only once the chip took it.
#include <windows.h>

#include "driver_requests.h"
#include "module_state.h"
#include "qvuart64/vendor_control_codes.h"
#include "vx4810dll/vx4810dll.h"

namespace {

// The pin shadow word: clock 0 frequency (bits 0-2) and enable (3), clock 1 frequency (4-6) and
// enable (7), LED 0 mode (8-9) and enable (10), LED 1 mode (11-12) and enable (13).
constexpr DWORD kClockEnable[2] = {0x0008, 0x0080};
constexpr DWORD kClockFrequencyMask[2] = {0xFFF8, 0xFF8F};
constexpr DWORD kClockFrequencyShift[2] = {0, 4};
constexpr DWORD kLedEnable[2] = {0x0400, 0x2000};
constexpr DWORD kLedModeMask[2] = {0xFCFF, 0xE7FF};
constexpr DWORD kLedModeBits[2][3] = {{0, 0x0100, 0x0200}, {0, 0x0800, 0x1000}};
constexpr BYTE kHighestSelector = 5;
constexpr BYTE kHighestLedMode = 2;

// The wValue the generic vendor write sends before PWM channel 0 is configured.
constexpr BYTE kPwmPrelude = 2;
constexpr BYTE kInvalidPwmByte = 0xFF;

bool ValidPin(signed char pin) { return pin >= 0 && pin < static_cast<int>(kVx4810Gpio12Pins); }
bool ValidOutput(unsigned char index) { return index < 2; }

// Sends `word` as the clock/LED drive configuration and, when the chip took it, makes it the
// shadow. Returns `failure` when the request failed.
int SendPinShadow(HANDLE port, DWORD word, int failure) {
  const BYTE bytes[4] = {static_cast<BYTE>(word & 0xFF), static_cast<BYTE>(word >> 8 & 0xFF),
                         static_cast<BYTE>(word >> 16 & 0xFF), static_cast<BYTE>(word >> 24)};
  if (!SendRequest(port, IOCTL_VX4810_SET_CLOCK_LED_DRIVE, bytes, sizeof bytes)) return failure;
  CurrentModuleState().pin_shadow = word;
  return VX4810_SUCCESS;
}

DWORD WithBits(DWORD word, DWORD bits, bool on) { return on ? word | bits : word & ~bits; }

}  // namespace

int VX4810DLL_CALL VX4810_12GPIO_ENABLE(HANDLE port, signed char pin, int enable) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidPin(pin)) return VX4810_ERROR_INDEX;
  const BYTE value = static_cast<BYTE>(enable & 0xFF);
  return SendRequest(port, IoctlVx4810Gpio12OutputEnable(static_cast<DWORD>(pin)), &value, 1)
             ? VX4810_SUCCESS
             : VX4810_ERROR_GPIO_ENABLE;
}

int VX4810DLL_CALL VX4810_12GPIO_SetValue(HANDLE port, signed char pin, unsigned char value) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidPin(pin)) return VX4810_ERROR_INDEX;
  return SendRequest(port, IoctlVx4810Gpio12SetValue(static_cast<DWORD>(pin)), &value, 1)
             ? VX4810_SUCCESS
             : VX4810_ERROR_GPIO_SET;
}

int VX4810DLL_CALL VX4810_12GPIO_GetValue(HANDLE port, signed char pin, unsigned char* value) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidPin(pin)) return VX4810_ERROR_INDEX;
  if (value == nullptr) return VX4810_ERROR_GPIO_GET;
  BYTE level = 0;
  if (!ReceiveRequest(port, IoctlVx4810Gpio12GetValue(static_cast<DWORD>(pin)), &level, 1)) {
    return VX4810_ERROR_GPIO_GET;
  }
  *value = level;
  return VX4810_SUCCESS;
}

int VX4810DLL_CALL VX4810_Enable_Clock_Output(HANDLE port, unsigned char clock, int enable) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidOutput(clock)) return VX4810_ERROR_INDEX;
  const DWORD word = WithBits(CurrentModuleState().pin_shadow, kClockEnable[clock], enable != 0);
  return SendPinShadow(port, word, VX4810_ERROR_CLOCK_ENABLE);
}

int VX4810DLL_CALL VX4810_SetClock(HANDLE port, unsigned char clock, unsigned char selector) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidOutput(clock) || selector > kHighestSelector) return VX4810_ERROR_INDEX;
  const DWORD word = (CurrentModuleState().pin_shadow & kClockFrequencyMask[clock]) |
                     static_cast<DWORD>(selector) << kClockFrequencyShift[clock];
  return SendPinShadow(port, word, VX4810_ERROR_CLOCK_SET);
}

int VX4810DLL_CALL VX4810_Enable_LED_Output(HANDLE port, unsigned char led, int enable) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidOutput(led)) return VX4810_ERROR_INDEX;
  const DWORD word = WithBits(CurrentModuleState().pin_shadow, kLedEnable[led], enable != 0);
  return SendPinShadow(port, word, VX4810_ERROR_LED_ENABLE);
}

int VX4810DLL_CALL VX4810_SetLED(HANDLE port, unsigned char led, unsigned char mode) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (!ValidOutput(led) || mode > kHighestLedMode) return VX4810_ERROR_INDEX;
  const DWORD word =
      (CurrentModuleState().pin_shadow & kLedModeMask[led]) | kLedModeBits[led][mode];
  return SendPinShadow(port, word, VX4810_ERROR_LED_SET);
}

int VX4810DLL_CALL VX4810_Set_PWM_Output(HANDLE port, signed char channel, const WORD* value) {
  if (port == INVALID_HANDLE_VALUE) return VX4810_ERROR_INVALID_HANDLE;
  if (channel < 0 || channel >= static_cast<int>(kVx4810PwmChannels)) return VX4810_ERROR_INDEX;
  if (value == nullptr) return VX4810_ERROR_PWM_VALUE;
  const auto* bytes = reinterpret_cast<const BYTE*>(value);
  const BYTE low = bytes[0];
  const BYTE high = bytes[1];
  if (low == kInvalidPwmByte || high == kInvalidPwmByte) return VX4810_ERROR_PWM_VALUE;
  if (channel == 0) {
    // Its result does not decide the outcome.
    const BYTE prelude[4] = {kPwmPrelude, 0, 0, 0};
    SendRequest(port, IOCTL_VX4810_SEND_ENCAP, prelude, sizeof prelude);
  }
  const BYTE configuration[3] = {low, high, 0};
  return SendRequest(port, IoctlVx4810SetPwm(static_cast<DWORD>(channel)), configuration,
                     sizeof configuration)
             ? VX4810_SUCCESS
             : VX4810_ERROR_PWM_SET;
}
