// The pin functions: the exact request each sends (on the fake port), their checks in order
// (handle 21, index 28, arguments), their failure codes, the shared clock/LED shadow, and the
// words reaching the chip's registers on the rig.
#include <functional>
#include <optional>

#include "library_fake_port.h"
#include "library_rig.h"

namespace vx::library::test {
namespace {

using PinRequests = FakePortTest;

// Splits the word least significant byte first, the order the request buffers are compared in:
// 0x2D05 becomes 05 2D 00 00.
std::vector<uint8_t> Word32(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

TEST_F(PinRequests, GpioCodesAndBytes) {
  // Only the get needs a prepared answer, because its result byte has to come back from the port.
  // The enable and set calls succeed on the fake port's unscripted reply.
  port.Script(IoctlVx4810Gpio12GetValue(7), {STATUS_SUCCESS, {0x01}});
  EXPECT_EQ(VX4810_12GPIO_ENABLE(handle, 0, 1), VX4810_SUCCESS);
  // Only the enable's low byte goes out.
  EXPECT_EQ(VX4810_12GPIO_ENABLE(handle, 11, 0x100), VX4810_SUCCESS);
  // The value goes out as given and is not reduced to 0 or 1, which 0xA7 shows.
  EXPECT_EQ(VX4810_12GPIO_SetValue(handle, 5, 0xA7), VX4810_SUCCESS);
  // Starts at a value different from the scripted 0x01, so the later check proves that the call
  // wrote the byte.
  unsigned char level = 0xEE;
  EXPECT_EQ(VX4810_12GPIO_GetValue(handle, 7, &level), VX4810_SUCCESS);
  EXPECT_EQ(level, 0x01);
  // Each pin has its own request code, four apart: enable for pin 11 is 0x22250C + 11 * 4 =
  // 0x222538. The assertion also stops the test before requests 0 to 3 are indexed if fewer were
  // sent.
  ASSERT_EQ(port.Codes(), (std::vector<ULONG>{0x22250C, 0x222538, 0x222550, 0x222588}));
  EXPECT_EQ(port.requests()[0].input, (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(port.requests()[1].input, (std::vector<uint8_t>{0x00}));
  EXPECT_EQ(port.requests()[2].input, (std::vector<uint8_t>{0xA7}));
  // A get carries no input, since the pin is already in the code, and asks for exactly one byte
  // back.
  EXPECT_TRUE(port.requests()[3].input.empty());
  EXPECT_EQ(port.requests()[3].output_length, 1u);
}

// Handle first (21), then the index (28); nothing is sent.
TEST_F(PinRequests, HandleThenIndexChecks) {
  const HANDLE bad = INVALID_HANDLE_VALUE;
  unsigned char level = 0x5A;
  const WORD pwm = 0x1234;
  struct Case {
    const char* what;
    int result;
    std::function<int()> call;
  };
  // The bad-handle rows mostly pass a bad index as well (pin 12, clock 2, PWM channel 9), so a
  // result of 21 proves that the handle is checked first. Pin 12, selector 6, LED mode 3 and PWM
  // channel 4 are each one past the highest accepted value, and the negative rows cover the lower
  // bound. The last two rows use a valid handle and index, so the null pointer alone decides the
  // result.
  const Case cases[] = {
      {"gpio enable bad handle", 21, [&] { return VX4810_12GPIO_ENABLE(bad, 12, 1); }},
      {"gpio set bad handle", 21, [&] { return VX4810_12GPIO_SetValue(bad, -1, 1); }},
      {"gpio get bad handle", 21, [&] { return VX4810_12GPIO_GetValue(bad, 0, &level); }},
      {"clock enable bad handle", 21, [&] { return VX4810_Enable_Clock_Output(bad, 2, 1); }},
      {"clock set bad handle", 21, [&] { return VX4810_SetClock(bad, 0, 9); }},
      {"led enable bad handle", 21, [&] { return VX4810_Enable_LED_Output(bad, 0, 1); }},
      {"led set bad handle", 21, [&] { return VX4810_SetLED(bad, 0, 1); }},
      {"pwm bad handle", 21, [&] { return VX4810_Set_PWM_Output(bad, 9, &pwm); }},
      {"gpio enable pin 12", 28, [&] { return VX4810_12GPIO_ENABLE(handle, 12, 1); }},
      {"gpio enable pin -1", 28, [&] { return VX4810_12GPIO_ENABLE(handle, -1, 1); }},
      {"gpio set pin 12", 28, [&] { return VX4810_12GPIO_SetValue(handle, 12, 1); }},
      {"gpio get pin -128", 28, [&] { return VX4810_12GPIO_GetValue(handle, -128, &level); }},
      {"clock 2", 28, [&] { return VX4810_Enable_Clock_Output(handle, 2, 1); }},
      {"clock 2 set", 28, [&] { return VX4810_SetClock(handle, 2, 1); }},
      {"selector 6", 28, [&] { return VX4810_SetClock(handle, 0, 6); }},
      {"led 2", 28, [&] { return VX4810_Enable_LED_Output(handle, 2, 1); }},
      {"led mode 3", 28, [&] { return VX4810_SetLED(handle, 1, 3); }},
      {"pwm channel 4", 28, [&] { return VX4810_Set_PWM_Output(handle, 4, &pwm); }},
      {"pwm channel -1", 28, [&] { return VX4810_Set_PWM_Output(handle, -1, &pwm); }},
      {"gpio get to NULL", 20, [&] { return VX4810_12GPIO_GetValue(handle, 0, nullptr); }},
      {"pwm from NULL", 22, [&] { return VX4810_Set_PWM_Output(handle, 0, nullptr); }},
  };
  // The label identifies the row that failed, and the loop goes on to the remaining rows.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  EXPECT_TRUE(port.requests().empty());
  // The refused gets were handed this variable, so its old value shows that they left the caller's
  // byte alone.
  EXPECT_EQ(level, 0x5A);
}

// One 0xFF byte, in either half of the word, is enough for a refusal; it need not be the whole
// value.
TEST_F(PinRequests, PwmValuesWithAnFFByteAreRefused) {
  for (WORD value : {WORD{0x00FF}, WORD{0xFF00}, WORD{0xFFFF}}) {
    EXPECT_EQ(VX4810_Set_PWM_Output(handle, 1, &value), VX4810_ERROR_PWM_VALUE) << value;
  }
  EXPECT_TRUE(port.requests().empty());
  // 0x00FE and 0xFE00 pass.
  for (WORD value : {WORD{0x00FE}, WORD{0xFE00}}) {
    EXPECT_EQ(VX4810_Set_PWM_Output(handle, 1, &value), VX4810_SUCCESS) << value;
  }
  // PWM codes lie eight apart, unlike the GPIO codes: channel 0 uses 0x2224C8, channel 1 0x2224D0
  // and channel 3 0x2224E0.
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{0x2224D0, 0x2224D0}));
  // The value travels low byte first and is followed by a zero byte, three bytes in all.
  EXPECT_EQ(port.requests()[0].input, (std::vector<uint8_t>{0xFE, 0x00, 0x00}));
  EXPECT_EQ(port.requests()[1].input, (std::vector<uint8_t>{0x00, 0xFE, 0x00}));
}

TEST_F(PinRequests, PwmChannelZeroIsPrecededByTheVendorWrite) {
  const WORD value = 0x1234;
  // The preceding request's failure does not decide the result.
  port.Script(IOCTL_VX4810_SEND_ENCAP, {STATUS_UNSUCCESSFUL, {}});
  // Channel 0 sends two requests, and only the second one, the PWM request itself, decides the
  // result.
  EXPECT_EQ(VX4810_Set_PWM_Output(handle, 0, &value), VX4810_SUCCESS);
  EXPECT_EQ(VX4810_Set_PWM_Output(handle, 3, &value), VX4810_SUCCESS);
  // Two calls give three requests: the extra write goes before channel 0 only, and channel 3 sends
  // just its own code.
  ASSERT_EQ(port.Codes(), (std::vector<ULONG>{0x22200C, 0x2224C8, 0x2224E0}));
  EXPECT_EQ(port.requests()[0].input, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(port.requests()[1].input, (std::vector<uint8_t>{0x34, 0x12, 0x00}));
  EXPECT_EQ(port.requests()[2].input, (std::vector<uint8_t>{0x34, 0x12, 0x00}));
}

// Each function's own code when its request fails.
TEST_F(PinRequests, FailedRequestsReturnTheFunctionsCode) {
  // The GPIO and PWM codes belong to pin 2 and channel 2, so the calls below must use those
  // numbers to meet the failure. The answer has to be a standing one, because four of the
  // functions send the same clock/LED code and a scripted answer serves a single request.
  for (ULONG code :
       {IoctlVx4810Gpio12OutputEnable(2), IoctlVx4810Gpio12SetValue(2),
        IoctlVx4810Gpio12GetValue(2), IOCTL_VX4810_SET_CLOCK_LED_DRIVE, IoctlVx4810SetPwm(2)}) {
    port.Always(code, {STATUS_UNSUCCESSFUL, {}});
  }
  unsigned char level = 0x77;
  // Has no 0xFF byte, so the call passes the value check and reaches the failing request.
  const WORD pwm = 0x0101;
  EXPECT_EQ(VX4810_12GPIO_ENABLE(handle, 2, 1), VX4810_ERROR_GPIO_ENABLE);
  EXPECT_EQ(VX4810_12GPIO_SetValue(handle, 2, 1), VX4810_ERROR_GPIO_SET);
  EXPECT_EQ(VX4810_12GPIO_GetValue(handle, 2, &level), VX4810_ERROR_GPIO_GET);
  // The four clock and LED calls fail on the same request code, so the distinct results must come
  // from the function called.
  EXPECT_EQ(VX4810_Enable_Clock_Output(handle, 0, 1), VX4810_ERROR_CLOCK_ENABLE);
  EXPECT_EQ(VX4810_SetClock(handle, 0, 1), VX4810_ERROR_CLOCK_SET);
  EXPECT_EQ(VX4810_Enable_LED_Output(handle, 0, 1), VX4810_ERROR_LED_ENABLE);
  EXPECT_EQ(VX4810_SetLED(handle, 0, 1), VX4810_ERROR_LED_SET);
  EXPECT_EQ(VX4810_Set_PWM_Output(handle, 2, &pwm), VX4810_ERROR_PWM_SET);
  EXPECT_EQ(level, 0x77);
}

// A get-value "success" without its byte is a failure; the caller's byte is left.
TEST_F(PinRequests, GetValueWithoutItsByteIs20) {
  // The status alone is not enough: the request succeeds here but returns zero bytes.
  port.Script(IoctlVx4810Gpio12GetValue(4), {STATUS_SUCCESS, {}});
  unsigned char level = 0x77;
  EXPECT_EQ(VX4810_12GPIO_GetValue(handle, 4, &level), VX4810_ERROR_GPIO_GET);
  EXPECT_EQ(level, 0x77);
}

// The shadow word: each call sends the whole word; refusals and failures leave it as the chip
// has it, so the next call sends the right word.
TEST_F(PinRequests, ShadowFollowsWhatTheChipTook) {
  struct Step {
    const char* what;
    std::function<int()> call;
    int result;
    std::optional<uint32_t> sent;  // the word sent, if any
  };
  // The rows form one sequence, each word building on the one before, so they cannot be reordered.
  // Clock 0 has its selector in bits 0-2 and its enable in bit 3, clock 1 in bits 4-6 and 7. LED 0
  // has its mode in bits 8-9 and its enable in bit 10, LED 1 in bits 11-12 and 13. A new mode
  // replaces the old bits: LED 1 going from mode 2 to 1 turns 0x1100 into 0x0900, not 0x1900. An
  // enable argument of 7 sets just the one bit, 0x2900 to 0x2D00.
  const Step steps[] = {
      {"LED 0 mode 1", [&] { return VX4810_SetLED(handle, 0, 1); }, 0, 0x0100},
      {"LED 1 mode 2", [&] { return VX4810_SetLED(handle, 1, 2); }, 0, 0x1100},
      {"LED 1 mode 1", [&] { return VX4810_SetLED(handle, 1, 1); }, 0, 0x0900},
      {"LED 1 mode 3 refused", [&] { return VX4810_SetLED(handle, 1, 3); }, 28, std::nullopt},
      {"LED 1 enable", [&] { return VX4810_Enable_LED_Output(handle, 1, 1); }, 0, 0x2900},
      {"LED 0 enable", [&] { return VX4810_Enable_LED_Output(handle, 0, 7); }, 0, 0x2D00},
      {"clock 0 selector 5", [&] { return VX4810_SetClock(handle, 0, 5); }, 0, 0x2D05},
      {"clock 0 selector 6 refused", [&] { return VX4810_SetClock(handle, 0, 6); }, 28,
       std::nullopt},
      {"clock 1 selector 3", [&] { return VX4810_SetClock(handle, 1, 3); }, 0, 0x2D35},
      {"clock 1 enable", [&] { return VX4810_Enable_Clock_Output(handle, 1, 1); }, 0, 0x2DB5},
      {"clock 0 enable", [&] { return VX4810_Enable_Clock_Output(handle, 0, 1); }, 0, 0x2DBD},
      {"clock 0 selector 0", [&] { return VX4810_SetClock(handle, 0, 0); }, 0, 0x2DB8},
      {"LED 0 mode 0", [&] { return VX4810_SetLED(handle, 0, 0); }, 0, 0x2CB8},
      {"LED 1 disable", [&] { return VX4810_Enable_LED_Output(handle, 1, 0); }, 0, 0x0CB8},
      {"clock 1 disable", [&] { return VX4810_Enable_Clock_Output(handle, 1, 0); }, 0, 0x0C38},
  };
  for (const Step& s : steps) {
    // Empties the log so that request 0 below belongs to this step.
    port.ClearLog();
    EXPECT_EQ(s.call(), s.result) << s.what;
    // A refused step must send nothing. That it also left the shadow alone shows in the next row:
    // after the refused mode 3, the word 0x2900 still holds mode 1.
    if (!s.sent) {
      EXPECT_TRUE(port.requests().empty()) << s.what;
      continue;
    }
    ASSERT_EQ(port.Codes(), std::vector<ULONG>{IOCTL_VX4810_SET_CLOCK_LED_DRIVE}) << s.what;
    EXPECT_EQ(port.requests()[0].input, Word32(*s.sent)) << s.what;
  }

  // A failed send changes nothing: the next call builds on the word the chip has.
  port.ClearLog();
  // Fails one request only; the next one with the same code succeeds.
  port.Script(IOCTL_VX4810_SET_CLOCK_LED_DRIVE, {STATUS_UNSUCCESSFUL, {}});
  EXPECT_EQ(VX4810_SetLED(handle, 1, 2), VX4810_ERROR_LED_SET);
  EXPECT_EQ(VX4810_SetClock(handle, 1, 1), VX4810_SUCCESS);
  ASSERT_EQ(port.requests().size(), 2u);
  // The failed call did send its word: 0x0C38 with LED 1 moved from mode 1 to mode 2 is 0x1438.
  EXPECT_EQ(port.requests()[0].input, Word32(0x1438));
  // Built on 0x0C38, with clock 1's selector changed from 3 to 1. Had the failed mode been kept,
  // the word would be 0x1418.
  EXPECT_EQ(port.requests()[1].input, Word32(0x0C18));
}

// On the rig: the LED and clock word reaches the chip's drive register (chip type 5), the GPIO
// enable its whole-port configuration register (type 10).
TEST(PinsOnTheChip, WordsReachTheRegisters) {
  LibraryRig a("lm");
  // The device prefix lets the open work for any port number; a bare name fails from COM10
  // upwards.
  HANDLE h = CreateFileA(("\\\\.\\" + a.port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  a.Mark();
  EXPECT_EQ(VX4810_SetLED(h, 0, 1), VX4810_SUCCESS);
  EXPECT_EQ(VX4810_SetLED(h, 1, 2), VX4810_SUCCESS);
  EXPECT_EQ(VX4810_SetClock(h, 1, 4), VX4810_SUCCESS);
  std::vector<uint16_t> values;
  // Collects the index field of each vendor write whose value field ends in 0x1D. An index has 16
  // bits, enough for the clock and LED bits, which end at bit 13.
  for (const auto& r : a.chip().log().controls) {
    if (r.setup.bmRequestType == 0x40 && r.setup.bRequest == 0x01 &&
        (r.setup.wValue & 0xFF) == 0x1D) {
      values.push_back(r.setup.wIndex);
    }
  }
  // Each call writes the whole accumulated word, so the last one, selector 4 on clock 1, adds 0x40
  // to 0x1100.
  EXPECT_EQ(values, (std::vector<uint16_t>{0x0100, 0x1100, 0x1140}));
  CloseHandle(h);
}

}  // namespace
}  // namespace vx::library::test
