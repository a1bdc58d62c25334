// Counted strings: initialisation, code-page conversions, formatting, copies, comparison, atoi.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kernel/bugcheck_codes.h"
#include "kernel/kernel.h"
#include "kernel/text.h"
#include "machine/machine.h"
#include "machine/verifier.h"
#include "test_support/bugcheck_matchers.h"

namespace {

using vx::kernel::kStringTag;
using vx::kernel::ToString;
using vx::kernel::ToU16;
using vx::machine::Machine;
using vx::test::ExpectBugCheck;
namespace mbug = vx::machine::bugcheck;

// Checks the counted-string, conversion, formatting and memory routines, mostly by building a
// string from a literal, calling one routine and comparing its status, lengths and text. Lengths
// are in bytes throughout, two per UTF-16 unit and one per ANSI character, and Length leaves out
// any NUL. ToU16 and ToString turn the result into a host string for comparison. Tests that use
// the pool, raise the IRQL or expect the run to stop build a Machine first, and ExpectBugCheck
// hands back the details of the stop.
TEST(Strings, InitSetsLengthsInBytesAndAcceptsNull) {
  Machine m;
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, u"COM7");
  EXPECT_EQ(s.Length, 8);
  EXPECT_EQ(s.MaximumLength, 10);
  RtlInitUnicodeString(&s, nullptr);
  EXPECT_EQ(s.Length, 0);
  EXPECT_EQ(s.MaximumLength, 0);
  EXPECT_EQ(s.Buffer, nullptr);
  ANSI_STRING a;
  RtlInitAnsiString(&a, "COM12");
  EXPECT_EQ(a.Length, 5);
  EXPECT_EQ(a.MaximumLength, 6);
  UNICODE_STRING constant = RTL_CONSTANT_STRING(u"\\Device\\X");
  // Nine characters make 18 bytes, and the literal's NUL brings the maximum to 20.
  EXPECT_EQ(constant.Length, 18);
  EXPECT_EQ(constant.MaximumLength, 20);
}

TEST(Strings, UnicodeToAnsiAllocatesInTheAnsiCodePage) {
  Machine m;
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, u"Caf\u00e9 \u20ac5 \u4e2d");
  ANSI_STRING ansi;
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&ansi, &source, TRUE), STATUS_SUCCESS);
  // The literal is split because a 5 directly after \x80 would be read as another hex digit.
  EXPECT_EQ(ToString(&ansi),
            "Caf\xe9 \x80"
            "5 ?");
  EXPECT_EQ(ansi.MaximumLength, ansi.Length + 1);
  EXPECT_EQ(ansi.Buffer[ansi.Length], '\0');
  // TRUE made the routine allocate one block under the string tag, and RtlFreeAnsiString has to
  // give back that same block.
  EXPECT_EQ(m.pool().Outstanding(kStringTag).blocks, 1u);
  RtlFreeAnsiString(&ansi);
  EXPECT_EQ(ansi.Buffer, nullptr);
  EXPECT_EQ(m.pool().Outstanding(kStringTag).blocks, 0u);
}

TEST(Strings, UnicodeToAnsiIntoASmallBufferTruncatesWithOverflow) {
  Machine m;
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, u"COM123");
  // Room for three characters and the NUL. The result is cut to COM and still terminated, and the
  // overflow status reports the loss.
  char buffer[4];
  ANSI_STRING ansi{0, sizeof buffer, buffer};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&ansi, &source, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(ToString(&ansi), "COM");
  EXPECT_EQ(buffer[3], '\0');
  char exact[7];
  ANSI_STRING fits{0, sizeof exact, exact};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&fits, &source, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(ToString(&fits), "COM123");
  // With no room even for the NUL nothing can be written, so the null buffer is left alone and the
  // length stays 0.
  ANSI_STRING empty{0, 0, nullptr};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&empty, &source, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(empty.Length, 0);
}

TEST(Strings, AnsiToUnicodeRoundTripsAndRefusesASmallBuffer) {
  Machine m;
  ANSI_STRING source;
  RtlInitAnsiString(&source, "\x80uro");
  UNICODE_STRING wide;
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &source, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&wide), u"\u20acuro");
  RtlFreeUnicodeString(&wide);
  // Four WCHARs would hold the four characters, but the conversion also wants 2 bytes for the NUL,
  // 10 in all.
  WCHAR small[4];
  UNICODE_STRING dest{0, sizeof small, small};
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&dest, &source, FALSE), STATUS_BUFFER_OVERFLOW);
}

TEST(Strings, FreeingABufferTheRoutinesDidNotAllocateStopsTheRun) {
  Machine m;
  UNICODE_STRING literal;
  RtlInitUnicodeString(&literal, u"not from pool");
  // The literal lives in static storage, so the pool has no block at that address.
  auto r = ExpectBugCheck([&] { RtlFreeUnicodeString(&literal); });
  EXPECT_EQ(r.code, mbug::kBadPoolCaller);
}

TEST(Strings, ConversionsArePassiveLevelRoutines) {
  Machine m;
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, u"x");
  ANSI_STRING ansi;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The raised IRQL is the only thing wrong with this call: an allocating conversion of the same
  // kind succeeds at passive level above.
  auto r = ExpectBugCheck([&] { RtlUnicodeStringToAnsiString(&ansi, &source, TRUE); });
  EXPECT_EQ(r.code, mbug::kIrqlNotLessOrEqual);
}

TEST(Strings, PrintfFormatsTheSpecifiersDriversUse) {
  Machine m;
  WCHAR buffer[128];
  // The prints below share this buffer. Each one starts again at its beginning and replaces the
  // earlier text.
  UNICODE_STRING out{0, sizeof buffer, buffer};
  UNICODE_STRING port = RTL_CONSTANT_STRING(u"COM5");
  ASSERT_EQ(RtlUnicodeStringPrintf(&out, u"%ws%d", u"\\Device\\VornelixSerial", 3), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&out), u"\\Device\\VornelixSerial3");
  ASSERT_EQ(RtlUnicodeStringPrintf(&out, u"%ws%ws", u"\\DosDevices\\", u"COM7"), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&out), u"\\DosDevices\\COM7");
  // %hs takes narrow text and %wZ a pointer to a counted string. %04X pads AB to 00AB, and %-3d
  // pads -7 on the right to three columns.
  ASSERT_EQ(RtlUnicodeStringPrintf(&out, u"%s|%hs|%wZ|%u|%x|%04X|%-3d|%lu|%I64d", u"w", "n", &port,
                                   4000000000u, 255u, 0xABu, -7, 42u, -5ll),
            STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&out), u"w|n|COM5|4000000000|ff|00AB|-7 |42|-5");
  // In a wide format %C takes a narrow character. %5s right-aligns ab with three spaces, which
  // follow the literal one, and a null string prints as (null).
  ASSERT_EQ(RtlUnicodeStringPrintf(&out, u"%c%C %5s%% %ws", u'A', 'b', u"ab", nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&out), u"Ab    ab% (null)");
}

TEST(Strings, PrintfThatDoesNotFitTruncatesWithOverflow) {
  Machine m;
  WCHAR buffer[8];
  UNICODE_STRING out{0, sizeof buffer, buffer};
  EXPECT_EQ(RtlUnicodeStringPrintf(&out, u"%ws%d", u"\\Device\\VornelixSerial", 12),
            STATUS_BUFFER_OVERFLOW);
  // The eight characters of this prefix fill all eight WCHARs, so no place is kept for a NUL.
  EXPECT_EQ(ToU16(&out), u"\\Device\\");
  EXPECT_EQ(out.Length, sizeof buffer);
  // Exactly full is success: a counted string needs no NUL.
  EXPECT_EQ(RtlUnicodeStringPrintf(&out, u"%ws", u"12345678"), STATUS_SUCCESS);
  EXPECT_EQ(out.Length, 16);
}

TEST(Strings, PrintfRefusesInvalidDestinations) {
  Machine m;
  WCHAR buffer[8];
  // A maximum of 7 bytes would end in the middle of a character.
  UNICODE_STRING odd{0, 7, buffer};
  // The current length of 10 exceeds the maximum of 8, so the structure contradicts itself before
  // anything is printed.
  UNICODE_STRING too_long{10, 8, buffer};
  UNICODE_STRING no_buffer{0, 8, nullptr};
  // A valid destination, so that the null format is the only reason for the last refusal.
  UNICODE_STRING good{0, sizeof buffer, buffer};
  EXPECT_EQ(RtlUnicodeStringPrintf(&odd, u"x"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlUnicodeStringPrintf(&too_long, u"x"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlUnicodeStringPrintf(&no_buffer, u"x"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlUnicodeStringPrintf(nullptr, u"x"), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlUnicodeStringPrintf(&good, nullptr), STATUS_INVALID_PARAMETER);
}

TEST(Strings, CbCopyNulTerminatesAndTruncatesWithOverflow) {
  Machine m;
  UNICODE_STRING source = RTL_CONSTANT_STRING(u"COM12");
  WCHAR fits[6];
  EXPECT_EQ(RtlStringCbCopyUnicodeString(fits, sizeof fits, &source), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(fits), u"COM12");
  // This copy makes a C string, so one of the five WCHARs goes to the NUL and only COM1 fits.
  WCHAR small[5];
  EXPECT_EQ(RtlStringCbCopyUnicodeString(small, sizeof small, &source), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(small), u"COM1");
  // The size is in bytes, and one byte cannot hold even the terminating WCHAR.
  EXPECT_EQ(RtlStringCbCopyUnicodeString(small, 1, &source), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlStringCbCopyUnicodeString(nullptr, 10, &source), STATUS_INVALID_PARAMETER);
  // A length of 3 is not a whole number of two-byte characters.
  UNICODE_STRING bad{3, 8, fits};
  EXPECT_EQ(RtlStringCbCopyUnicodeString(small, sizeof small, &bad), STATUS_INVALID_PARAMETER);
  // small held COM1 from the earlier copy, so this shows that a bad source empties the
  // destination.
  EXPECT_EQ(small[0], 0);
}

TEST(Strings, CopyTakesWhatFitsAndNullEmpties) {
  Machine m;
  UNICODE_STRING source = RTL_CONSTANT_STRING(u"abcdef");
  WCHAR buffer[4];
  UNICODE_STRING dest{0, sizeof buffer, buffer};
  // The routine returns nothing, so a caller learns of the cut only by comparing the lengths: 8
  // bytes here against 12 in the source.
  RtlCopyUnicodeString(&dest, &source);
  EXPECT_EQ(ToU16(&dest), u"abcd");
  RtlCopyUnicodeString(&dest, nullptr);
  EXPECT_EQ(dest.Length, 0);
}

TEST(Strings, CompareWithAndWithoutCase) {
  Machine m;
  UNICODE_STRING com3 = RTL_CONSTANT_STRING(u"COM3");
  UNICODE_STRING com3_lower = RTL_CONSTANT_STRING(u"com3");
  UNICODE_STRING com12 = RTL_CONSTANT_STRING(u"COM12");
  UNICODE_STRING com = RTL_CONSTANT_STRING(u"COM");
  EXPECT_EQ(RtlCompareUnicodeString(&com3, &com3_lower, TRUE), 0);
  // Without case folding the code units decide: C is 0x43 and c is 0x63.
  EXPECT_LT(RtlCompareUnicodeString(&com3, &com3_lower, FALSE), 0);
  // The order is by character, not by number: at the fourth place 3 is greater than 1, although
  // COM12 is longer.
  EXPECT_GT(RtlCompareUnicodeString(&com3, &com12, TRUE), 0);
  // When one string is a prefix of the other, the shorter one sorts first.
  EXPECT_LT(RtlCompareUnicodeString(&com, &com3, TRUE), 0);
  EXPECT_TRUE(RtlEqualUnicodeString(&com3, &com3_lower, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&com3, &com3_lower, FALSE));
  EXPECT_EQ(RtlUpcaseUnicodeChar(u'\u00e9'), u'\u00c9');
}

TEST(Strings, ACountedStringLongerThanItsMaximumStopsTheRun) {
  Machine m;
  WCHAR text[] = u"COM3";
  UNICODE_STRING bad{40, 8, text};
  UNICODE_STRING good = RTL_CONSTANT_STRING(u"COM3");
  auto r = ExpectBugCheck([&] { RtlCompareUnicodeString(&bad, &good, TRUE); });
  EXPECT_EQ(r.code, mbug::kDriverVerifierDetectedViolation);
  // The first argument tells which rule was broken, as the verifier code alone covers many.
  EXPECT_EQ(r.args[0], vx::kernel::bugcheck::kMalformedString);
}

// Length equal to MaximumLength is a full buffer, not a malformed string; one character more is.
TEST(Strings, EveryLengthCheckAcceptsAFullBufferAndRefusesOneCharacterMore) {
  struct Case {
    const char* routine;
    NTSTATUS (*use)(PUNICODE_STRING s);  // the routine's answer for the counted string `s`
    bool stops;                          // a malformed string stops the run instead
  };
  const Case cases[] = {
      {"RtlCompareUnicodeString",
       [](PUNICODE_STRING s) {
         UNICODE_STRING com3 = RTL_CONSTANT_STRING(u"COM3");
         // Turns the comparison into a status so that all the routines fit the one function type
         // in the table.
         return RtlCompareUnicodeString(s, &com3, FALSE) == 0 ? STATUS_SUCCESS
                                                              : STATUS_UNSUCCESSFUL;
       },
       true},
      {"RtlUnicodeStringPrintf",
       [](PUNICODE_STRING s) { return RtlUnicodeStringPrintf(s, u"%ws", u"COM3"); }, false},
      {"RtlStringCbCopyUnicodeString",
       [](PUNICODE_STRING s) {
         WCHAR copy[8];
         NTSTATUS status = RtlStringCbCopyUnicodeString(copy, sizeof copy, s);
         // A successful copy with the wrong text becomes a failure, while a failing status passes
         // through unchanged for the caller to check.
         return NT_SUCCESS(status) && std::u16string(copy) != u"COM3" ? STATUS_UNSUCCESSFUL
                                                                      : status;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    // Against a maximum of 8, a length of 8 is exactly full and 10 is one character over.
    for (USHORT length : {USHORT{8}, USHORT{10}}) {
      // A new machine for each length, so a stopped run cannot affect the next case.
      Machine m;
      // Five characters, so even the length of 10 describes memory that exists; only the declared
      // maximum is exceeded.
      WCHAR text[] = u"COM3X";
      UNICODE_STRING s{length, 8, text};
      if (length == 8) {
        EXPECT_EQ(c.use(&s), STATUS_SUCCESS);
      } else if (c.stops) {
        auto r = ExpectBugCheck([&] { c.use(&s); });
        EXPECT_EQ(r.args[0], vx::kernel::bugcheck::kMalformedString);
      } else {
        EXPECT_EQ(c.use(&s), STATUS_INVALID_PARAMETER);
      }
    }
  }
}

TEST(Strings, AtoiHasCSemantics) {
  struct Case {
    const char* text;
    int value;
  };
  // Leading white space and one sign are accepted, reading stops at the first non-digit, and
  // leading zeros do not mean octal. Values out of range are expected to clamp to INT_MAX or
  // INT_MIN, a case for which the C standard promises no result.
  const Case cases[] = {
      {"7", 7},
      {"  42abc", 42},
      {"-13", -13},
      {"+8", 8},
      {"00000409", 409},
      {"", 0},
      {"abc", 0},
      {"\t\n 9", 9},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"1 2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(atoi(c.text), c.value) << '"' << c.text << '"';
  Machine m;
  auto r = ExpectBugCheck([] { atoi(nullptr); });
  EXPECT_EQ(r.code, vx::kernel::bugcheck::kKmodeExceptionNotHandled);
}

TEST(Memory, CompareCountsTheMatchingPrefix) {
  const char a[] = "COM12";
  const char b[] = "COM13";
  // The answer is the number of equal leading bytes, 4 for COM1, and not an ordering as with
  // memcmp. A full match therefore returns the length.
  EXPECT_EQ(RtlCompareMemory(a, b, 5), 4u);
  EXPECT_EQ(RtlCompareMemory(a, a, 5), 5u);
  EXPECT_TRUE(RtlEqualMemory(a, b, 4));
  char c[5];
  // The fill value comes last, after the length, the reverse of memset.
  RtlFillMemory(c, sizeof c, 'x');
  // Source and destination overlap, which a move allows and a plain copy does not.
  RtlMoveMemory(c + 1, c, 3);
  RtlZeroMemory(c, 1);
  // In the literal, \0 ends before the x, so it gives one zero byte and four x characters.
  EXPECT_EQ(RtlCompareMemory(c, "\0xxxx", 5), 5u);
}

TEST(Strings, Utf8AndUtf16ConvertBothWays) {
  // Sequences of two, three and four bytes. The last becomes a surrogate pair in UTF-16.
  EXPECT_EQ(vx::kernel::Utf8ToUtf16("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
            u"\u00e9\u20ac\U0001F600");
  EXPECT_EQ(vx::kernel::Utf16ToUtf8(u"\u00e9\u20ac\U0001F600"),
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // The invalid byte FF gives one replacement character, and the cut-off sequence E2 82 gives one
  // for each of its two bytes.
  EXPECT_EQ(vx::kernel::Utf8ToUtf16("a\xff"
                                    "b\xe2\x82"),
            u"a\uFFFDb\uFFFD\uFFFD");
}

}  // namespace
