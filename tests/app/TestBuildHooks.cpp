// The console program as the tests run it: the same program, with its run
// lock folder and its log folder inside the test's temporary folder ($TMPDIR),
// so that tests run side by side and none touches the machine's own.
#include "platform/Files.h"
#include "platform/RunLock.h"

namespace {

struct TTestBuild {
  TTestBuild() {
    rf::TRunLock::UseFolderForTests(rf::TempFolder() + "run");
    rf::UseLogFolderForTests(rf::TempFolder());
  }
} testBuild;

}  // namespace
