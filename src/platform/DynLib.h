// Run-time loading of the platform's shared libraries.
#pragma once

#include "platform/SysError.h"

namespace rf {

using LibHandle = void*;

// Windows: loads the named DLL from the system folder only
// (LOAD_LIBRARY_SEARCH_SYSTEM32): the program runs elevated, and a DLL planted
// beside it must never be picked up. POSIX: dlopen with the normal search.
// Null when it cannot be loaded, with the reason in `reason` when given
// (Windows: the system's error; POSIX: dlerror()'s text).
LibHandle LoadSystemLibrary(const char* name, TSysError* reason = nullptr);

// Called first thing by every program's entry point. Windows: from here on,
// DLLs loaded by name come from the system folder only
// (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)), never from the
// program's folder or the current one; a DLL planted beside the program is
// not picked up. On Vista and 7 without KB2533623 that call does not exist:
// then at least the current folder leaves the search (SetDllDirectoryW("")),
// and the answer is false. The DLLs the executable imports are loaded before
// this runs; they are all known system DLLs. POSIX: nothing to do, true.
bool RestrictDllSearch();
void* LibSymbol(LibHandle lib, const char* name);
void FreeSystemLibrary(LibHandle lib);

}  // namespace rf
