// The rig's own formats, without pcscd: the udev event lines, the reader
// names pcscd builds, and the driver bundle's reader table.
#include <gtest/gtest.h>

#include <set>

#include "ReaderTable.h"
#include "UdevLine.h"

namespace rigtest {
namespace {

// Values holding blanks, a '%' and brackets must come back from Format and Parse unchanged, and
// the formatted event must stay on a single line.
TEST(UdevLineTest, RoundTripsValuesWithBlanksAndPercentSigns) {
  rig::UdevLine line;
  line.action = "add";
  line.sysname = "r12";
  line.attrs = {{"idVendor", "f1a9"}, {"interface", "CCID 100% [x]"}, {"serial", "RF 0042"},
                {"devnode", "/dev/bus/usb/rig/r12.3"}};
  std::string text = line.Format();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  rig::UdevLine back;
  ASSERT_TRUE(rig::UdevLine::Parse(text, &back)) << text;
  EXPECT_EQ(back.action, "add");
  EXPECT_EQ(back.sysname, "r12");
  EXPECT_EQ(back.attrs, line.attrs);

  // A remove line carries only action and sysname; parsing it into the same object must clear the
  // attributes left over from the add.
  ASSERT_TRUE(rig::UdevLine::Parse("remove r12", &back));
  EXPECT_EQ(back.action, "remove");
  EXPECT_TRUE(back.attrs.empty());
}

TEST(UdevLineTest, RefusesWhatIsNotALine) {
  rig::UdevLine line;
  // Each input is refused: empty text, an action without a sysname, a sysname with a path part, a
  // pair without '=', an empty key, a cut-short percent escape and one with non-hex digits.
  for (const char* bad : {"", "add", "add ../x", "add r1 novalue", "add r1 =x", "add r1 serial=%4", "add r1 serial=%zz"})
    EXPECT_FALSE(rig::UdevLine::Parse(bad, &line)) << bad;
}

TEST(ReaderNameTest, FollowsPcscdsRules) {
  using rig::ReaderTable;
  EXPECT_EQ(ReaderTable::NameStem("Corvanex VELDA 310 F", "", "RF0042"), "Corvanex VELDA 310 F (RF0042)");
  EXPECT_EQ(ReaderTable::NameStem("Corvanex VELDA 310 F", "", ""), "Corvanex VELDA 310 F");
  EXPECT_EQ(ReaderTable::NameStem("Corvanex VELDA 510 F", "CCID", "S1"), "Corvanex VELDA 510 F [CCID] (S1)");
  // The serial is left out when the interface name holds it already.
  EXPECT_EQ(ReaderTable::NameStem("Corvanex VELDA 510 F", "CCID S1", "S1"), "Corvanex VELDA 510 F [CCID S1]");
  // Each non-ASCII byte of the interface name becomes '.', so the two bytes C3 A4 give "..".
  EXPECT_EQ(ReaderTable::NameStem("R", "\xC3\xA4", ""), "R [..]");
  // An over-long product name is cut so that the whole stem, serial included, is 121 characters.
  EXPECT_EQ(ReaderTable::NameStem(std::string(200, 'x'), "", "S").size(), 121u);
}

TEST(ReaderTableTest, BundleListsEachReaderOnceWithDfuInterfaces) {
  rig::ReaderTable table;
  std::string error;
  ASSERT_TRUE(rig::ReaderTable::Load(RIG_IFD_PLIST, &table, &error)) << error;
  std::set<std::pair<int, int>> ids;
  // insert() reports false for a vid/pid pair already seen, and the failure names the entry that
  // repeats it.
  for (const auto& e : table.Entries()) EXPECT_TRUE(ids.insert({e.vid, e.pid}).second) << e.friendlyName;
  // The DFU product id has its own entry, whose friendly name carries both markers.
  auto dfu = table.Find(0xF1A9, 0x3AD7);
  ASSERT_TRUE(dfu);
  EXPECT_NE(dfu->friendlyName.find("DLA7 "), std::string::npos);
  EXPECT_NE(dfu->friendlyName.find("DFU "), std::string::npos);
  ASSERT_TRUE(table.Find(0xF1A9, 0x3A10));
  EXPECT_EQ(table.Find(0xF1A9, 0x3A10)->friendlyName, "Corvanex VELDA 310 F");
  // Entries of another vendor id are listed too, while an unknown product id finds nothing.
  EXPECT_TRUE(table.Find(0x03F0, 0x104A));
  EXPECT_FALSE(table.Find(0xF1A9, 0x1234));
}

}  // namespace
}  // namespace rigtest
