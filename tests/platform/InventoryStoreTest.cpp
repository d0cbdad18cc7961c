// The Linux inventory file: readers of earlier runs stay, a reader seen again
// is replaced, the program's values are the last run's, and whatever the
// readers are called the file stays JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/InventoryStore.h"

namespace rf {
namespace {

using json = nlohmann::json;

TInventory RunInventory(uint32_t exitCode, std::vector<std::pair<std::string, std::string>> readers) {
  TInventory inventory;
  inventory.Program = {{"LastExitCode", "", true, exitCode}, {"ProgramVersion", "1.0.8"}};
  for (const auto& [key, firmware] : readers)
    inventory.Readers.push_back({key, {{"Name", "Reader " + key}, {"Firmware", firmware}}});
  return inventory;
}

TEST(InventoryFile, KeepsEarlierReadersAndReplacesThoseSeenAgain) {
  test::ScratchDir dir;
  test::EnvVar state("STATE_DIRECTORY", dir / "state");
  const auto store = SystemInventoryStore();
  ASSERT_TRUE(store->Write(RunInventory(5, {{"A1", "1.00"}, {"B2", "1.01"}})));
  // A name that is not UTF-8, quotes, a backslash and a line end in keys.
  ASSERT_TRUE(store->Write(RunInventory(0, {{"A1", "1.01"}, {"C\"3\\\n", "1.00"}, {std::string("D\xC3\x28", 3), "1.00"}})));

  const json inventory = json::parse(test::ReadFile(dir / "state/inventory.json"), nullptr, false);
  ASSERT_FALSE(inventory.is_discarded()) << test::ReadFile(dir / "state/inventory.json");
  EXPECT_EQ(inventory["schemaVersion"], 1);
  EXPECT_EQ(inventory["program"], json({{"LastExitCode", 0}, {"ProgramVersion", "1.0.8"}}));
  const json& readers = inventory["readers"];
  ASSERT_EQ(readers.size(), 4u);
  EXPECT_EQ(readers["A1"], json({{"Name", "Reader A1"}, {"Firmware", "1.01"}}));
  EXPECT_EQ(readers["B2"]["Firmware"], "1.01");
  EXPECT_EQ(readers["C\"3\\\n"]["Firmware"], "1.00");
  EXPECT_EQ(readers["D\xEF\xBF\xBD("]["Firmware"], "1.00");

  // Seen again, those keys are found and replaced, not added.
  ASSERT_TRUE(store->Write(RunInventory(0, {{"C\"3\\\n", "1.01"}})));
  const json again = json::parse(test::ReadFile(dir / "state/inventory.json"));
  EXPECT_EQ(again["readers"].size(), 4u);
  EXPECT_EQ(again["readers"]["C\"3\\\n"]["Firmware"], "1.01");
}

TEST(InventoryFile, AFileNotOursIsWrittenAnew) {
  test::ScratchDir dir;
  test::EnvVar state("STATE_DIRECTORY", dir.Path());
  test::WriteFile(dir / "inventory.json", "not json\n    \"x\": {broken\n");
  ASSERT_TRUE(SystemInventoryStore()->Write(RunInventory(2, {})));
  const json inventory = json::parse(test::ReadFile(dir / "inventory.json"), nullptr, false);
  ASSERT_FALSE(inventory.is_discarded());
  EXPECT_TRUE(inventory["readers"].empty());
}

}  // namespace
}  // namespace rf
