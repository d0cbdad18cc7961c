// The driver environment against the real SetupAPI and registry (Windows or
// Wine). Writes fake USB devices into HKLM\System\CurrentControlSet\Enum\USB,
// asks TDeviceChecker and TCCIDEscapeEnabler about them and checks the
// registry, the restart tool's private folder while the tool runs and the
// temporary folder afterwards; last, the DLL search once the program has
// restricted it (rfplanted.dll must lie beside this program). Meant for a throw-away Wine
// prefix: it replaces the maker's device keys it finds there.
//
//   driver_wine_check.exe --restart64 <x64 replug.exe> --parameters <key>
//                         [--expect-wow64]
//
// --parameters names the parameters key expected for this Windows version
// ("Device Parameters" or "Device Parameters\WUDFUsbccidDriver").
// Prints one line per check; exit code 0 when all passed.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "driver/CCID_Enabler.h"
#include "driver/Device_Check.h"
#include "platform/DeviceRegistry.h"
#include "platform/DeviceTree.h"
#include "platform/DynLib.h"
#include "platform/Files.h"
#include "platform/ProcessHost.h"
#include "platform/win32/WinText.h"

namespace {

int g_failures = 0;
int g_checks = 0;

void Check(bool ok, const char* what, int line) {
  ++g_checks;
  if (!ok) ++g_failures;
  std::printf("%s  line %d: %s\n", ok ? "ok  " : "FAIL", line, what);
}
#define CHECK(cond) Check((cond), #cond, __LINE__)

const wchar_t kEnum[] = L"System\\CurrentControlSet\\Enum\\USB\\";

struct FakeUsb {
  const wchar_t* device;
  const wchar_t* instance;
  const wchar_t* service;
  const wchar_t* hardwareId;
};

const FakeUsb kDevices[] = {
    // One reader model, three instances, on the generic driver.
    {L"VID_F1A9&PID_3A10", L"WINE0001", L"USBCCID", L"USB\\VID_F1A9&PID_3A10&Rev_0107"},
    {L"VID_F1A9&PID_3A10", L"WINE0002", L"USBCCID", L"USB\\VID_F1A9&PID_3A10&Rev_0107"},
    {L"VID_F1A9&PID_3A10", L"WINE0003", L"USBCCID", L"USB\\VID_F1A9&PID_3A10&Rev_0107"},
    // A composite reader: the parent lists before its two CCID interfaces.
    {L"VID_F1A9&PID_3A20", L"5&1A2B3C&0&1", L"usbccgp", L"USB\\VID_F1A9&PID_3A20&Rev_0203"},
    {L"VID_F1A9&PID_3A20&MI_00", L"6&2C3D4E&0&0000", L"USBCCID", L"USB\\VID_F1A9&PID_3A20&Rev_0203&MI_00"},
    {L"VID_F1A9&PID_3A20&MI_01", L"6&2C3D4E&0&0001", L"USBCCID", L"USB\\VID_F1A9&PID_3A20&Rev_0203&MI_01"},
    // The vendor driver; the second device writes the marker in upper case.
    {L"VID_F1A9&PID_3A30", L"VEND0001", L"qmccid", L"USB\\VID_F1A9&PID_3A30&Rev_0110"},
    {L"VID_F1A9&PID_3A30", L"VEND0002", L"qmccid", L"USB\\VID_F1A9&PID_3A30&REV_0110"},
    // Release 0020.
    {L"VID_F1A9&PID_3A40", L"SOLO0001", L"USBCCID", L"USB\\VID_F1A9&PID_3A40&Rev_0020"},
};

bool SetText(HKEY key, const wchar_t* name, DWORD type, const std::wstring& data) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteFakeDevices() {
  for (const wchar_t* device : {L"VID_F1A9&PID_3A10", L"VID_F1A9&PID_3A20", L"VID_F1A9&PID_3A20&MI_00",
                                L"VID_F1A9&PID_3A20&MI_01", L"VID_F1A9&PID_3A30", L"VID_F1A9&PID_3A40",
                                L"VID_F1A9&PID_3A77"})
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kEnum) + device).c_str());
  for (const FakeUsb& fake : kDevices) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kEnum) + fake.device + L"\\" + fake.instance;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return false;
    // HardwareID is a multi-string: the id with revision, then the one without.
    std::wstring hardwareIds = fake.hardwareId;
    hardwareIds += L'\0';
    hardwareIds += std::wstring(L"USB\\") + fake.device;
    hardwareIds += L'\0';
    const bool ok = SetText(key, L"HardwareID", REG_MULTI_SZ, hardwareIds) &&
                    SetText(key, L"Service", REG_SZ, fake.service) &&
                    SetText(key, L"ClassGUID", REG_SZ, L"{50DD5230-BA8A-11D1-BF5D-0000F805F530}");
    RegCloseKey(key);
    if (!ok) return false;
  }
  return true;
}

bool EscapeValueIsSet(const std::wstring& instanceKey, const std::string& parameters) {
  DWORD value = 0;
  DWORD size = sizeof value;
  const std::wstring path = std::wstring(kEnum) + instanceKey + L"\\" + rf::Utf8ToWide(parameters);
  return RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"EscapeCommandEnable", RRF_RT_REG_DWORD, nullptr, &value,
                      &size) == ERROR_SUCCESS &&
         value == 1;
}

// The names in the temporary folder that match pattern ("replug64*", "rf*").
std::vector<std::string> InTemp(const char* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW(rf::Utf8ToWide(rf::SystemProcessHost()->TempFolder() + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(rf::WideToUtf8(found.cFileName, wcslen(found.cFileName)));
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

BYTE g_systemSid[SECURITY_MAX_SID_SIZE], g_adminsSid[SECURITY_MAX_SID_SIZE];
BYTE g_everyoneSid[SECURITY_MAX_SID_SIZE], g_usersSid[SECURITY_MAX_SID_SIZE], g_authenticatedSid[SECURITY_MAX_SID_SIZE];

void MakeSids() {
  const std::pair<WELL_KNOWN_SID_TYPE, BYTE*> sids[] = {{WinLocalSystemSid, g_systemSid},
                                                        {WinBuiltinAdministratorsSid, g_adminsSid},
                                                        {WinWorldSid, g_everyoneSid},
                                                        {WinBuiltinUsersSid, g_usersSid},
                                                        {WinAuthenticatedUserSid, g_authenticatedSid}};
  for (const auto& [type, sid] : sids) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    CreateWellKnownSid(type, nullptr, sid, &size);
  }
}

// What is wrong with a descriptor for the folder an elevated program runs
// from ("" when nothing). Always: SYSTEM has full control, and Everyone,
// Users and Authenticated Users get nothing. Strict, as the descriptor is
// built and as Windows keeps it: the DACL is protected (nothing inherited
// from the shared folder above), Administrators have full control too, and
// no other account gets more than read and execute. Wine keeps no DACL for
// files, only the Unix mode, and reports the owner's and the world's rights.
std::string DescriptorProblem(PSECURITY_DESCRIPTOR descriptor, bool strict) {
  std::string problem;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (strict && (!GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED)))
    problem += " inherits from its parent;";
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
    return problem + " no DACL (everyone has full control);";
  bool systemFull = false, adminsFull = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    const bool full = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS || (ace->Mask & GENERIC_ALL);
    if (EqualSid(sid, g_systemSid)) {
      systemFull = systemFull || full;
    } else if (EqualSid(sid, g_adminsSid)) {
      adminsFull = adminsFull || full;
    } else if (EqualSid(sid, g_everyoneSid) || EqualSid(sid, g_usersSid) || EqualSid(sid, g_authenticatedSid)) {
      if (ace->Mask != 0) problem += " grants rights to Everyone, Users or Authenticated Users;";
    } else if (strict && (ace->Mask & ~(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | GENERIC_READ | GENERIC_EXECUTE))) {
      problem += " grants more than read and execute to another account;";
    }
  }
  if (!systemFull) problem += " SYSTEM lacks full control;";
  if (strict && !adminsFull) problem += " Administrators lack full control;";
  return problem;
}

std::string Sddl(PSECURITY_DESCRIPTOR descriptor) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return "?";
  const std::string sddl = rf::WideToUtf8(text, wcslen(text));
  LocalFree(text);
  return sddl;
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// DescriptorProblem for the folder as the system reports it; strict on
// Windows.
std::string FolderAclProblem(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = rf::Utf8ToWide(folder);
  if (GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return "the DACL cannot be read";
  const std::string problem = DescriptorProblem(descriptor, !UnderWine());
  std::printf("info  the tool's folder reports %s\n", Sddl(descriptor).c_str());
  LocalFree(descriptor);
  return problem;
}

bool FolderExists(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(rf::Utf8ToWide(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The system host, except that the restart tool comes from a file (the real
// resources are bound into the program later) and starts are recorded.
class CheckHost : public rf::IProcessHost {
public:
  explicit CheckHost(std::vector<uint8_t> tool) : system_(rf::SystemProcessHost()), tool_(std::move(tool)) {}

  std::string TempFolder() override { return system_->TempFolder(); }
  bool Exists(const std::string& path) override { return system_->Exists(path); }
  bool Remove(const std::string& path) override { return system_->Remove(path); }
  bool CreatePrivateFolder(const std::string& parent, std::string& folder) override {
    return system_->CreatePrivateFolder(parent, folder);
  }
  bool RemoveFolder(const std::string& folder) override { return system_->RemoveFolder(folder); }
  bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& data) override {
    return system_->CreateNewFile(path, data);
  }
  bool LoadResource(const std::string& name, std::vector<uint8_t>& data) override {
    if (name != "RESTART64" || tool_.empty()) return false;
    data = tool_;
    return true;
  }
  std::unique_ptr<rf::IChildProcess> Start(const std::string& commandLine, bool visible) override {
    started.push_back(commandLine);
    const size_t close = commandLine.find('"', 1);
    const std::string program = close != std::string::npos ? commandLine.substr(1, close - 1) : std::string();
    programThere.push_back(system_->Exists(program));
    folders.push_back(program.substr(0, program.rfind('\\') + 1));
    aclProblems.push_back(FolderAclProblem(folders.back()));
    return system_->Start(commandLine, visible);
  }
  rf::OsVersion Version() override { return system_->Version(); }
  bool IsWow64() override { return system_->IsWow64(); }

  std::vector<std::string> started;
  std::vector<bool> programThere;
  std::vector<std::string> folders;      // the program's folder, with its delimiter
  std::vector<std::string> aclProblems;  // what is wrong with its DACL while the program starts

private:
  std::unique_ptr<rf::IProcessHost> system_;
  std::vector<uint8_t> tool_;
};

std::vector<uint8_t> ReadFileBytes(const std::wstring& path) {
  std::vector<uint8_t> data;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return data;
  uint8_t buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.insert(data.end(), buffer, buffer + got);
  CloseHandle(file);
  return data;
}

rf::TCCIDEscapeEnabler MakeEnabler(CheckHost*& host, const std::vector<uint8_t>& tool) {
  rf::EnablerPlatform platform = rf::EnablerPlatform::System();
  auto checkHost = std::make_unique<CheckHost>(tool);
  host = checkHost.get();
  platform.host = std::move(checkHost);
  return rf::TCCIDEscapeEnabler(0, std::move(platform));
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring toolPath;
  std::string parameters;
  bool expectWow64 = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--restart64" && i + 1 < argc) toolPath = argv[++i];
    else if (arg == L"--parameters" && i + 1 < argc) {
      ++i;
      parameters = rf::WideToUtf8(argv[i], wcslen(argv[i]));
    }
    else if (arg == L"--expect-wow64") expectWow64 = true;
  }
  const std::vector<uint8_t> tool = ReadFileBytes(toolPath);
  if (tool.empty() || parameters.empty()) {
    std::printf("usage: driver_wine_check --restart64 <replug.exe> --parameters <key> [--expect-wow64]\n");
    return 2;
  }
  CHECK(WriteFakeDevices());
  MakeSids();

  // ---- the descriptor the private folder for the restart tool is made with ----
  {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    CHECK(ConvertStringSecurityDescriptorToSecurityDescriptorW(rf::Utf8ToWide(rf::PrivateFolderSddl()).c_str(),
                                                               SDDL_REVISION_1, &descriptor, nullptr));
    const std::string problem = descriptor ? DescriptorProblem(descriptor, true) : "not built";
    CHECK(problem.empty());
    if (!problem.empty()) std::printf("info  the private folder's descriptor:%s\n", problem.c_str());
    LocalFree(descriptor);
  }

  // ---- driver inspection through SetupAPI ----
  {
    rf::TDeviceChecker checker;
    CHECK(checker.Available());
    CHECK(checker.UsesClassDriver(0x3A10));
    CHECK(!checker.UsesClassDriver(0x3A20));  // the composite parent lists first
    CHECK(!checker.UsesClassDriver(0x3A30));  // vendor driver
    CHECK(!checker.UsesClassDriver(0x3A99));  // not attached

    int32_t major = -1, minor = -1;
    CHECK(checker.ReadRevision(0x3A10, "WINE0002", major, minor) && major == 1 && minor == 7);
    major = minor = -1;
    CHECK(checker.ReadRevision(0x3A30, "VEND0001", major, minor) && major == 1 && minor == 10);
    major = minor = -1;
    CHECK(!checker.ReadRevision(0x3A30, "VEND0002", major, minor) && major == 0 && minor == 0);
    major = minor = -1;
    CHECK(checker.ReadRevision(0x3A40, "OTHER", major, minor) && major == 0 && minor == 20);
    major = minor = -1;
    CHECK(checker.ReadRevision(0x3A10, "wine0002", major, minor) && major == 1 && minor == 7);  // common revision
    major = minor = -1;
    CHECK(!checker.ReadRevision(0x3A99, "WINE0002", major, minor) && major == -1 && minor == -1);
  }

  // ---- escape enabler ----
  CheckHost* host = nullptr;
  {
    rf::TCCIDEscapeEnabler enabler = MakeEnabler(host, tool);
    CHECK(enabler.Available());
    CHECK(enabler.IsWow64() == expectWow64);
    CHECK(EndsWith(enabler.TempFolder(), "\\"));

    // Two CCID interfaces: both get the value, the parent not.
    CHECK(enabler.Enable(0x3A20, 0xFF) || !enabler.IsWow64());
    CHECK(EscapeValueIsSet(L"VID_F1A9&PID_3A20&MI_00\\6&2C3D4E&0&0000", parameters));
    CHECK(EscapeValueIsSet(L"VID_F1A9&PID_3A20&MI_01\\6&2C3D4E&0&0001", parameters));
    CHECK(!EscapeValueIsSet(L"VID_F1A9&PID_3A20\\5&1A2B3C&0&1", parameters));

    // Three instances of one device.
    bool notPresent = true;
    CHECK(enabler.EnableInterface(0x3A10, -1, notPresent) && !notPresent);
    for (const wchar_t* instance : {L"WINE0001", L"WINE0002", L"WINE0003"})
      CHECK(EscapeValueIsSet(std::wstring(L"VID_F1A9&PID_3A10\\") + instance, parameters));

    // Never attached: nothing to write.
    CHECK(enabler.EnableInterface(0x3A77, -1, notPresent) && notPresent);

    // In-process restart: every matching device is counted.
    int32_t count = 0;
    const bool restarted = enabler.RestartMatching(0x3A10, count);
    std::printf("info  in-process restart of 3 devices answered %s\n", restarted ? "true" : "false");
    CHECK(count == 3);
    CHECK(enabler.RestartMatching(0x3A77, count) && count == 0);
  }
  if (expectWow64) {
    rf::TCCIDEscapeEnabler enabler = MakeEnabler(host, tool);
    const std::string temp = enabler.TempFolder();
    const std::vector<std::string> rfBefore = InTemp("rf*");
    // The x64 tool runs from a new folder in the temporary folder that only
    // SYSTEM and Administrators can write to, ends with 0, and is removed
    // with its folder.
    CHECK(enabler.RestartWithTool(0x3A20));
    CHECK(host->started.size() == 1 && EndsWith(host->started[0], "\\replug64.exe\" 3A20 F1A9") &&
          host->started[0].rfind("\"" + temp + "rf", 0) == 0);
    CHECK(host->folders.size() == 1 && host->folders[0].size() == temp.size() + 19 &&
          host->folders[0].find('\\', temp.size()) == host->folders[0].size() - 1);  // "rf" + 16 digits, directly inside
    CHECK(host->programThere.size() == 1 && host->programThere[0]);
    CHECK(host->aclProblems.size() == 1 && host->aclProblems[0].empty());
    if (!host->aclProblems.empty() && !host->aclProblems[0].empty())
      std::printf("info  the tool's folder while it ran:%s\n", host->aclProblems[0].c_str());
    CHECK(!host->folders.empty() && !FolderExists(host->folders[0]));
    CHECK(InTemp("replug64*").empty());

    // Something at the old fixed name in the shared folder (a file held open,
    // then a folder) is neither used nor touched; every run gets a new folder.
    const std::string planted = temp + "replug64.exe";
    const HANDLE holder = CreateFileW(rf::Utf8ToWide(planted).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    CHECK(holder != INVALID_HANDLE_VALUE);
    CHECK(enabler.RestartWithTool(0x3A10));
    CHECK(host->started.size() == 2 && EndsWith(host->started[1], "\\replug64.exe\" 3A10 F1A9") &&
          host->started[1] != "\"" + planted + "\" 3A10 F1A9");
    CHECK(host->folders.size() == 2 && host->folders[1] != host->folders[0] && !FolderExists(host->folders[1]));
    CloseHandle(holder);
    CHECK(DeleteFileW(rf::Utf8ToWide(planted).c_str()));
    CHECK(CreateDirectoryW(rf::Utf8ToWide(planted).c_str(), nullptr));
    CHECK(enabler.RestartWithTool(0x3A10));
    CHECK(host->started.size() == 3 && host->started[2].rfind("\"" + planted, 0) != 0);
    CHECK(FolderExists(planted));
    RemoveDirectoryW(rf::Utf8ToWide(planted).c_str());

    // The whole job for a composite reader and for a model never attached.
    CHECK(enabler.Enable(0x3A20, 0xFF));
    CHECK(enabler.Enable(0x3A77, 0xFF));
    CHECK(InTemp("replug64*").empty());
    CHECK(InTemp("rf*") == rfBefore);
  }
  {
    // This program carries no RESTART64 resource: the system host fails cleanly.
    rf::TCCIDEscapeEnabler enabler(0);
    const std::vector<std::string> rfBefore = InTemp("rf*");
    CHECK(!enabler.RestartWithTool(0x3A10));
    CHECK(InTemp("replug64*").empty());
    CHECK(InTemp("rf*") == rfBefore);
    CHECK(enabler.Enable(0x3A00, 0xFF));  // boot products need nothing
  }

  // ---- the DLL search, last: it stays restricted for the rest of the process ----
  {
    // rfplanted.dll lies beside this program: found by name before the
    // restriction, not after it; a system DLL still loads by name.
    const HMODULE before = LoadLibraryW(L"rfplanted.dll");
    CHECK(before != nullptr);
    if (before) FreeLibrary(before);
    CHECK(rf::RestrictDllSearch());
    const HMODULE after = LoadLibraryW(L"rfplanted.dll");
    CHECK(after == nullptr);
    if (after) FreeLibrary(after);
    const HMODULE system = LoadLibraryW(L"version.dll");
    CHECK(system != nullptr);
    if (system) FreeLibrary(system);
  }

  std::printf("%d of %d checks passed\n", g_checks - g_failures, g_checks);
  return g_failures == 0 ? 0 : 1;
}
