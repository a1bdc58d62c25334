// Code-page conversions with the machine's ANSI code page, and wsprintfA.
#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "win32/windows.h"

namespace {

// The first call passes no buffer and so returns the number of units needed; the second fills a
// string of exactly that size. When the sizing call fails it returns 0, the second call is skipped
// and the result is empty. The last-error value then comes from the sizing call.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  }
  return out;
}

// Same two-step sizing as ToWide, in the other direction. `used_default` goes to both calls; leave
// it null for UTF-8, where the API refuses a non-null pointer, as the UTF-8 test below checks.
std::string ToBytes(UINT cp, const std::u16string& text, BOOL* used_default = nullptr) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, used_default);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        used_default);
  }
  return out;
}

TEST(CodePages, AnsiIsWindows1252ByDefaultWithItsUpperHalf) {
  vx::machine::Machine m;
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  struct Case {
    uint8_t byte;
    char16_t unit;
  };
  // Code page 1252 differs from Latin-1 in 0x80 to 0x9F, so most rows lie there: 0x80 is the euro
  // sign, U+20AC. 0x81 has no character assigned and maps to the control of the same value. From
  // 0xA0 up each byte listed equals its code unit.
  const Case cases[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081},
                        {0x8A, 0x0160}, {0x99, 0x2122}, {0x9F, 0x0178},
                        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (const Case& c : cases) {
    std::string byte(1, static_cast<char>(c.byte));
    // Both directions are checked for each row, so a byte must come back unchanged after its trip
    // through UTF-16.
    EXPECT_EQ(ToWide(CP_ACP, byte), std::u16string(1, c.unit)) << int(c.byte);
    EXPECT_EQ(ToBytes(CP_ACP, std::u16string(1, c.unit)), byte) << int(c.byte);
  }
  // Starts FALSE so that a TRUE can only come from the conversion. U+4E2D has no byte in 1252 and
  // becomes the default character '?'.
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(CP_ACP, u"a\u4E2Db", &used), "a?b");
  EXPECT_TRUE(used);
  // The byte 0x82 is U+00E9 in code page 437 but U+201A in 1252, so this fails if CP_OEMCP is
  // taken for the ANSI page.
  EXPECT_EQ(ToWide(CP_OEMCP, "\x82"), u"\u00E9");
}

TEST(CodePages, Utf8RoundTripsAndReportsIllFormedInput) {
  vx::machine::Settings s;
  // 65001 is the number of UTF-8, so with this setting CP_ACP must convert exactly as CP_UTF8
  // does.
  s.ansi_code_page = 65001;
  vx::machine::Machine m(s);
  // One character of each UTF-8 length: 2, 3, 4 and 1 bytes, 10 in all. U+1F600 is a surrogate
  // pair, so the same text takes 5 UTF-16 units.
  const std::u16string text = u"\u00E9\u20AC\U0001F600x";
  const std::string utf8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x";
  EXPECT_EQ(ToBytes(CP_ACP, text), utf8);
  EXPECT_EQ(ToWide(CP_ACP, utf8), text);
  // 0xC3 opens a two-byte sequence, but '(' is no continuation byte. Only 0xC3 is replaced and the
  // '(' is kept.
  EXPECT_EQ(ToWide(CP_UTF8, "a\xC3(b"), u"a\uFFFD(b");
  // After 0xED only 0x80 to 0x9F may follow, so 0xA0 breaks the sequence and the three bytes are
  // replaced one by one.
  EXPECT_EQ(ToWide(CP_UTF8, "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  WCHAR out[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3(b", 4, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  const WCHAR lone[] = {u'a', 0xD800, u'b'};
  // The unpaired 0xD800 becomes U+FFFD, bytes EF BF BD. The literal is split because 'b' is a hex
  // digit and would otherwise be read as part of the \xBD escape.
  EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(lone, 3)),
            "a\xEF\xBF\xBD"
            "b");
  char bytes[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, bytes, 8, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  BOOL used = FALSE;
  // With flags 0 the lone surrogate is no error, so this failure comes from the non-null `used`
  // pointer alone.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, bytes, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePages, SizesTerminatorsAndBadArgumentsFollowTheWindowsRules) {
  vx::machine::Machine m;
  WCHAR wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "COM3", -1, nullptr, 0), 5);  // with the NUL
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "COM3", -1, wide, 8), 5);
  EXPECT_EQ(wide[4], 0);
  // An explicit length converts just those 4 characters and adds no terminator, unlike the -1
  // calls, which count it.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "COM3", 4, wide, 8), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "COM3", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"COM3", -1, narrow, 8, nullptr, nullptr), 5);
  EXPECT_STREQ(narrow, "COM3");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"COM3", -1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  struct Bad {
    UINT cp;
    DWORD flags;
    const char* text;
    int size;
    DWORD error;
  };
  const Bad cases[] = {
      {CP_ACP, 0, nullptr, 3, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "abc", 0, ERROR_INVALID_PARAMETER},
      {CP_ACP, 0, "abc", -2, ERROR_INVALID_PARAMETER},
      {932, 0, "abc", 3, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "abc", 3, ERROR_INVALID_FLAGS},
      {CP_ACP, 0x100, "abc", 3, ERROR_INVALID_FLAGS},
  };
  for (const Bad& c : cases) {
    // Cleared for each row, so an error left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, c.text, c.size, wide, 8), 0);
    EXPECT_EQ(GetLastError(), c.error) << c.cp << " " << c.flags;
  }
  char default_char = '#';
  BOOL used = FALSE;
  // The caller's '#' takes the place of the '?' that is used when no default is given.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u4E2D", 1, narrow, 8, &default_char, &used), 1);
  EXPECT_EQ(narrow[0], '#');
  EXPECT_TRUE(used);
}

TEST(Wsprintf, FormatsTheSpecifiersTheLibraryAndToolsUse) {
  vx::machine::Machine m;
  // wsprintfA writes at most 1024 bytes with the NUL, so 1100 leaves room for the longest result
  // tested below.
  char out[1100];
  struct Case {
    std::string expected;
    int written;
  };
  // The wsprintfA call is an argument of check, so it has already filled `out` when the body
  // compares it.
  auto check = [&](const std::string& expected, int written) {
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(written, static_cast<int>(expected.size()));
  };
  check("\\\\.\\COM3", wsprintfA(out, "\\\\.\\%s", "COM3"));
  check("Open EEPROM Failed! - 2", wsprintfA(out, "Open EEPROM Failed! - %d", 2));
  check("-42|00042|42   |   42", wsprintfA(out, "%d|%05d|%-5d|%5d", -42, 42, 42, 42));
  check("ff FF 0xff 0X1F", wsprintfA(out, "%x %X %#x %#X", 255, 255, 255, 31));
  check("4294967295 -1", wsprintfA(out, "%lu %ld", 0xFFFFFFFFu, -1));
  check("wide COM12", wsprintfA(out, "%ls %ws", u"wide", u"COM12"));
  check("(null) x 100% abc", wsprintfA(out, "%s %c 100%% %.3s", nullptr, 'x', "abcdef"));
  check("123456789012", wsprintfA(out, "%I64u", 123456789012ull));
  // 2000 characters are cut to 1023, which with the NUL makes the limit of 1024. The return value
  // counts what was written, not what was asked for.
  std::string long_text(2000, 'z');
  int n = wsprintfA(out, "%s", long_text.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::string(out).size(), 1023u);
}

}  // namespace
