// Driver load: the service key and the registry path DriverEntry receives.
#include <gtest/gtest.h>

#include "io/driver_loader.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"
#include "machine/verifier.h"
#include "test_port_driver.h"

namespace vx::test {
namespace {

// Loads drivers by service name and entry routine on a fresh machine, and checks what is left
// behind. A good load must create the service key, pass its path to DriverEntry and return a
// driver object. A failing or null entry must give its own status. Both tests also check that no
// pool block remains.
constexpr char kServiceKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TESTPORT";

// Allocates nothing itself, so any block still in pool after the failed load would come from the
// loader.
NTSTATUS FailingEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_INSUFFICIENT_RESOURCES; }

TEST(DriverLoad, CreatesTheServiceKeyAndCallsDriverEntryWithItsPath) {
  machine::Machine m;
  PDRIVER_OBJECT driver = nullptr;
  ASSERT_EQ(io::LoadDriver(kTestPortService, TestPortDriverEntry, &driver), STATUS_SUCCESS);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(Ports().registry_path,
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TESTPORT");
  EXPECT_EQ(kernel::ToU16(&driver->DriverName), u"\\Driver\\TESTPORT");
  EXPECT_NE(driver->DriverExtension->AddDevice, nullptr);
  auto& hive = m.Component<kernel::Registry>();
  EXPECT_EQ(hive.GetDword(kServiceKey, "Type"), 1u);
  EXPECT_EQ(hive.GetDword(kServiceKey, "Start"), 3u);
  EXPECT_EQ(hive.GetDword(kServiceKey, "ErrorControl"), 1u);
  ASSERT_TRUE(hive.GetValue(kServiceKey, "ImagePath").has_value());
  // The path handed to DriverEntry is freed after the call: nothing stays in pool.
  EXPECT_EQ(m.pool().Outstanding().blocks, 0u) << m.pool().LeakReport();
}

TEST(DriverLoad, AFailingDriverEntryIsReportedAndLeavesNoDriverObject) {
  machine::Machine m;
  // Starts as a non-null dummy, never dereferenced, so the nullptr check proves that a failed load
  // clears the output.
  PDRIVER_OBJECT driver = reinterpret_cast<PDRIVER_OBJECT>(1);
  EXPECT_EQ(io::LoadDriver(u"BROKEN", FailingEntry, &driver), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(m.pool().Outstanding().blocks, 0u) << m.pool().LeakReport();
  EXPECT_EQ(io::LoadDriver(u"NOENTRY", nullptr, &driver), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::test
