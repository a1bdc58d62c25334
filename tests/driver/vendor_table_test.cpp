// Every vendor control code on every chip type, each with a buffer shorter than its minimum, its
// minimum and a large one: the status, the byte count, nothing written past the output buffer,
// and nothing sent to the chip when the buffer or the chip type is refused.
#include <string>
#include <vector>

#include "vendor_port.h"

namespace vx::driver::test {
namespace {

// Sends each vendor control code to a port opened on a given chip type and compares the reply with
// what the code's table row predicts. AllCodes() builds the rows: View names the buffer whose
// length is checked against the row's minimum, Gate names the chip types that are served, and
// Serves() resolves a gate for one type. The parameterised walk makes all its calls on one
// VendorPort, so it resets the error counter and marks the request log before each call. A
// separate test opens a refused chip and expects the same error for every row.
enum class View { kNone, kIn, kOut };
// The gate is applied after the length check: a short buffer gets ERROR_INSUFFICIENT_BUFFER even
// on a type the gate refuses, which is why the walk handles the short case before it asks
// Serves().
enum class Gate { kAll, kDPins, kEVersion, kTypeAbove2, kSiblingSet };
// Negative, so it cannot be mistaken for a real count, 0 included. Such rows get no exact check,
// only the bound by the output length.
constexpr int kOpCount = -1;

struct Code {
  DWORD code;
  View view;
  DWORD minimum;
  Gate gate;
  // Capped by the output length when compared: an input row with 2 here expects 0 bytes in the
  // minimal case, where the output is empty, and 2 in the large case.
  int bytes;               // fixed count, or kOpCount
  // With 1 input byte, 0x222070 gives ERROR_NOT_SUPPORTED on type 0 but ERROR_INSUFFICIENT_BUFFER
  // on type 4; with no input both types give the latter, because the minimum of 1 is checked
  // first.
  bool two_bytes = false;  // needs 2 input bytes, checked after the gate
};

// Rows must be appended in ascending code order, and the total must stay in step with the count
// asserted in the table test.
std::vector<Code> AllCodes() {
  using enum View;
  using enum Gate;
  std::vector<Code> codes = {
      {0x222000, kOut, 18, kAll, 18},        {0x222004, kOut, 1, kAll, kOpCount},
      {0x222008, kOut, 1, kAll, kOpCount},   {0x22200C, kIn, 1, kAll, 0},
      {0x222010, kOut, 1, kAll, kOpCount},   {0x222014, kOut, 1, kAll, kOpCount},
      {0x222018, kIn, 1, kAll, 0},           {0x22201C, kOut, 1, kAll, kOpCount},
      {0x222020, kIn, 1, kAll, 0},           {0x222024, kIn, 1, kAll, 0},
      {0x222028, kIn, 1, kAll, 0},           {0x22202C, kOut, 1, kAll, kOpCount},
      {0x222030, kNone, 0, kAll, 0},         {0x222050, kIn, 1, kAll, 0},
      {0x222054, kIn, 1, kAll, 0},           {0x222058, kIn, 1, kAll, 0},
      {0x22205C, kIn, 1, kAll, 0},           {0x222060, kOut, 1, kAll, 1},
      {0x222064, kOut, 1, kAll, 1},          {0x222068, kOut, 1, kAll, 1},
      {0x22206C, kOut, 1, kDPins, kOpCount}, {0x222070, kIn, 1, kDPins, 0, true},
      {0x222074, kOut, 1, kDPins, kOpCount}, {0x222078, kIn, 1, kDPins, 0, true},
      {0x22207C, kIn, 2, kDPins, 2},         {0x222080, kOut, 1, kDPins, kOpCount},
      {0x222084, kOut, 2, kDPins, 2},        {0x222088, kOut, 1, kDPins, kOpCount},
      {0x22208C, kIn, 2, kDPins, 2},         {0x222090, kOut, 1, kDPins, kOpCount},
      {0x222094, kIn, 2, kDPins, 2},         {0x222098, kOut, 1, kDPins, kOpCount},
      {0x2220A0, kOut, 1, kDPins, 1},        {0x2220A4, kOut, 1, kAll, 1},
      {0x2220B4, kIn, 1, kDPins, 2},         {0x2220B8, kIn, 1, kDPins, 2},
      {0x2220BC, kIn, 1, kDPins, 2},         {0x2220C0, kIn, 1, kDPins, 2},
      {0x2220C4, kOut, 1, kDPins, 1},        {0x2220C8, kOut, 1, kDPins, 1},
      {0x2220CC, kIn, 1, kAll, 0},           {0x2220D0, kOut, 1, kAll, kOpCount},
      {0x2220D4, kIn, 1, kTypeAbove2, 0},    {0x2220D8, kIn, 1, kTypeAbove2, 2},
      {0x2220DC, kOut, 2, kAll, 2},          {0x222190, kOut, 1, kAll, 1},
  };
  // E generation: set rows (in 2, 2 bytes) and get rows (out 1, the operation's count).
  for (DWORD code = 0x2224B0; code <= 0x2224E4; code += 8) {
    // The loop bound is the last get code, not a set code: seven passes, from 0x2224B0 with
    // 0x2224B4 up to 0x2224E0 with 0x2224E4.
    codes.push_back({code, kIn, 2, kAll, 2});
    codes.push_back({code + 4, kOut, 1, kAll, kOpCount});
  }
  codes.push_back({0x2224E8, kOut, 1, kEVersion, kOpCount});
  // The bound is inclusive, giving eight rows; the pin rows continue at 0x22250C.
  for (DWORD code = 0x2224EC; code <= 0x222508; code += 4) {
    codes.push_back({code, kOut, 1, kAll, kOpCount});
  }
  // GPIO12 pins 0 to 11.
  for (DWORD n = 0; n < 12; ++n) codes.push_back({0x22250C + 4 * n, kIn, 1, kAll, 2});
  // Twelve codes of 4 span 0x30, so each run starts where the last one ended: 0x22250C, 0x22253C,
  // 0x22256C, then 0x22259C.
  for (DWORD n = 0; n < 12; ++n) codes.push_back({0x22253C + 4 * n, kIn, 1, kAll, 2});
  for (DWORD n = 0; n < 12; ++n) codes.push_back({0x22256C + 4 * n, kOut, 1, kAll, 1});
  // GP4 to GP7.
  for (DWORD n = 0; n < 8; ++n) codes.push_back({0x22259C + 4 * n, kIn, 1, kDPins, 2});
  for (DWORD n = 0; n < 4; ++n) codes.push_back({0x2225BC + 4 * n, kOut, 1, kDPins, 1});
  const std::vector<Code> rest = {
      {0x2225CC, kIn, 1, kAll, 0},         {0x2225D0, kOut, 1, kAll, kOpCount},
      {0x2225D4, kIn, 2, kAll, 2},         {0x2225D8, kIn, 1, kAll, 0},
      {0x2225DC, kIn, 1, kAll, 0},         {0x2225F0, kIn, 1, kAll, 2},
      {0x2225F4, kIn, 1, kAll, 2},         {0x2225F8, kIn, 1, kAll, 2},
      {0x2225FC, kIn, 1, kAll, 2},         {0x222600, kOut, 1, kAll, 1},
      {0x222604, kOut, 1, kAll, 1},        {0x222640, kIn, 1, kAll, 0},
      {0x222644, kOut, 1, kAll, kOpCount}, {0x222648, kIn, 1, kAll, 0},
      {0x22264C, kOut, 1, kAll, kOpCount}, {0x222650, kOut, 1, kAll, kOpCount},
      {0x222654, kIn, 1, kAll, 0},         {0x222658, kOut, 1, kAll, kOpCount},
      {0x22265C, kIn, 1, kAll, 0},         {0x222660, kOut, 1, kAll, kOpCount},
      {0x222664, kIn, 1, kAll, 0},         {0x222668, kIn, 1, kAll, 0},
      {0x22266C, kIn, 1, kAll, 0},         {0x222670, kIn, 1, kAll, 0},
      {0x22298C, kOut, 1, kAll, kOpCount}, {0x222AEC, kIn, 1, kAll, 0},
      {0x222AF0, kIn, 1, kAll, 0},         {0x222AF4, kIn, 1, kAll, 0},
      {0x222AF8, kIn, 1, kAll, 0},         {0x222AFC, kOut, 1, kAll, kOpCount},
      {0x222B00, kOut, 1, kAll, kOpCount},
  };
  // Appended only now because these codes lie above those of the loops; joining them to the first
  // list would break the order.
  codes.insert(codes.end(), rest.begin(), rest.end());
  // MTP siblings: writes take the input view, reads the output view.
  const std::vector<DWORD> reads = {0x222CD4, 0x222CDC, 0x222CE4, 0x222CF4, 0x222D0C, 0x222D14};
  for (DWORD code = 0x222CD0; code <= 0x222D20; code += 4) {
    // A code missing from the read list becomes an input row with count 0: 0x222CD4 is a read,
    // 0x222CD8 a write.
    const bool read = std::find(reads.begin(), reads.end(), code) != reads.end();
    codes.push_back({code, read ? kOut : kIn, 1, kAll, read ? kOpCount : 0});
  }
  // This gate serves no type, so the 0 bytes of these two rows are never compared as an
  // operation's result; a sufficient buffer still meets a refusal.
  codes.push_back({0x222D24, kIn, 1, kSiblingSet, 0});
  codes.push_back({0x222D28, kOut, 1, kSiblingSet, 0});
  codes.push_back({0x223A8C, kIn, 1, kAll, 0});
  return codes;
}

// The chip types a gate serves; refused: STATUS_NOT_SUPPORTED, or success for type > 2.
bool Serves(Gate gate, int type) {
  switch (gate) {
    case Gate::kDPins:
      return type == 4 || type == 8 || type == 9 || type == 10;
    case Gate::kEVersion:
      return type == 6;
    case Gate::kTypeAbove2:
      return type > 2;
    case Gate::kSiblingSet:
      return false;
    // There is no default label, and a gate without a case would fall through to true, expecting
    // service on every type.
    case Gate::kAll:
      break;
  }
  return true;
}

// Above the largest minimum in the table, 18, and used for input and output alike.
constexpr DWORD kLarge = 64;

TEST(VendorTable, OneHundredSeventyOneCodesAndTheNoOperation) {
  const std::vector<Code> codes = AllCodes();
  ASSERT_EQ(codes.size(), 172u);
  // Strict order also rules out duplicates, which could otherwise hide a missing code behind a
  // correct total.
  for (size_t i = 1; i < codes.size(); ++i) ASSERT_LT(codes[i - 1].code, codes[i].code);
  EXPECT_EQ(codes.front().code, 0x222000u);
  EXPECT_EQ(codes.back().code, 0x223A8Cu);
}

// Windows 7: the types that later builds phase out (3 and below) are still served there.
machine::Settings Windows7() {
  machine::Settings settings;
  settings.windows_major = 6;
  settings.windows_minor = 1;
  settings.windows_build = 7601;
  return settings;
}

class VendorTableWalk : public ::testing::TestWithParam<int> {};

TEST_P(VendorTableWalk, EveryCodeWithShortMinimalAndLargeBuffers) {
  const int type = GetParam();
  // Without these settings the low types would be refused at start and no row could be judged; the
  // assertion on refused below guards this.
  VendorPort p(Windows7(), type);
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_NE(p.s.port, nullptr);
  ASSERT_EQ(p.s.port->DriverType, type);
  ASSERT_FALSE(p.s.bench.View(0).refused);

  for (const Code& c : AllCodes()) {
    // The port recycle ends this device: it has its own test.
    if (c.code == 0x222AF0) continue;
    SCOPED_TRACE(::testing::Message() << "type " << type << " code 0x" << std::hex << c.code);
    struct Buffers {
      const char* what;
      DWORD in, out;
    };
    std::vector<Buffers> cases;
    // A row without a view has no length to fall short of. The others have a minimum of at least
    // 1, so the unsigned subtraction cannot wrap: 18 becomes 17, and 1 becomes an empty buffer.
    if (c.view != View::kNone) {
      cases.push_back({"short", c.view == View::kIn ? c.minimum - 1 : 0,
                       c.view == View::kOut ? c.minimum - 1 : 0});
    }
    cases.push_back(
        {"minimal", c.view == View::kIn ? c.minimum : 0, c.view == View::kOut ? c.minimum : 0});
    cases.push_back({"large", kLarge, kLarge});

    for (const Buffers& b : cases) {
      SCOPED_TRACE(b.what);
      // One call at a time: counted failures of earlier calls do not recycle the port here.
      p.s.port->ErrorTimes = 0;
      // Earlier calls on this port may have sent requests; the emptiness checks below concern this
      // call alone.
      p.s.Mark();
      const VendorReply r = p.Call(c.code, std::vector<uint8_t>(b.in, 0), b.out);
      // These two bounds hold for every outcome, so they come before the branches that continue.
      EXPECT_FALSE(r.wrote_past);
      EXPECT_LE(r.bytes, b.out);
      // Converted to a string because comparing two char pointers would compare addresses.
      if (std::string(b.what) == "short") {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_TRUE(p.s.Requests().empty());
        continue;
      }
      if (!Serves(c.gate, type)) {
        // This refusal looks like success: on type 2, 0x2220D8 succeeds with 0 bytes although its
        // row lists 2.
        if (c.gate == Gate::kTypeAbove2) {
          EXPECT_TRUE(r.ok) << r.error;
        } else {
          EXPECT_FALSE(r.ok);
          EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        }
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_TRUE(p.s.Requests().empty());
        continue;
      }
      if (c.two_bytes && b.in < 2) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_TRUE(p.s.Requests().empty());
        continue;
      }
      // From here the operation itself decides, and with an all-zero input it may succeed or fail;
      // it must only not answer as an unknown code would.
      EXPECT_NE(r.error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
      if (!r.ok) {
        EXPECT_EQ(r.bytes, 0u);
        // An operation refusing the chip type sends nothing either.
        if (r.error == ERROR_NOT_SUPPORTED) {
          EXPECT_TRUE(p.s.Requests().empty());
        }
      } else if (c.bytes != kOpCount) {
        EXPECT_EQ(r.bytes, std::min<DWORD>(static_cast<DWORD>(c.bytes), b.out));
      }
    }
  }
  // A device lost midway would make later calls fail, and the branch for failed operations could
  // accept that.
  EXPECT_TRUE(p.s.port->DeviceConnected);
}

// A phased-out chip is refused before the vendor table: every code, whatever its buffer, fails as
// the device were gone, and nothing reaches the chip.
TEST(VendorTable, RefusedChipServesNoCode) {
  VendorPort p(2);
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(p.s.bench.View(0).refused);
  for (const Code& c : AllCodes()) {
    // Both buffers get this length, so too short, just enough and ample must all end in the same
    // error.
    for (DWORD length : {0u, c.minimum, kLarge}) {
      // 0x222AF0 is not skipped here, since the refusal comes before its recycle could run.
      const VendorReply r = p.Call(c.code, std::vector<uint8_t>(length, 0), length);
      EXPECT_FALSE(r.ok) << std::hex << c.code;
      EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << std::hex << c.code;
      EXPECT_EQ(r.bytes, 0u);
    }
  }
  EXPECT_TRUE(p.s.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, VendorTableWalk,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Test name suffixes must be unique and alphanumeric, which the bare
                           // type number after a word satisfies.
                           return "Type" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vx::driver::test
