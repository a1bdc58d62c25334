// The library as a module: it runs from its shared library over the executable's Win32 surface,
// its behaviour-free exports, opening and closing its port, and module state per machine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fake_serial_port.h"
#include "library_rig.h"
#include "win32/process.h"

namespace vx::library::test {
namespace {

std::string ObjectOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The exports come from the shared library; the Win32 surface it calls is the executable's one
// copy, the same the test calls, and its own helpers stay inside it.
TEST(LibraryModule, ExportsComeFromTheSharedLibraryOverTheExecutablesWin32) {
  const std::string library = ObjectOf(reinterpret_cast<const void*>(&VX4810_OpenEEPROM));
  EXPECT_TRUE(EndsWith(library, "/libVX4810DLL.so")) << library;
  EXPECT_TRUE(EndsWith(ObjectOf(reinterpret_cast<const void*>(&VX4810_Set_PWM_Output)),
                       "/libVX4810DLL.so"));
  void* self = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(dlsym(self, "_Z17VX4810_OpenEEPROMPKc"), nullptr);
  EXPECT_EQ(dlsym(self, "_Z19CurrentModuleStatev"), nullptr);
  EXPECT_EQ(dlsym(self, "_Z15RequestChipTypePvPh"), nullptr);
  // Neither the library nor what it depends on defines the Win32 surface: its calls bind to the
  // executable's definitions.
  const char* create_file = "_Z11CreateFileAPKcjjP19SECURITY_ATTRIBUTESjjPv";
  EXPECT_EQ(dlsym(self, create_file), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, create_file), reinterpret_cast<void*>(&CreateFileA));
  dlclose(self);
}

TEST(LibraryModule, BehaviourFreeExports) {
  EXPECT_EQ(fnVX4810DLL(), 42);
  EXPECT_EQ(nVX4810DLL, 0);
  CVX4810DLL a;
  CVX4810DLL b(a);
  b = a;
  b = CVX4810DLL();
  EXPECT_EQ(sizeof(IdRecord), 524u);
}

// Each machine is one process: its module state starts as at process attach. The first machine
// leaves LED 0 on in the pin shadow; the second starts from 0 again.
TEST(LibraryModule, StateStartsFreshOnEveryMachine) {
  std::vector<std::vector<uint8_t>> words;
  for (unsigned char led = 0; led < 2; ++led) {
    machine::Machine m;
    vx::test::FakeSerialPort port(u"COM9");
    EXPECT_EQ(VX4810_Read_EEPROM(nullptr), VX4810_ERROR_NO_PORT);
    HANDLE h = CreateFileA("\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(VX4810_SetLED(h, led, 1), VX4810_SUCCESS);
    ASSERT_EQ(port.requests().size(), 1u);
    words.push_back(port.requests()[0].input);
    CloseHandle(h);
  }
  EXPECT_EQ(words[0], (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(words[1], (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x00}));
}

class OpenPort : public testing::Test {
 protected:
  ~OpenPort() override { VX4810_CloseEEPROM(); }
  LibraryRig a{"qr"};
};

TEST_F(OpenPort, SecondOpenReturns2AndKeepsTheFirstHandle) {
  ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  EXPECT_EQ(win32::OpenHandleCount(), 1u);
  EXPECT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_ERROR_ALREADY_OPEN);
  EXPECT_EQ(VX4810_Open("COM200"), VX4810_ERROR_ALREADY_OPEN);
  EXPECT_EQ(win32::OpenHandleCount(), 1u);
  IdRecord r{};
  EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_SUCCESS);
  EXPECT_EQ(r.Vid, 0x5E2A);
  EXPECT_EQ(VX4810_Close(), VX4810_SUCCESS);
  EXPECT_EQ(win32::OpenHandleCount(), 0u);
  EXPECT_EQ(VX4810_CloseEEPROM(), VX4810_SUCCESS);
  EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_NO_PORT);
  // The alias opens as well.
  EXPECT_EQ(VX4810_Open(a.port.c_str()), VX4810_SUCCESS);
  EXPECT_EQ(win32::OpenHandleCount(), 1u);
}

TEST_F(OpenPort, UnusableNamesFailWith1AndLeaveNothingOpen) {
  const std::string long_name(300, 'C');
  const std::string just_too_long(256, 'C');
  for (const char* name :
       {static_cast<const char*>(nullptr), long_name.c_str(), just_too_long.c_str(), "COM77", ""}) {
    EXPECT_EQ(VX4810_OpenEEPROM(name), VX4810_ERROR_OPEN_FAILED);
    EXPECT_EQ(win32::OpenHandleCount(), 0u);
  }
  // A failed open leaves the module closed: the next open takes the port.
  EXPECT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  // A NULL or over-long name fails as such even with a port open.
  EXPECT_EQ(VX4810_OpenEEPROM(nullptr), VX4810_ERROR_OPEN_FAILED);
  EXPECT_EQ(VX4810_OpenEEPROM(long_name.c_str()), VX4810_ERROR_OPEN_FAILED);
  EXPECT_EQ(win32::OpenHandleCount(), 1u);
}

// Without a port the module's read returns 3 and its write 12 (its chip-type request has no
// port to go to); neither touches the record.
TEST_F(OpenPort, ModuleFunctionsWithoutAPort) {
  a.Mark();
  IdRecord r = Record(1, 2, "x", "y");
  const IdRecord before = r;
  EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_NO_PORT);
  EXPECT_EQ(VX4810_Write_EEPROM(&r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  EXPECT_TRUE(a.ReadAddresses().empty());
}

}  // namespace
}  // namespace vx::library::test
