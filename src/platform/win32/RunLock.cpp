#include "platform/RunLock.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/SysError.h"
#include "platform/Trace.h"

namespace rf {
namespace {

// The lock of a run that holds the Administrators group (SYSTEM and every
// elevated run): a mutex in a private namespace whose boundary holds the
// Administrators SID, so that only such a process can create or open the
// namespace and no other account can make the mutex first.
constexpr wchar_t kBoundaryName[] = L"Corvanex.Reflasher";
constexpr wchar_t kNamespacePrefix[] = L"Corvanex.Reflasher";
constexpr wchar_t kPrivateMutexName[] = L"Corvanex.Reflasher\\Run";
// The machine-wide name every run also holds or checks: what a run without
// the Administrators group (and a program of an earlier version) sees.
constexpr wchar_t kGlobalMutexName[] = L"Global\\Corvanex.Reflasher.Run";
// Full control for SYSTEM and Administrators only.
constexpr wchar_t kAdminsOnlySddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

struct THandles {
  HANDLE space = nullptr;   // the private namespace
  HANDLE mutex = nullptr;   // the mutex in it
  HANDLE global = nullptr;  // the machine-wide mutex, when this run made it
};

using CreateBoundaryDescriptorFn = HANDLE(WINAPI*)(LPCWSTR, ULONG);
using AddSIDToBoundaryDescriptorFn = BOOL(WINAPI*)(HANDLE*, PSID);
using DeleteBoundaryDescriptorFn = VOID(WINAPI*)(HANDLE);
using CreatePrivateNamespaceFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
using OpenPrivateNamespaceFn = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
using ClosePrivateNamespaceFn = BOOLEAN(WINAPI*)(HANDLE, ULONG);

// The namespace functions (Windows Vista and later), looked up by name.
struct TNamespaceApi {
  CreateBoundaryDescriptorFn createBoundary = nullptr;
  AddSIDToBoundaryDescriptorFn addSid = nullptr;
  DeleteBoundaryDescriptorFn deleteBoundary = nullptr;
  CreatePrivateNamespaceFn create = nullptr;
  OpenPrivateNamespaceFn open = nullptr;
  ClosePrivateNamespaceFn close = nullptr;

  bool Load() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return false;
    const auto get = [kernel](const char* name) { return reinterpret_cast<void*>(GetProcAddress(kernel, name)); };
    createBoundary = reinterpret_cast<CreateBoundaryDescriptorFn>(get("CreateBoundaryDescriptorW"));
    addSid = reinterpret_cast<AddSIDToBoundaryDescriptorFn>(get("AddSIDToBoundaryDescriptor"));
    deleteBoundary = reinterpret_cast<DeleteBoundaryDescriptorFn>(get("DeleteBoundaryDescriptor"));
    create = reinterpret_cast<CreatePrivateNamespaceFn>(get("CreatePrivateNamespaceW"));
    open = reinterpret_cast<OpenPrivateNamespaceFn>(get("OpenPrivateNamespaceW"));
    close = reinterpret_cast<ClosePrivateNamespaceFn>(get("ClosePrivateNamespace"));
    return createBoundary && addSid && deleteBoundary && create && open && close;
  }
};

class TAdminsOnly {
public:
  TAdminsOnly() {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminsOnlySddl, SDDL_REVISION_1, &descriptor_, nullptr);
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
  }
  ~TAdminsOnly() { LocalFree(descriptor_); }
  TAdminsOnly(const TAdminsOnly&) = delete;
  TAdminsOnly& operator=(const TAdminsOnly&) = delete;
  bool Valid() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

bool WellKnown(WELL_KNOWN_SID_TYPE type, BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
  DWORD size = sizeof sid;
  return CreateWellKnownSid(type, nullptr, sid, &size) != 0;
}

// The process's token holds the Administrators group enabled (SYSTEM, an
// elevated administrator); an administrator's run that is not elevated
// holds it for denying only.
bool HoldsAdministrators() {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BOOL member = FALSE;
  return WellKnown(WinBuiltinAdministratorsSid, admins) && CheckTokenMembership(nullptr, admins, &member) && member;
}

// The owner of a kernel object is SYSTEM or the Administrators group (what
// an elevated run or a service makes), or, when `orCurrentUser`, this
// process's user or the owner it gives the objects it makes.
bool OwnedByAdministrators(HANDLE object, bool orCurrentUser) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE admins[SECURITY_MAX_SID_SIZE];
  bool trusted = owner && ((WellKnown(WinLocalSystemSid, system) && EqualSid(owner, system)) ||
                           (WellKnown(WinBuiltinAdministratorsSid, admins) && EqualSid(owner, admins)));
  if (!trusted && owner && orCurrentUser) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
      DWORD size = 0;
      if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        trusted = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
      if (!trusted && GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size))
        trusted = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner) != 0;
      CloseHandle(token);
    }
  }
  LocalFree(descriptor);
  return trusted;
}

enum class TStep { Made, Exists, Denied, Failed };

// Creates the mutex, or opens the one that exists (for waiting and reading
// its owner only); `handle` gets either.
TStep MakeMutex(const wchar_t* name, SECURITY_ATTRIBUTES* attributes, HANDLE& handle) {
  handle = nullptr;
  SetLastError(ERROR_SUCCESS);
  const HANDLE mutex = CreateMutexExW(attributes, name, 0, SYNCHRONIZE | READ_CONTROL);
  const DWORD error = GetLastError();
  if (mutex == nullptr) return error == ERROR_ACCESS_DENIED ? TStep::Denied : TStep::Failed;
  handle = mutex;
  return error == ERROR_ALREADY_EXISTS ? TStep::Exists : TStep::Made;
}

// The private namespace, made or opened; nullptr when neither works.
HANDLE OpenNamespace(const TNamespaceApi& api, SECURITY_ATTRIBUTES* attributes) {
  HANDLE boundary = api.createBoundary(kBoundaryName, 0);
  if (!boundary) return nullptr;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  HANDLE space = nullptr;
  if (WellKnown(WinBuiltinAdministratorsSid, admins) && api.addSid(&boundary, admins)) {
    // Another run may make or drop it between the two calls.
    for (int attempt = 0; attempt < 4 && !space; ++attempt) {
      space = api.create(attributes, boundary, kNamespacePrefix);
      if (!space && GetLastError() == ERROR_ALREADY_EXISTS) space = api.open(boundary, kNamespacePrefix);
    }
  }
  api.deleteBoundary(boundary);
  return space;
}

void CloseAll(THandles& handles) {
  if (handles.mutex) CloseHandle(handles.mutex);
  if (handles.global) CloseHandle(handles.global);
  // Closed, not destroyed: another run may have it open.
  if (handles.space) {
    TNamespaceApi api;
    if (api.Load()) api.close(handles.space, 0);
  }
  handles = THandles();
}

// A run without the Administrators group cannot reach the private namespace:
// it takes the machine-wide mutex, made for SYSTEM and Administrators only.
// One that exists is another run's when SYSTEM, Administrators or this user
// made it (or it cannot be opened at all, as another run's cannot); one made
// by any other account is a squatter's, and the lock cannot be had.
TRunLock::TResult AcquireAsUser(THandles& handles, SECURITY_ATTRIBUTES* attributes, std::string& reason) {
  HANDLE global = nullptr;
  switch (MakeMutex(kGlobalMutexName, attributes, global)) {
    case TStep::Made: handles.global = global; return TRunLock::TResult::Acquired;
    case TStep::Exists: {
      const bool anotherRun = OwnedByAdministrators(global, true);
      CloseHandle(global);
      if (anotherRun) return TRunLock::TResult::Taken;
      reason = "Global\\Corvanex.Reflasher.Run was made by another account";
      return TRunLock::TResult::Failed;
    }
    case TStep::Denied: return TRunLock::TResult::Taken;
    case TStep::Failed: break;
  }
  reason = "the run lock cannot be made: " + LastSysError().Format();
  return TRunLock::TResult::Failed;
}

// A run that holds the Administrators group: the private mutex decides.
// The machine-wide one is held as well, so that runs without the group and
// earlier versions see this run; one made by an account other than SYSTEM
// or Administrators is somebody else's and does not count.
TRunLock::TResult AcquireAsAdministrator(THandles& handles, SECURITY_ATTRIBUTES* attributes, std::string& reason) {
  TNamespaceApi api;
  if (api.Load()) handles.space = OpenNamespace(api, attributes);
  // Without private namespaces (a system that lacks them or refuses this
  // one) the machine-wide mutex is all there is, checked as a user's run
  // checks it.
  if (!handles.space) return AcquireAsUser(handles, attributes, reason);
  HANDLE mutex = nullptr;
  const TStep step = MakeMutex(kPrivateMutexName, attributes, mutex);
  if (step != TStep::Made) {
    if (mutex) CloseHandle(mutex);
    if (step != TStep::Failed) return TRunLock::TResult::Taken;
    reason = "the run lock cannot be made: " + LastSysError().Format();
    return TRunLock::TResult::Failed;
  }
  handles.mutex = mutex;
  HANDLE global = nullptr;
  switch (MakeMutex(kGlobalMutexName, attributes, global)) {
    case TStep::Made: handles.global = global; break;
    case TStep::Exists: {
      const bool anotherRun = OwnedByAdministrators(global, false);
      CloseHandle(global);
      if (anotherRun) return TRunLock::TResult::Taken;
      break;
    }
    case TStep::Denied:  // another account's, made so that nobody else may open it
    case TStep::Failed: break;
  }
  return TRunLock::TResult::Acquired;
}

}  // namespace

TRunLock::TResult TRunLock::Acquire() {
  if (Held()) return TResult::Acquired;
  error_.clear();
  TAdminsOnly security;
  if (!security.Valid()) {
    error_ = "the run lock's access rights cannot be made: " + LastSysError().Format();
    return Failed();
  }
  THandles handles;
  const TResult result = HoldsAdministrators() ? AcquireAsAdministrator(handles, security.Attributes(), error_)
                                               : AcquireAsUser(handles, security.Attributes(), error_);
  if (result != TResult::Acquired) {
    CloseAll(handles);
    return result == TResult::Failed ? Failed() : result;
  }
  handle_ = reinterpret_cast<intptr_t>(new THandles(handles));
  return TResult::Acquired;
}

TRunLock::TResult TRunLock::Failed() {
  if (Tracing()) Trace("run lock could not be set up: " + error_);
  return TResult::Failed;
}

void TRunLock::Release() {
  if (!Held()) return;
  auto* handles = reinterpret_cast<THandles*>(handle_);
  CloseAll(*handles);
  delete handles;
  handle_ = kNone;
}

}  // namespace rf
