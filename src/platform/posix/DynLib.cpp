#include "platform/DynLib.h"

#include <dlfcn.h>

namespace rf {

LibHandle LoadSystemLibrary(const char* name, TSysError* reason) {
  LibHandle library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library && reason) {
    const char* text = dlerror();
    *reason = TextError(text ? text : "dlopen failed");
  }
  return library;
}

bool RestrictDllSearch() { return true; }

void* LibSymbol(LibHandle lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void FreeSystemLibrary(LibHandle lib) {
  if (lib) dlclose(lib);
}

}  // namespace rf
