// acctree: what a program's windows tell screen readers, for the Wine tests:
// the platform's accessibility interface (IAccessible), asked from another
// process the way a screen reader asks (AccessibleObjectFromWindow, which
// sends WM_GETOBJECT and unmarshals the program's answer).
//
//   acctree.exe TITLE [SECONDS]
//     Waits up to SECONDS (default 20) for a visible top-level window titled
//     TITLE. Then, for each visible window inside it
//     (EnumChildWindows order) whose accessible object is not the system's
//     plain client area, one line
//       object<TAB>ROLE<TAB>NAME<TAB>STATES<TAB>focus=none|self|ID
//     and one line per part of it (simple elements, child ids from 1)
//       child<TAB>ID<TAB>ROLE<TAB>NAME<TAB>STATES<TAB>DEFAULT ACTION<TAB>VALUE<TAB>LEFT,TOP,WIDTH,HEIGHT
//     ROLE is a short name ("pushbutton", "link", "list"), STATES the state
//     names joined by "+" ("focusable+focused"), "-" for none; texts in UTF-8.
//   acctree.exe TITLE --do NAME
//     The same search, then accDoDefaultAction on the part named NAME:
//     prints "do<TAB>NAME<TAB>HRESULT" and exits 0 when the call succeeded,
//     1 when it failed, 3 when no part has that name.
//   acctree.exe TITLE --hold ROLE [SECONDS]
//     The same search, then keeps the accessible object of every window
//     inside it whose role is ROLE, one line "held<TAB>NAME" each, and waits
//     up to SECONDS (default 60) for the top-level window to go. Then asks
//     each kept object for its name again: "after<TAB>HRESULT" each (an
//     object whose window is gone answers 0x80010108, RPC_E_DISCONNECTED).
//     Exit code 0 when the window went, 1 when it stayed.
// Exit code 2: no such window, or a wrong command line.
#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Title;
HWND Found = nullptr;

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

BOOL CALLBACK FindTopLevel(HWND window, LPARAM) {
  wchar_t title[1024] = {};
  GetWindowTextW(window, title, 1024);
  if (IsWindowVisible(window) && Title == title) {
    Found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

VARIANT Id(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string Role(IAccessible* object, LONG id) {
  VARIANT role;
  VariantInit(&role);
  if (FAILED(object->get_accRole(Id(id), &role)) || role.vt != VT_I4) return "?";
  switch (role.lVal) {
    case ROLE_SYSTEM_CLIENT: return "client";
    case ROLE_SYSTEM_LIST: return "list";
    case ROLE_SYSTEM_STATICTEXT: return "statictext";
    case ROLE_SYSTEM_PUSHBUTTON: return "pushbutton";
    case ROLE_SYSTEM_CHECKBUTTON: return "checkbutton";
    case ROLE_SYSTEM_LINK: return "link";
    case ROLE_SYSTEM_PROGRESSBAR: return "progressbar";
    case ROLE_SYSTEM_GRAPHIC: return "graphic";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "role:0x%lx", static_cast<unsigned long>(role.lVal));
      return text;
    }
  }
}

std::string States(IAccessible* object, LONG id) {
  VARIANT state;
  VariantInit(&state);
  if (FAILED(object->get_accState(Id(id), &state)) || state.vt != VT_I4) return "?";
  static const struct {
    LONG bit;
    const char* name;
  } kNames[] = {{STATE_SYSTEM_UNAVAILABLE, "unavailable"}, {STATE_SYSTEM_FOCUSED, "focused"},
                {STATE_SYSTEM_PRESSED, "pressed"},         {STATE_SYSTEM_READONLY, "readonly"},
                {STATE_SYSTEM_HOTTRACKED, "hottracked"},   {STATE_SYSTEM_INVISIBLE, "invisible"},
                {STATE_SYSTEM_OFFSCREEN, "offscreen"},     {STATE_SYSTEM_FOCUSABLE, "focusable"},
                {STATE_SYSTEM_LINKED, "linked"}};
  std::string text;
  LONG rest = state.lVal;
  for (const auto& entry : kNames) {
    if (!(rest & entry.bit)) continue;
    rest &= ~entry.bit;
    text += (text.empty() ? "" : "+") + std::string(entry.name);
  }
  if (rest) {
    char other[32];
    std::snprintf(other, sizeof other, "0x%lx", static_cast<unsigned long>(rest));
    text += (text.empty() ? "" : "+") + std::string(other);
  }
  return text.empty() ? "-" : text;
}

using TextGetter = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);

std::string Text(IAccessible* object, LONG id, TextGetter get) {
  BSTR text = nullptr;
  if (FAILED((object->*get)(Id(id), &text)) || !text) return "";
  const std::string out = Utf8(std::wstring(text, SysStringLen(text)));
  SysFreeString(text);
  return out;
}

std::string Focus(IAccessible* object) {
  VARIANT focus;
  VariantInit(&focus);
  if (FAILED(object->get_accFocus(&focus)) || focus.vt == VT_EMPTY) return "none";
  if (focus.vt != VT_I4) {
    VariantClear(&focus);
    return "object";
  }
  return focus.lVal == CHILDID_SELF ? "self" : std::to_string(focus.lVal);
}

std::string Location(IAccessible* object, LONG id) {
  LONG left = 0, top = 0, width = 0, height = 0;
  if (FAILED(object->accLocation(&left, &top, &width, &height, Id(id)))) return "?";
  return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(width) + "," + std::to_string(height);
}

// The parts of object that are simple elements, by child id.
std::vector<LONG> SimpleChildren(IAccessible* object) {
  std::vector<LONG> ids;
  LONG count = 0;
  if (FAILED(object->get_accChildCount(&count))) return ids;
  for (LONG id = 1; id <= count; ++id) {
    IDispatch* child = nullptr;
    const HRESULT hr = object->get_accChild(Id(id), &child);
    if (child) child->Release();
    if (hr == S_FALSE) ids.push_back(id);
  }
  return ids;
}

// Visits the accessible object of every visible window inside Found that is
// not the system's plain client area.
template <typename Visit>
void ForEachObject(Visit visit) {
  std::vector<HWND> windows;
  EnumChildWindows(Found, CollectChild, reinterpret_cast<LPARAM>(&windows));
  for (HWND window : windows) {
    IAccessible* object = nullptr;
    const HRESULT hr = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                                  reinterpret_cast<void**>(&object));
    if (FAILED(hr) || !object) {
      wchar_t className[256] = {};
      GetClassNameW(window, className, 256);
      std::fprintf(stderr, "no object for a %s window: 0x%08lx\n", Utf8(className).c_str(), static_cast<unsigned long>(hr));
      continue;
    }
    if (Role(object, CHILDID_SELF) != "client") visit(object);
    object->Release();
  }
}

int Dump() {
  ForEachObject([](IAccessible* object) {
    std::printf("object\t%s\t%s\t%s\tfocus=%s\n", Role(object, CHILDID_SELF).c_str(),
                Text(object, CHILDID_SELF, &IAccessible::get_accName).c_str(), States(object, CHILDID_SELF).c_str(),
                Focus(object).c_str());
    for (LONG id : SimpleChildren(object)) {
      std::printf("child\t%ld\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<long>(id), Role(object, id).c_str(),
                  Text(object, id, &IAccessible::get_accName).c_str(), States(object, id).c_str(),
                  Text(object, id, &IAccessible::get_accDefaultAction).c_str(),
                  Text(object, id, &IAccessible::get_accValue).c_str(), Location(object, id).c_str());
    }
  });
  return 0;
}

int DoDefaultAction(const std::string& name) {
  int result = 3;
  ForEachObject([&](IAccessible* object) {
    if (result != 3) return;
    for (LONG id : SimpleChildren(object)) {
      if (Text(object, id, &IAccessible::get_accName) != name) continue;
      const HRESULT hr = object->accDoDefaultAction(Id(id));
      std::printf("do\t%s\t0x%08lx\n", name.c_str(), static_cast<unsigned long>(hr));
      result = SUCCEEDED(hr) ? 0 : 1;
      return;
    }
  });
  if (result == 3) std::printf("do\t%s\tno such part\n", name.c_str());
  return result;
}

int Hold(const std::string& role, int seconds) {
  std::vector<IAccessible*> held;
  ForEachObject([&](IAccessible* object) {
    if (Role(object, CHILDID_SELF) != role) return;
    object->AddRef();
    held.push_back(object);
    std::printf("held\t%s\n", Text(object, CHILDID_SELF, &IAccessible::get_accName).c_str());
  });
  std::fflush(stdout);  // the test closes the window once it sees these lines
  bool gone = false;
  for (int i = 0; i < seconds * 10 && !gone; ++i) {
    gone = !IsWindow(Found);
    if (!gone) Sleep(100);
  }
  for (IAccessible* object : held) {
    BSTR name = nullptr;
    const HRESULT hr = object->get_accName(Id(CHILDID_SELF), &name);
    if (name) SysFreeString(name);
    std::printf("after\t0x%08lx\n", static_cast<unsigned long>(hr));
    object->Release();
  }
  return gone ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: acctree TITLE [SECONDS] | TITLE --do NAME | TITLE --hold ROLE [SECONDS]\n");
    return 2;
  }
  const bool act = argc >= 4 && std::wcscmp(argv[2], L"--do") == 0;
  const bool hold = argc >= 4 && std::wcscmp(argv[2], L"--hold") == 0;
  Title = argv[1];
  const int seconds = !act && !hold && argc > 2 ? _wtoi(argv[2]) : 20;
  for (int i = 0; i < seconds * 10 && !Found; ++i) {
    EnumWindows(FindTopLevel, 0);
    if (!Found) Sleep(100);
  }
  if (!Found) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = act    ? DoDefaultAction(Utf8(argv[3]))
                     : hold ? Hold(Utf8(argv[3]), argc > 4 ? _wtoi(argv[4]) : 60)
                            : Dump();
  std::fflush(stdout);
  CoUninitialize();
  return result;
}
