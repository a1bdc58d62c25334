// BuildCommDCB and BuildCommDCBAndTimeouts: both forms of the mode string, what each setting
// changes and every member it leaves alone, and the strings refused with nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "machine/machine.h"
#include "win32/windows.h"

namespace {

// A DCB with a distinct value in every member, so that a member written by mistake shows.
DCB Sentinel() {
  // Callers build two of these and compare them byte for byte, so the result must be the same on
  // every call: start from zero, then give each member a fixed value.
  DCB d{};
  // Not sizeof(DCB): an accepted string must neither object to this length nor correct it.
  d.DCBlength = 0x1111;
  d.BaudRate = 4242;
  // No expectation below changes fBinary, so FALSE must survive every accepted string.
  d.fBinary = FALSE;
  d.fParity = TRUE;
  d.fOutxCtsFlow = TRUE;
  d.fOutxDsrFlow = TRUE;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fDsrSensitivity = TRUE;
  d.fTXContinueOnXoff = TRUE;
  d.fOutX = TRUE;
  d.fInX = TRUE;
  d.fErrorChar = TRUE;
  d.fNull = TRUE;
  d.fRtsControl = RTS_CONTROL_TOGGLE;
  d.fAbortOnError = TRUE;
  // Fits the 17 bits of this bit field exactly (the largest value is 0x1FFFF), so nothing is cut
  // off and its top bit is covered too.
  d.fDummy2 = 0x1ABCD;
  d.wReserved = 0x2222;
  d.XonLim = 7;
  d.XoffLim = 9;
  // The sizes accepted below are 5 to 8, and 7 is no valid Parity or StopBits code. A default
  // filled in for a setting the string left out therefore shows as a change.
  d.ByteSize = 3;
  d.Parity = 7;
  d.StopBits = 7;
  d.XonChar = 'a';
  d.XoffChar = 'b';
  d.ErrorChar = 'c';
  d.EofChar = 'd';
  d.EvtChar = 'e';
  d.wReserved1 = 0x3333;
  return d;
}

// What every accepted string does to flow control unless it says otherwise.
void FlowOff(DCB& d) {
  // Each of the six differs from the sentinel's value, so a parser that skips one fails the
  // comparison. fDsrSensitivity and fTXContinueOnXoff are not part of the reset and keep their
  // values.
  d.fOutX = FALSE;
  d.fInX = FALSE;
  d.fOutxCtsFlow = FALSE;
  d.fOutxDsrFlow = FALSE;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fRtsControl = RTS_CONTROL_ENABLE;
}

// Applies the four line settings to an expected DCB. Flow control is left to the caller, because
// it depends on the rest of the string.
void Format(DCB& d, DWORD baud, BYTE parity, BYTE data, BYTE stop) {
  d.BaudRate = baud;
  d.Parity = parity;
  // Parity and fParity move together: NOPARITY clears the flag the sentinel has set, and
  // EVENPARITY keeps it TRUE.
  d.fParity = parity != NOPARITY;
  d.ByteSize = data;
  d.StopBits = stop;
}

// Failure text only. It covers the members a string can set, so if the two descriptions look
// alike, the difference is in another member, such as XonLim or EvtChar.
std::string Describe(const DCB& d) {
  return "baud " + std::to_string(d.BaudRate) + " data " + std::to_string(d.ByteSize) + " parity " +
         std::to_string(d.Parity) + "/" + std::to_string(d.fParity) + " stop " +
         std::to_string(d.StopBits) + " outx " + std::to_string(d.fOutX) + " inx " +
         std::to_string(d.fInX) + " cts " + std::to_string(d.fOutxCtsFlow) + " dsr " +
         std::to_string(d.fOutxDsrFlow) + " dtr " + std::to_string(d.fDtrControl) + " rts " +
         std::to_string(d.fRtsControl) + " idsr " + std::to_string(d.fDsrSensitivity);
}

struct Accepted {
  const char* def;
  std::function<void(DCB&)> expect;  // applied to the sentinel
};

class BuildCommDcb : public testing::Test {
 protected:
  // Each test gets a fresh machine, built before its body makes the first Win32 call. The tests
  // need it alive but do not use it by name.
  vx::machine::Machine m;
};

// Each expectation edits a second sentinel, and the whole structures are compared. A new case must
// therefore list every member the string changes, flow control defaults included.
TEST_F(BuildCommDcb, AcceptedStringsChangeOnlyWhatTheyName) {
  const Accepted cases[] = {
      {"baud=9600 parity=n data=8 stop=1",
       [](DCB& d) {
         Format(d, 9600, NOPARITY, 8, ONESTOPBIT);
         FlowOff(d);
       }},
      {"9600,n,8,1",
       [](DCB& d) {
         Format(d, 9600, NOPARITY, 8, ONESTOPBIT);
         FlowOff(d);
       }},
      {"COM1: baud=1200 parity=E data=7 stop=2",
       [](DCB& d) {
         // A device name with a colon may come first, and values are read without regard to case.
         Format(d, 1200, EVENPARITY, 7, TWOSTOPBITS);
         FlowOff(d);
       }},
      {"com12:96,o,6,1.5",
       [](DCB& d) {
         // The port number may have two digits, no space is needed after the colon, and 96 is
         // short for 9600.
         Format(d, 9600, ODDPARITY, 6, ONE5STOPBITS);
         FlowOff(d);
       }},
      {"  AUX\t19,m,5,2 ",
       [](DCB& d) {
         // Blanks around the string are skipped, a tab separates as well as a space, and the
         // device name needs no colon here. 19 is short for 19200.
         Format(d, 19200, MARKPARITY, 5, TWOSTOPBITS);
         FlowOff(d);
       }},
      {"COM3 parity=s",
       [](DCB& d) {
         // Only the parity pair and flow control change: the baud rate stays 4242, the data size 3
         // and the stop bits 7.
         d.Parity = SPACEPARITY;
         d.fParity = TRUE;
         FlowOff(d);
       }},
      {"BAUD=115200",
       [](DCB& d) {
         d.BaudRate = 115200;
         FlowOff(d);
       }},
      {"data=5 stop=1.5",
       [](DCB& d) {
         d.ByteSize = 5;
         d.StopBits = ONE5STOPBITS;
         FlowOff(d);
       }},
      {"baud=11",  // 110 baud: two stop bits unless the string sets them
       [](DCB& d) {
         d.BaudRate = 110;
         d.StopBits = TWOSTOPBITS;
         FlowOff(d);
       }},
      {"110,n,8,1",
       [](DCB& d) {
         // An explicit stop=1 wins over the two stop bits that 110 baud would otherwise bring.
         Format(d, 110, NOPARITY, 8, ONESTOPBIT);
         FlowOff(d);
       }},
      {"12,e",
       [](DCB& d) {
         // The comma form may end early. Data and stop bits keep the sentinel's values, since 1200
         // baud has no stop bit default of its own.
         d.BaudRate = 1200;
         d.Parity = EVENPARITY;
         d.fParity = TRUE;
         FlowOff(d);
       }},
      {"57600",
       [](DCB& d) {
         d.BaudRate = 57600;
         FlowOff(d);
       }},
      {"19200,n,8,1,x",
       [](DCB& d) {
         Format(d, 19200, NOPARITY, 8, ONESTOPBIT);
         FlowOff(d);
         // Must come after FlowOff, which would clear both flags again.
         d.fOutX = d.fInX = TRUE;
       }},
      {"19200,N,8,1,P",
       [](DCB& d) {
         Format(d, 19200, NOPARITY, 8, ONESTOPBIT);
         // The P suffix decides all six flow control members, so FlowOff is not needed.
         d.fOutX = d.fInX = FALSE;
         d.fOutxCtsFlow = d.fOutxDsrFlow = TRUE;
         d.fDtrControl = DTR_CONTROL_HANDSHAKE;
         d.fRtsControl = RTS_CONTROL_HANDSHAKE;
       }},
      {"baud=9600 xon=on octs=on odsr=on dtr=hs rts=tg idsr=on",
       [](DCB& d) {
         d.BaudRate = 9600;
         d.fOutX = d.fInX = TRUE;
         d.fOutxCtsFlow = d.fOutxDsrFlow = TRUE;
         d.fDtrControl = DTR_CONTROL_HANDSHAKE;
         d.fRtsControl = RTS_CONTROL_TOGGLE;
         // The sentinel already has TRUE here; the idsr=off case below is the one that shows the
         // setting being written.
         d.fDsrSensitivity = TRUE;
       }},
      {"baud=9600 xon=off dtr=off rts=hs idsr=off",
       [](DCB& d) {
         d.BaudRate = 9600;
         // The defaults go first, then the settings named in the string override two of them.
         FlowOff(d);
         d.fDtrControl = DTR_CONTROL_DISABLE;
         d.fRtsControl = RTS_CONTROL_HANDSHAKE;
         d.fDsrSensitivity = FALSE;
       }},
      {"dtr=on rts=off",
       [](DCB& d) {
         FlowOff(d);
         // dtr=on needs no line of its own, because DTR_CONTROL_ENABLE is already the default
         // FlowOff applies.
         d.fRtsControl = RTS_CONTROL_DISABLE;
       }},
      {"baud=4800 to=on",  // no time-outs to set here
       [](DCB& d) {
         d.BaudRate = 4800;
         FlowOff(d);
       }},
      {"baud=300 baud=600",  // the last one counts
       [](DCB& d) {
         d.BaudRate = 600;
         FlowOff(d);
       }},
  };
  for (const Accepted& c : cases) {
    DCB dcb = Sentinel();
    DCB expected = Sentinel();
    c.expect(expected);
    SetLastError(0);
    EXPECT_TRUE(BuildCommDCBA(c.def, &dcb)) << c.def << ": " << GetLastError();
    EXPECT_EQ(std::memcmp(&dcb, &expected, sizeof(DCB)), 0)
        << c.def << "\n got      " << Describe(dcb) << "\n expected " << Describe(expected);
  }
}

TEST_F(BuildCommDcb, RefusedStringsWriteNothing) {
  // The groups in order: nothing to set, bad numbers (letters O for zeros, a value beyond 32
  // bits), blanks around the equals sign, values out of range, comma lists with a bad, extra or
  // empty field, the two forms mixed, unknown values or keywords, and bad device names.
  const char* const cases[] = {
      "",
      "   ",
      "COM1:",
      "COM1",
      "baud=",
      "baud=0",
      "baud=96OO",
      "baud=99999999999",
      "baud = 9600",
      "baud=9600 parity=x",
      "parity=none",
      "data=4",
      "data=9",
      "stop=3",
      "stop=1.0",
      "9600,n,8,1,z",
      "9600,n,8,1,x,1",
      "9600,,8,1",
      "9600,n,8,",
      ",n,8,1",
      "9600,n,8,1 xon=on",
      "baud=9600,parity=n",
      "baud=9600 9600",
      "xon=maybe",
      "dtr=tg",
      "rts=yes",
      "speed=9600",
      "LPT1: 9600,n,8,1",
      "COMX: 9600,n,8,1",
      "COM1x 9600",
      "AUX9600",
  };
  for (const char* def : cases) {
    DCB dcb = Sentinel();
    // Cleared in each round, so the code left by the previous refused string cannot pass for this
    // one.
    SetLastError(0);
    EXPECT_FALSE(BuildCommDCBA(def, &dcb)) << '"' << def << '"';
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << '"' << def << '"';
    DCB sentinel = Sentinel();
    // Some strings start well, such as "baud=9600 parity=x". The baud rate must not be stored
    // before the rest has been accepted.
    EXPECT_EQ(std::memcmp(&dcb, &sentinel, sizeof(DCB)), 0) << '"' << def << '"';
  }
  DCB dcb = Sentinel();
  EXPECT_FALSE(BuildCommDCBA(nullptr, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(BuildCommDCBA("9600,n,8,1", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(BuildCommDcb, TheWideFormParsesTheSameAndRefusesCharactersOutsideAscii) {
  DCB dcb = Sentinel();
  ASSERT_TRUE(BuildCommDCBW(u"COM2: Baud=38400 Parity=O Data=7 Stop=2 Xon=On", &dcb));
  EXPECT_EQ(dcb.BaudRate, 38400u);
  EXPECT_EQ(dcb.Parity, ODDPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb.fOutX, 1u);
  dcb = Sentinel();
  // U+00E9 lies above 0x7F and is refused even though it fits in one byte.
  EXPECT_FALSE(BuildCommDCBW(u"baud=9600 parity=\u00e9", &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // 'B' + 0x100 would read as 'B' if the high byte were dropped.
  EXPECT_FALSE(BuildCommDCBW(u"\u0142aud=9600", &dcb));
  // dcb was not reset between the two refused calls, so one comparison covers both.
  DCB sentinel = Sentinel();
  EXPECT_EQ(std::memcmp(&dcb, &sentinel, sizeof(DCB)), 0);
}

// Five different values, so an untouched structure cannot be mistaken for either result of "to=".
COMMTIMEOUTS SentinelTimeouts() { return {1, 2, 3, 4, 5}; }

// The structure is five DWORDs without padding, so comparing bytes compares members.
bool Equal(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return std::memcmp(&a, &b, sizeof(COMMTIMEOUTS)) == 0;
}

TEST_F(BuildCommDcb, TimeoutsFollowTheToSetting) {
  DCB dcb = Sentinel();
  COMMTIMEOUTS t = SentinelTimeouts();
  ASSERT_TRUE(BuildCommDCBAndTimeoutsA("baud=9600 to=on", &dcb, &t));
  // Only the last member, WriteTotalTimeoutConstant, is set: a write may take 60000 ms, and reads
  // have no time-out.
  EXPECT_TRUE(Equal(t, COMMTIMEOUTS{0, 0, 0, 0, 60000}));
  EXPECT_EQ(dcb.BaudRate, 9600u);

  t = SentinelTimeouts();
  ASSERT_TRUE(BuildCommDCBAndTimeoutsW(u"baud=9600 TO=OFF", &dcb, &t));
  EXPECT_TRUE(Equal(t, COMMTIMEOUTS{0, 0, 0, 0, 0}));

  // No "to=": the time-outs are not touched, and may be absent.
  t = SentinelTimeouts();
  ASSERT_TRUE(BuildCommDCBAndTimeoutsA("9600,n,8,1", &dcb, &t));
  EXPECT_TRUE(Equal(t, SentinelTimeouts()));
  EXPECT_TRUE(BuildCommDCBAndTimeoutsA("baud=1200", &dcb, nullptr));
  EXPECT_EQ(dcb.BaudRate, 1200u);

  // A "to=" with nowhere to put it, or a refused string: nothing written.
  dcb = Sentinel();
  EXPECT_FALSE(BuildCommDCBAndTimeoutsA("baud=9600 to=on", &dcb, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(BuildCommDCBAndTimeoutsA("baud=9600 to=maybe", &dcb, &t));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // "to=on" is valid and comes first, yet the later data=9 must keep the time-outs from being
  // written as well as the DCB.
  EXPECT_FALSE(BuildCommDCBAndTimeoutsA("to=on data=9", &dcb, &t));
  EXPECT_TRUE(Equal(t, SentinelTimeouts()));
  DCB sentinel = Sentinel();
  EXPECT_EQ(std::memcmp(&dcb, &sentinel, sizeof(DCB)), 0);
}

}  // namespace
