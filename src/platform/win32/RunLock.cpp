#include "platform/RunLock.h"

#include <windows.h>

namespace rf {
namespace {

constexpr wchar_t kMutexName[] = L"Global\\Corvanex.Reflasher.Run";

}  // namespace

TRunLock::TResult TRunLock::Acquire() {
  if (Held()) return TResult::Acquired;
  SetLastError(ERROR_SUCCESS);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    // The mutex exists and was made by another account whose security does
    // not let this one open it: another run holds it all the same.
    return error == ERROR_ACCESS_DENIED ? TResult::Taken : TResult::Failed;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return TResult::Taken;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  return TResult::Acquired;
}

void TRunLock::Release() {
  if (!Held()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace rf
