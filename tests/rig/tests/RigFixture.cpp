#include "RigFixture.h"

#include <fstream>

namespace rigtest {
namespace {

bool Running(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

}  // namespace

void RigTest::SetUp() {
  std::string error;
  rig_ = rig::RigClient::Start(&error);
  ASSERT_TRUE(rig_) << error;
}

void RigTest::TearDown() {
  if (!rig_) return;
  json ping = rig_->Request({{"cmd", "ping"}});
  int daemon = ping.value("daemonPid", 0);
  int pcscd = ping.value("pcscdPid", 0);
  std::string error;
  EXPECT_TRUE(rig_->Stop(&error)) << error;
  EXPECT_FALSE(Running(daemon)) << "the rig daemon is still running";
  EXPECT_FALSE(Running(pcscd)) << "the rig's pcscd is still running";
  rig_.reset();
}

rig::Plugged RigTest::Plug(const json& config) {
  rig::Plugged dev;
  std::string error;
  EXPECT_TRUE(rig_->Plug(config, &dev, &error)) << error;
  return dev;
}

std::string RigTest::WaitReader(const std::string& id, const std::string& mode, int timeoutMs) {
  std::string reader, error;
  EXPECT_TRUE(rig_->WaitReader(id, mode, timeoutMs, &reader, &error)) << error;
  return reader;
}

}  // namespace rigtest
