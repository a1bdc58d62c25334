/*
 * Turns a numeric result of VX4810DLL into text for people. A switch over the library's own
 * constants picks a fixed phrase, and DescribeLibraryResult puts the number in front of it, so
 * failures with similar wording can still be told apart. No state is kept between calls.
 */
#include "library_results.h"

#include "vx4810dll/vx4810dll.h"

namespace vx::vxhost {

// Each return is a string literal, so the pointer stays valid for the life of the program and the
// caller frees nothing. It is never null, because a code without a case takes the default branch.
const char* LibraryResultMeaning(int code) {
  switch (code) {
    case VX4810_SUCCESS:
      return "success";
    case VX4810_ERROR_OPEN_FAILED:
      return "the port could not be opened";
    case VX4810_ERROR_ALREADY_OPEN:
      return "a port is already open in the library";
    case VX4810_ERROR_NO_PORT:
      return "no port is open, or the handle is invalid";
    case VX4810_ERROR_WRITE_FAILED:
      return "a configuration-memory write request failed (blocks before it stay written)";
    case VX4810_ERROR_CHIP_TYPE:
      return "the chip-type request failed";
    case VX4810_ERROR_CHIP_NOT_SUPPORTED:
      return "the chip type is not 4, 5, 8 or 9";
    case VX4810_ERROR_LAYOUT_PROBE:
      return "the image-layout probe (a read at address 0) failed";
    case VX4810_ERROR_BLANK_IMAGE:
      return "blank image: the word at address 0 is zero, there is no image to write over";
    case VX4810_ERROR_SIGNATURE:
      return "the image does not start with the signature 0x5E2A";
    case VX4810_ERROR_GPIO_ENABLE:
      return "the GPIO output-enable request failed";
    case VX4810_ERROR_GPIO_SET:
      return "the GPIO set-value request failed";
    case VX4810_ERROR_GPIO_GET:
      return "the GPIO get-value request failed";
    case VX4810_ERROR_INVALID_HANDLE:
      return "the handle is invalid";
    case VX4810_ERROR_PWM_VALUE:
      return "a PWM value byte is 0xFF";
    case VX4810_ERROR_CLOCK_ENABLE:
      return "the clock-output enable request failed";
    case VX4810_ERROR_CLOCK_SET:
      return "the clock frequency request failed";
    case VX4810_ERROR_LED_ENABLE:
      return "the LED-output enable request failed";
    case VX4810_ERROR_LED_SET:
      return "the LED mode request failed";
    case VX4810_ERROR_PWM_SET:
      return "the PWM request failed";
    case VX4810_ERROR_INDEX:
      return "a pin, clock, LED or PWM index (or selector, mode) is out of range";
    default:
      return "an unknown result";
  }
}

// The number stays in the text even for an unlisted code, which would otherwise be lost behind "an
// unknown result".
std::string DescribeLibraryResult(int code) {
  return std::to_string(code) + " (" + LibraryResultMeaning(code) + ")";
}

}  // namespace vx::vxhost
