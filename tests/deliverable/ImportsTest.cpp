// The DLLs the Windows programs import. Windows loads a program's imports
// before its first instruction runs, and for most DLLs it looks in the
// program's own folder first. Reflasher.exe runs elevated from wherever the
// user saved it (a downloads folder), replug.exe elevated from the temporary
// folder: a DLL of an imported name lying beside them would run with
// administrator rights. Two kinds of import are safe: the system's known DLLs
// (the KnownDLLs list of the session manager), which always come from the
// system folder, and a side-by-side assembly that the program's manifest
// names, which comes from the system's assembly store. Everything else the
// programs need they load at run time by the system folder's path
// (LoadSystemLibrary: winscard.dll), after restricting the DLL search to the
// system folder (RestrictDllSearch).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeliverableFiles.h"
#include "PeImage.h"

namespace rf::deliverable {
namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What the builds import and why each may be imported. All but comctl32 are
// in the known DLLs of every Windows version the manifest names (Vista to 10)
// and of Windows 11.
const std::map<std::string, const char*>& KnownImports() {
  static const std::map<std::string, const char*> known = {
      {"kernel32.dll", "known DLL: the system's base"},
      {"user32.dll", "known DLL: windows and messages"},
      {"gdi32.dll", "known DLL: drawing, also the alpha blending (GdiAlphaBlend, not msimg32's AlphaBlend)"},
      {"advapi32.dll", "known DLL: registry, security descriptors, random numbers"},
      {"shell32.dll", "known DLL: ShellExecuteW for the log and the links"},
      {"comdlg32.dll", "known DLL: the file dialog for a different firmware"},
      {"msvcrt.dll", "known DLL: the C runtime MinGW-w64 builds on"},
      {"setupapi.dll", "known DLL: the device list and restarts (also the CM_ functions)"},
  };
  return known;
}

// comctl32 is no known DLL; the manifest's dependency on version 6 of the
// common controls makes Windows take it from the assembly store.
constexpr const char* kCommonControls = "comctl32.dll";
constexpr const char* kCommonControlsAssembly = "Microsoft.Windows.Common-Controls";

struct Program {
  const char* name;
  std::string path;
  uint16_t machine;
};

std::vector<Program> Programs() {
  return {{"Reflasher.exe", ReflasherExe(), 0x14C},
          {"replug.exe (x86)", Win32Build() + "/src/tools/replug/replug.exe", 0x14C},
          {"replug.exe (x64)", Win64Build() + "/src/tools/replug/replug.exe", 0x8664}};
}

// Loads each built program with its import table and hands both to check;
// returns how many programs were built.
int ForEachBuiltProgram(const std::function<void(const Program&, const TPeImage&, const std::vector<TPeImport>&)>& check) {
  int checked = 0;
  for (const Program& program : Programs()) {
    if (!FileExists(program.path)) continue;
    SCOPED_TRACE(program.name);
    ++checked;
    TPeImage image;
    std::vector<TPeImport> imports;
    EXPECT_TRUE(image.LoadFile(program.path)) << image.Error();
    EXPECT_TRUE(image.Imports(imports)) << image.Error();
    check(program, image, imports);
  }
  return checked;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(ProgramImports, OnlyKnownDllsOrTheManifestsCommonControls) {
  const int checked = ForEachBuiltProgram([](const Program& program, const TPeImage& image,
                                             const std::vector<TPeImport>& imports) {
    EXPECT_EQ(image.Machine(), program.machine);
    EXPECT_FALSE(imports.empty());
    std::vector<uint8_t> manifest;
    image.FindResource(kRtManifest, 1, manifest);
    for (const TPeImport& import : imports) {
      const std::string dll = Lower(import.Dll);
      EXPECT_FALSE(import.Delayed) << dll << " is delay-loaded: load it with LoadSystemLibrary instead";
      if (dll == kCommonControls) {
        EXPECT_TRUE(Contains(manifest, kCommonControlsAssembly))
            << "comctl32.dll imported without the manifest's side-by-side dependency: it would be searched for "
               "beside the program";
      } else {
        EXPECT_TRUE(KnownImports().count(dll))
            << dll << " is not a known DLL: a copy beside the program would be loaded; load it at run time with "
                      "LoadSystemLibrary";
      }
    }
  });
  if (checked == 0) GTEST_SKIP() << "no Windows build (scripts/build.sh all)";
}

// The DLL search is restricted at start-up through SetDefaultDllDirectories,
// which Vista and 7 have only with KB2533623: an import of it (or of its
// companion AddDllDirectory) would keep the program from starting there, so
// it is looked up by name at run time.
TEST(ProgramImports, SetDefaultDllDirectoriesIsLookedUpNotImported) {
  const int checked = ForEachBuiltProgram([](const Program&, const TPeImage& image,
                                             const std::vector<TPeImport>& imports) {
    bool kernel32 = false;
    for (const TPeImport& import : imports) {
      if (Lower(import.Dll) != "kernel32.dll") continue;
      kernel32 = true;
      for (const char* late : {"SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory"})
        EXPECT_EQ(std::count(import.Functions.begin(), import.Functions.end(), late), 0) << late << " imported";
      // The fallback for systems without it is there from XP SP1 on.
      EXPECT_EQ(std::count(import.Functions.begin(), import.Functions.end(), "SetDllDirectoryW"), 1);
    }
    EXPECT_TRUE(kernel32);
    EXPECT_TRUE(Contains(image.Bytes(), std::string("SetDefaultDllDirectories") + '\0'))
        << "the program does not look SetDefaultDllDirectories up";
  });
  if (checked == 0) GTEST_SKIP() << "no Windows build (scripts/build.sh all)";
}

// The program follows each monitor's DPI through user32 functions of
// Windows 10 (1607 on): imported, they would keep it from starting on
// earlier versions, so they are looked up by name at run time.
TEST(ProgramImports, DpiFunctionsOfWindows10AreLookedUpNotImported) {
  const int checked = ForEachBuiltProgram([](const Program& program, const TPeImage& image,
                                             const std::vector<TPeImport>& imports) {
    for (const TPeImport& import : imports) {
      for (const char* late : {"GetDpiForWindow", "GetDpiForSystem", "AdjustWindowRectExForDpi",
                               "GetSystemMetricsForDpi", "SystemParametersInfoForDpi"}) {
        EXPECT_EQ(std::count(import.Functions.begin(), import.Functions.end(), late), 0) << late << " imported";
      }
    }
    if (std::string(program.name) == "Reflasher.exe") {
      EXPECT_TRUE(Contains(image.Bytes(), std::string("GetDpiForWindow") + '\0'))
          << "the program does not look GetDpiForWindow up";
    }
  });
  if (checked == 0) GTEST_SKIP() << "no Windows build (scripts/build.sh all)";
}

// A damaged import table is an error, not a crash or an endless walk.
TEST(ProgramImports, MalformedImportTablesAreRefused) {
  const std::string path = Win32Build() + "/src/tools/replug/replug.exe";
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) GTEST_SKIP() << path << " is not built";
  TPeImage image;
  ASSERT_TRUE(image.Load(bytes)) << image.Error();
  const TPeDirectory imports = image.Directory(kDirImport);
  ASSERT_NE(imports.Address, 0u);
  // The import directory's RVA sits in the optional header's data directories.
  const uint32_t pe = bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | static_cast<uint32_t>(bytes[0x3F]) << 24;
  const size_t directoryAt = pe + 24 + 96 + 8;  // PE32: directories from offset 96, import is the second
  std::vector<TPeImport> list;

  std::vector<uint8_t> outside = bytes;
  for (int i = 0; i < 4; ++i) outside[directoryAt + i] = 0xFF;  // an RVA in no section
  ASSERT_TRUE(image.Load(outside));
  EXPECT_FALSE(image.Imports(list));
  EXPECT_FALSE(image.Error().empty());

  // The first descriptor's name pointing beyond the sections.
  std::vector<uint8_t> badName = bytes;
  ASSERT_TRUE(image.Load(bytes));
  size_t descriptor = 0;
  for (const TPeSection& s : image.Sections())
    if (imports.Address >= s.VirtualAddress && imports.Address - s.VirtualAddress < s.RawSize)
      descriptor = s.RawOffset + (imports.Address - s.VirtualAddress);
  ASSERT_NE(descriptor, 0u);
  for (int i = 0; i < 4; ++i) badName[descriptor + 12 + i] = 0xFF;
  ASSERT_TRUE(image.Load(badName));
  EXPECT_FALSE(image.Imports(list));
}

}  // namespace
}  // namespace rf::deliverable
