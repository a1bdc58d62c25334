// Device security descriptors in SDDL and the access check of opens.
#include "io/security.h"

#include <gtest/gtest.h>

namespace vx::io {
namespace {

// Four allow entries, matched in this order: SY gets generic all, BA read, write and execute, WD
// read and write, RC read. The tests below index the parsed list by this order.
constexpr char16_t kPortSddl[] = u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)";
constexpr uint32_t kRead = 0x80000000u;
constexpr uint32_t kWrite = 0x40000000u;
constexpr uint32_t kAll = 0x10000000u;
constexpr uint32_t kWriteDac = 0x00040000u;

TEST(Sddl, ParsesThePortDescriptor) {
  std::optional<SecurityDescriptor> sd = ParseSddl(kPortSddl);
  ASSERT_TRUE(sd.has_value());
  ASSERT_TRUE(sd->has_dacl);
  ASSERT_EQ(sd->dacl.size(), 4u);
  EXPECT_EQ(sd->dacl[0].sid, "SY");
  EXPECT_EQ(sd->dacl[0].mask, kAll);
  // The literal 0x20000000 is GENERIC_EXECUTE, from the GX in the BA entry.
  EXPECT_EQ(sd->dacl[1].mask, kRead | kWrite | 0x20000000u);
  EXPECT_EQ(sd->dacl[2].sid, "WD");
  EXPECT_EQ(sd->dacl[3].sid, "RC");
}

TEST(Sddl, RejectsMalformedText) {
  // Each string breaks one rule: a missing field separator, an unknown entry type, an unknown
  // right, an unknown SID alias, an unknown section letter, and a missing closing parenthesis.
  for (const char16_t* bad : {u"D:P(A;;GA;;SY)", u"D:P(X;;GA;;;SY)", u"D:P(A;;QQ;;;SY)",
                              u"D:P(A;;GA;;;ZZ)", u"Q:P", u"D:P(A;;GA;;;SY"}) {
    EXPECT_FALSE(ParseSddl(bad).has_value());
  }
  std::optional<SecurityDescriptor> sd =
      ParseSddl(u"O:BAG:SYD:(A;;0x120089;;;S-1-5-32-545)(D;;GW;;;WD)");
  ASSERT_TRUE(sd.has_value());
  // The numeric SID S-1-5-32-545 comes back as its alias BU, so both spellings compare equal.
  EXPECT_EQ(sd->dacl[0].sid, "BU");
  EXPECT_EQ(sd->dacl[0].mask, 0x120089u);
  EXPECT_FALSE(sd->dacl[1].allow);
}

TEST(AccessCheck, ThePortDescriptorDecidesByIdentity) {
  SecurityDescriptor sd = *ParseSddl(kPortSddl);
  struct Case {
    CallerIdentity who;
    uint32_t desired;
    bool granted;
  };
  // Requests for kAll fail for users and administrators because GR, GW and GX together still lack
  // rights such as WRITE_DAC. The system passes kWriteDac through its GA entry.
  const Case cases[] = {
      {CallerIdentity::kUser, kRead | kWrite, true},
      {CallerIdentity::kUser, kRead, true},
      {CallerIdentity::kUser, kAll, false},
      {CallerIdentity::kUser, kWriteDac, false},
      {CallerIdentity::kAdministrator, kRead | kWrite, true},
      {CallerIdentity::kAdministrator, kAll, false},
      {CallerIdentity::kSystem, kAll, true},
      {CallerIdentity::kSystem, kWriteDac, true},
  };
  for (const Case& c : cases) {
    uint32_t granted = 0;
    EXPECT_EQ(AccessCheck(sd, c.who, c.desired, &granted), c.granted)
        << int(c.who) << " " << std::hex << c.desired;
    if (c.granted) {
      // The granted mask holds file-specific rights, so the generic request is mapped before
      // comparing.
      EXPECT_EQ(granted, MapGenericFileAccess(c.desired));
    }
  }
}

TEST(AccessCheck, DenyEntriesBeforeAllowEntriesWinAndAnEmptyDaclRefusesAll) {
  // Denying FILE_WRITE_DATA alone: a generic write needs it, a generic read does not.
  SecurityDescriptor deny_first = *ParseSddl(u"D:(D;;0x2;;;WD)(A;;GA;;;WD)");
  EXPECT_FALSE(AccessCheck(deny_first, CallerIdentity::kSystem, kWrite, nullptr));
  EXPECT_TRUE(AccessCheck(deny_first, CallerIdentity::kSystem, kRead, nullptr));
  // Entries are taken in order: GA has already satisfied the whole write request when the deny
  // entry is reached.
  SecurityDescriptor allow_first = *ParseSddl(u"D:(A;;GA;;;WD)(D;;0x2;;;WD)");
  EXPECT_TRUE(AccessCheck(allow_first, CallerIdentity::kUser, kWrite, nullptr));
  SecurityDescriptor empty = *ParseSddl(u"D:P");
  EXPECT_FALSE(AccessCheck(empty, CallerIdentity::kSystem, kRead, nullptr));
  // No D: section means no DACL, which grants everything, unlike the present but empty DACL above.
  SecurityDescriptor none = *ParseSddl(u"O:BA");
  EXPECT_TRUE(AccessCheck(none, CallerIdentity::kUser, kAll, nullptr));
}

}  // namespace
}  // namespace vx::io
