/*
 * Implements the object behind TAccessibleHost: a reference-counted COM object with IAccessible
 * and IOleWindow whose answers are read from the control's TAccessibleSource at every call. The
 * host makes it at the first WM_GETOBJECT for the client area, once ComReady has entered COM, and
 * hands it out through LresultFromObject. Each call maps its child id through Look, which takes a
 * fresh tree. What the tree does not give is asked of the system's standard object, which is made
 * on demand. Disconnect drops the source, so a client still holding the object afterwards gets
 * RPC_E_DISCONNECTED from every call that checks.
 */
#include "ui/win32/AccessibleObject.h"

#include <ole2.h>
#include <oleacc.h>

#include <string>

#include "base/FW_Language.h"
#include "platform/DynLib.h"
#include "platform/win32/WinText.h"

namespace rf {
namespace {

// ------------------------------------------------------------ run-time links

// The functions of oleacc.dll, ole32.dll and oleaut32.dll the object needs,
// from the system folder; loaded once and kept.
struct TOleFunctions {
  LRESULT(WINAPI* LresultFromObject)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
  HRESULT(WINAPI* CreateStdAccessibleObject)(HWND, LONG, REFIID, void**) = nullptr;
  HRESULT(WINAPI* CoInitializeEx)(LPVOID, DWORD) = nullptr;
  HRESULT(WINAPI* CoDisconnectObject)(LPUNKNOWN, DWORD) = nullptr;
  BSTR(WINAPI* SysAllocStringLen)(const OLECHAR*, UINT) = nullptr;

  // All five pointers must be set: ComReady refuses otherwise, so without these libraries
  // WM_GETOBJECT goes on to the window's default handling.
  bool Ready() const {
    return LresultFromObject && CreateStdAccessibleObject && CoInitializeEx && CoDisconnectObject &&
           SysAllocStringLen;
  }
};

template <typename Fn>
void Resolve(LibHandle lib, const char* name, Fn& fn) {
  // fn takes whatever LibSymbol gives; Ready later tells whether every lookup found its function.
  fn = reinterpret_cast<Fn>(LibSymbol(lib, name));
}

const TOleFunctions& Ole() {
  // A function-local static, so the libraries are loaded and the names looked up at the first call
  // only; the handles are not freed here and the pointers are reused for the rest of the program.
  static const TOleFunctions functions = [] {
    TOleFunctions f;
    const LibHandle oleacc = LoadSystemLibrary("oleacc.dll");
    const LibHandle ole32 = LoadSystemLibrary("ole32.dll");
    const LibHandle oleaut32 = LoadSystemLibrary("oleaut32.dll");
    Resolve(oleacc, "LresultFromObject", f.LresultFromObject);
    Resolve(oleacc, "CreateStdAccessibleObject", f.CreateStdAccessibleObject);
    Resolve(ole32, "CoInitializeEx", f.CoInitializeEx);
    Resolve(ole32, "CoDisconnectObject", f.CoDisconnectObject);
    Resolve(oleaut32, "SysAllocStringLen", f.SysAllocStringLen);
    return f;
  }();
  return functions;
}

// Handing an object to another process needs COM on the windows' thread: a
// single-threaded apartment, entered at the first request and kept for the
// rest of the program (the message loops serve its calls).
bool ComReady() {
  static int state = 0;  // 0 not tried, 1 ready, 2 failed
  if (state == 0) {
    const TOleFunctions& ole = Ole();
    // Failure is recorded before trying, so a failed CoInitializeEx or a missing function is not
    // tried again at later requests.
    state = 2;
    if (ole.Ready()) {
      const HRESULT hr = ole.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      // RPC_E_CHANGED_MODE: the thread is in the multithreaded apartment
      // already, which serves as well.
      if (SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE) state = 1;
    }
  }
  return state == 1;
}

// ------------------------------------------------------------ translations

LONG RoleOf(TAccessibleRole role) {
  switch (role) {
    case TAccessibleRole::List: return ROLE_SYSTEM_LIST;
    case TAccessibleRole::StaticText: return ROLE_SYSTEM_STATICTEXT;
    case TAccessibleRole::PushButton: return ROLE_SYSTEM_PUSHBUTTON;
    case TAccessibleRole::Link: return ROLE_SYSTEM_LINK;
    case TAccessibleRole::ProgressBar: return ROLE_SYSTEM_PROGRESSBAR;
  }
  // Any role not handled above answers as a plain client area.
  return ROLE_SYSTEM_CLIENT;
}

// The item's own flags map one to one; a link always adds STATE_SYSTEM_LINKED and a progress bar
// STATE_SYSTEM_READONLY, whatever flags the item carries.
LONG StatesOf(const TAccessibleItem& item) {
  LONG states = 0;
  if (item.States & asUnavailable) states |= STATE_SYSTEM_UNAVAILABLE;
  if (item.States & asFocusable) states |= STATE_SYSTEM_FOCUSABLE;
  if (item.States & asFocused) states |= STATE_SYSTEM_FOCUSED;
  if (item.States & asOffscreen) states |= STATE_SYSTEM_OFFSCREEN;
  if (item.States & asHotTracked) states |= STATE_SYSTEM_HOTTRACKED;
  if (item.States & asPressed) states |= STATE_SYSTEM_PRESSED;
  if (item.Role == TAccessibleRole::Link) states |= STATE_SYSTEM_LINKED;
  if (item.Role == TAccessibleRole::ProgressBar) states |= STATE_SYSTEM_READONLY;
  return states;
}

// The default action's name, as the system names a button's and a link's.
std::string ActionOf(TAccessibleRole role) {
  // Empty for every other role; accDoDefaultAction treats that empty name as "no action" and
  // refuses the part.
  switch (role) {
    case TAccessibleRole::PushButton: return LangText(msgPressAction);
    case TAccessibleRole::Link: return LangText(msgJumpAction);
    default: return std::string();
  }
}

void SetEmpty(VARIANT* v) { v->vt = VT_EMPTY; }

void SetLong(VARIANT* v, LONG value) {
  v->vt = VT_I4;
  v->lVal = value;
}

// A text for the caller, who frees it; none for an empty text (S_FALSE).
HRESULT ReturnText(const std::string& text, BSTR* out) {
  // The text is converted to UTF-16 and copied into a BSTR of that exact length; on an empty text
  // out stays null and S_FALSE tells the client there is none.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  const std::wstring wide = Utf8ToWide(text);
  *out = Ole().SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The child id of the focused part; CHILDID_SELF when none is.
LONG FocusedChild(const TAccessibleTree& tree) {
  // The first part flagged as focused wins; child ids are indices plus one, so the part at index 2
  // is reported as id 3.
  for (size_t i = 0; i < tree.Children.size(); ++i) {
    if (tree.Children[i].States & asFocused) return static_cast<LONG>(i) + 1;
  }
  return CHILDID_SELF;
}

}  // namespace

UINT AccessibleActionMessage() {
  // Registered once per process; the same name gives the same id in every window, so a control
  // recognises the action message it posted to itself.
  static const UINT message = RegisterWindowMessageW(L"RfAccessibleAction");
  return message;
}

// ------------------------------------------------------------ the object

class TAccessibleObject final : public IAccessible, public IOleWindow {
 public:
  // The count starts at 1 (see refs_); that reference belongs to the host and is given back in
  // TAccessibleHost::Disconnect.
  TAccessibleObject(TAccessibleSource& source, HWND window) : source_(&source), window_(window) {}
  TAccessibleObject(const TAccessibleObject&) = delete;
  TAccessibleObject& operator=(const TAccessibleObject&) = delete;

  void Disconnect() {
    if (!source_) return;
    // Without this extra reference, CoDisconnectObject could release the last client reference and
    // delete the object while this method still runs.
    AddRef();  // the disconnection may drop the clients' references
    // Cleared first: any call that arrives during the disconnection already sees a disconnected
    // object.
    source_ = nullptr;
    if (standard_) {
      standard_->Release();
      standard_ = nullptr;
    }
    if (Ole().CoDisconnectObject) Ole().CoDisconnectObject(static_cast<IAccessible*>(this), 0);
    Release();
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown and IDispatch are answered with the IAccessible base, so every query for identity
    // returns the same pointer.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
    } else if (iid == __uuidof(IOleWindow)) {
      *out = static_cast<IOleWindow*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = --refs_;
    // The destructor is private, so releasing the last reference here is the only way the object
    // is deleted.
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  // IDispatch: the clients call the interface's own methods.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // No type information: clients reach the IAccessible methods through the vtable, and Invoke is
    // not supported.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!source_) return RPC_E_DISCONNECTED;
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!source_) return RPC_E_DISCONNECTED;
    IAccessible* standard = Standard();
    // The parent window's object comes from the standard object; without one the client is told
    // there is none.
    return standard ? standard->get_accParent(parent) : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (!source_) return RPC_E_DISCONNECTED;
    *count = static_cast<LONG>(source_->AccessibleTree().Children.size());
    return S_OK;
  }

  // The parts are simple elements: they have no object of their own.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const TLookup at = Look(child);
    // A valid id still answers S_FALSE, because parts have no object of their own; an invalid id
    // gives the lookup's error.
    return FAILED(at.Result) ? at.Result : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Each text property shares Text, which does the lookup and the BSTR; only the field taken
    // from the item differs.
    return Text(child, name, [](const TAccessibleItem& item) { return item.Name; });
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return Text(child, value, [](const TAccessibleItem& item) { return item.Value; });
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    return Text(child, description, [](const TAccessibleItem& item) { return item.Description; });
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return Text(child, action, [](const TAccessibleItem& item) { return ActionOf(item.Role); });
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return Text(child, help, [](const TAccessibleItem&) { return std::string(); });
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!role) return E_POINTER;
    // Emptied before the lookup, so a failing call leaves the client's VARIANT as VT_EMPTY.
    SetEmpty(role);
    const TLookup at = Look(child);
    if (FAILED(at.Result)) return at.Result;
    SetLong(role, RoleOf(at.Item().Role));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (!state) return E_POINTER;
    SetEmpty(state);
    const TLookup at = Look(child);
    if (FAILED(at.Result)) return at.Result;
    LONG states = StatesOf(at.Item());
    // The window's own states (hidden, disabled, focused) come from the
    // system's object.
    IAccessible* standard = Standard();
    VARIANT standardState;
    SetEmpty(&standardState);
    // Merged only for the control itself; parts keep their own flags. A failed answer or one that
    // is not VT_I4 is ignored, leaving the control's states alone.
    if (at.Self() && standard && SUCCEEDED(standard->get_accState(child, &standardState)) &&
        standardState.vt == VT_I4) {
      states |= standardState.lVal;
    }
    SetLong(state, states);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = 0;
    const TLookup at = Look(child);
    return FAILED(at.Result) ? at.Result : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    if (!shortcut) return E_POINTER;
    *shortcut = nullptr;
    const TLookup at = Look(child);
    if (FAILED(at.Result)) return at.Result;
    IAccessible* standard = Standard();
    // Only the control itself can have a shortcut, asked of the standard object; parts answer
    // S_FALSE.
    return at.Self() && standard ? standard->get_accKeyboardShortcut(child, shortcut) : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus) return E_POINTER;
    SetEmpty(focus);
    if (!source_) return RPC_E_DISCONNECTED;
    // Without the keyboard focus in this window there is nothing to report. With it, the answer is
    // the focused part's id or CHILDID_SELF.
    if (GetFocus() != window_) return S_FALSE;
    SetLong(focus, FocusedChild(source_->AccessibleTree()));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection) return E_POINTER;
    SetEmpty(selection);
    return source_ ? S_FALSE : RPC_E_DISCONNECTED;  // nothing is selectable
  }

  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    const TLookup at = Look(child);
    if (FAILED(at.Result)) return at.Result;
    IAccessible* standard = Standard();
    // Selection is passed on only for the control itself; parts cannot be selected, so they answer
    // DISP_E_MEMBERNOTFOUND.
    return at.Self() && standard ? standard->accSelect(flags, child) : DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = *top = *width = *height = 0;
    const TLookup at = Look(child);
    if (FAILED(at.Result)) return at.Result;
    const TRect& r = at.Item().Rect;
    // Part rectangles are in client coordinates; for the control itself the whole client rectangle
    // replaces the item's.
    RECT rect{r.Left, r.Top, r.Right, r.Bottom};
    if (at.Self()) GetClientRect(window_, &rect);
    // Both corners are mapped to the screen. Example: a part at (10,5)-(40,20) in a client area
    // whose origin is at screen (100,200) gives left 110, top 205, width 30, height 15.
    MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    *left = rect.left;
    *top = rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    SetEmpty(end);
    const TLookup at = Look(start);
    if (FAILED(at.Result)) return at.Result;
    const LONG count = static_cast<LONG>(at.Tree.Children.size());
    if (at.Self()) {
      // First and last child are answered here: with 3 parts, ids 1 and 3; with none, S_FALSE.
      if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD) {
        if (count == 0) return S_FALSE;
        SetLong(end, direction == NAVDIR_FIRSTCHILD ? 1 : count);
        return S_OK;
      }
      IAccessible* standard = Standard();  // the window's siblings
      // Any other direction from the control itself moves among its siblings, which only the
      // standard object knows.
      return standard ? standard->accNavigate(direction, start, end) : S_FALSE;
    }
    const LONG id = static_cast<LONG>(at.Index) + 1;
    LONG next = 0;
    switch (direction) {
      case NAVDIR_NEXT:
      case NAVDIR_DOWN:
      case NAVDIR_RIGHT: next = id + 1; break;
      case NAVDIR_PREVIOUS:
      case NAVDIR_UP:
      case NAVDIR_LEFT: next = id - 1; break;
      default: return E_INVALIDARG;  // a simple element has no parts
    }
    // Parts form one row in tree order. Example, with 3 parts: NEXT from id 3 gives 4, past the
    // end, so S_FALSE; PREVIOUS from id 2 gives 1.
    if (next < 1 || next > count) return S_FALSE;
    SetLong(end, next);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* found) override {
    if (!found) return E_POINTER;
    SetEmpty(found);
    if (!source_) return RPC_E_DISCONNECTED;
    POINT point{x, y};
    // The client gives screen coordinates; the parts' rectangles are in client coordinates.
    ScreenToClient(window_, &point);
    RECT client;
    GetClientRect(window_, &client);
    // A point outside the client area belongs to no part and not to the control, so nothing is
    // returned.
    if (!PtInRect(&client, point)) return S_FALSE;
    const TAccessibleTree tree = source_->AccessibleTree();
    for (size_t i = 0; i < tree.Children.size(); ++i) {
      const TAccessibleItem& item = tree.Children[i];
      const TRect& r = item.Rect;
      // Offscreen parts are skipped, and among overlapping parts the first in tree order wins; the
      // right and bottom edges are excluded.
      if (!(item.States & asOffscreen) && r.Left <= point.x && point.x < r.Right && r.Top <= point.y &&
          point.y < r.Bottom) {
        SetLong(found, static_cast<LONG>(i) + 1);
        return S_OK;
      }
    }
    // Inside the client area but on no part: the control itself.
    SetLong(found, CHILDID_SELF);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    const TLookup at = Look(child);
    if (FAILED(at.Result)) return at.Result;
    // The control itself has no default action here, and neither has a part whose role has no
    // action name.
    if (at.Self() || ActionOf(at.Item().Role).empty()) return DISP_E_MEMBERNOTFOUND;
    // A disabled button stays disabled: nothing happens, and the caller
    // learns it.
    return source_->AccessibleAction(at.Item().Key) ? S_OK : E_FAIL;
  }

  // Names and values can only be read.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  ~TAccessibleObject() {
    // Releases the standard object if Disconnect has not already released it.
    if (standard_) standard_->Release();
  }

  // What a child id names in the control's tree now: the control itself
  // for CHILDID_SELF, its parts from 1. Result: RPC_E_DISCONNECTED once the
  // window is gone, E_INVALIDARG for an id the control has no part of.
  struct TLookup {
    HRESULT Result = S_OK;
    TAccessibleTree Tree;
    int32_t Index = -1;  // into Tree.Children; -1 for the control itself

    bool Self() const { return Index < 0; }
    const TAccessibleItem& Item() const { return Self() ? Tree.Self : Tree.Children[static_cast<size_t>(Index)]; }
  };

  // Example with 3 parts: id 0 (CHILDID_SELF) gives Index -1, id 3 gives Index 2, and id 4 or -2
  // gives E_INVALIDARG. A VARIANT that is not one of the three integer types is treated as id -1,
  // so it is invalid too.
  TLookup Look(const VARIANT& child) const {
    TLookup at;
    if (!source_) {
      at.Result = RPC_E_DISCONNECTED;
      return at;
    }
    at.Tree = source_->AccessibleTree();
    LONG id = -1;
    switch (child.vt) {
      case VT_I4: id = child.lVal; break;
      case VT_INT: id = child.intVal; break;
      case VT_I2: id = child.iVal; break;
      default: break;
    }
    // Index is computed even for an invalid id, so callers must check Result before calling Item.
    if (id < 0 || static_cast<size_t>(id) > at.Tree.Children.size()) at.Result = E_INVALIDARG;
    at.Index = static_cast<int32_t>(id) - 1;  // CHILDID_SELF (0): -1
    return at;
  }

  template <typename Get>
  HRESULT Text(const VARIANT& child, BSTR* out, Get get) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const TLookup at = Look(child);
    return FAILED(at.Result) ? at.Result : ReturnText(get(at.Item()), out);
  }

  // The system's object for the window, for what the control does not say.
  IAccessible* Standard() {
    // Made at the first need and kept. A failed creation leaves standard_ null, so the next call
    // tries again. After Disconnect it is never made again.
    if (!standard_ && source_) {
      void* object = nullptr;
      if (SUCCEEDED(Ole().CreateStdAccessibleObject(window_, OBJID_CLIENT, __uuidof(IAccessible), &object))) {
        standard_ = static_cast<IAccessible*>(object);
      }
    }
    return standard_;
  }

  LONG refs_ = 1;
  TAccessibleSource* source_;
  HWND window_;
  IAccessible* standard_ = nullptr;
};

// ------------------------------------------------------------ the host

bool TAccessibleHost::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The object is disconnected, and the method still returns false, so the control's own
  // WM_DESTROY handling goes on.
  if (message == WM_DESTROY) Disconnect();
  if (message != WM_GETOBJECT) return false;
  // The identifier is a 32-bit value: compared as such, a sign extension of
  // lParam does not get in the way.
  if (static_cast<DWORD>(lParam) != static_cast<DWORD>(OBJID_CLIENT) || !window) return false;
  if (!ComReady()) return false;
  // Made once and reused by later requests until Disconnect.
  if (!object_) object_ = new TAccessibleObject(source_, window);
  const LRESULT answer = Ole().LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(object_));
  // A negative result is a failure HRESULT; returning false lets DefWindowProc answer with the
  // standard object instead.
  if (answer < 0) return false;  // an HRESULT: the system's object answers instead
  result = answer;
  return true;
}

void TAccessibleHost::FocusMoved(HWND window) {
  // Announced only while window really has the focus; the child id is the focused part's, or
  // CHILDID_SELF when no part is flagged.
  if (!window || GetFocus() != window) return;
  NotifyWinEvent(EVENT_OBJECT_FOCUS, window, OBJID_CLIENT, FocusedChild(source_.AccessibleTree()));
}

void TAccessibleHost::Disconnect() {
  if (!object_) return;
  object_->Disconnect();
  // Gives back the host's own reference from the object's creation; clients that still hold the
  // object keep it alive, disconnected.
  object_->Release();
  object_ = nullptr;
}

}  // namespace rf
