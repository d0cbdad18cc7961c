// Run-time loading of the platform's shared libraries.
#pragma once

namespace rf {

using LibHandle = void*;

// Windows: loads the named DLL from the system folder only
// (LOAD_LIBRARY_SEARCH_SYSTEM32): the program runs elevated, and a DLL planted
// beside it must never be picked up. POSIX: dlopen with the normal search.
LibHandle LoadSystemLibrary(const char* name);
void* LibSymbol(LibHandle lib, const char* name);
void FreeSystemLibrary(LibHandle lib);

}  // namespace rf
