#include "platform/DynLib.h"

#include <dlfcn.h>

namespace rf {

LibHandle LoadSystemLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

bool RestrictDllSearch() { return true; }

void* LibSymbol(LibHandle lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void FreeSystemLibrary(LibHandle lib) {
  if (lib) dlclose(lib);
}

}  // namespace rf
