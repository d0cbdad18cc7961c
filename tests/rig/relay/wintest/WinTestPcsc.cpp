// wintest-pcsc: a small Windows PC/SC client for the rig's Wine tests. It
// loads winscard.dll as the product does (LoadLibraryExA with
// LOAD_LIBRARY_SEARCH_SYSTEM32, entry points by name) and prints what the
// readers answer, one result per line.
//
//   wintest-pcsc [survey]       list the readers; identify each one in normal
//                               mode (direct connection, escape 12 01, the four
//                               attributes), ask each DFU-mode one for its boot
//                               loader version (shared, E0 FE 00 00 00)
//   wintest-pcsc list           the reader names
//   wintest-pcsc wait present|absent TEXT MS
//                               wait until a reader whose name holds TEXT is
//                               there (or gone)
//   wintest-pcsc run FILE       run a command file (see RunCommand)
//   wintest-pcsc selftest       Windows buffer rules, handles and cancel,
//                               checked against whatever readers there are
//
// Exit code: 0 when every call and expectation held, 1 otherwise, 2 for a
// usage error, 3 when winscard.dll or one of its entry points is missing.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winscard.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
// Defined only when the headers in use lack this flag, so the LoadLibraryExA call in Load still
// builds; it restricts the search for winscard.dll to the system directory.
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// ---- the binding, as the product looks it up ---------------------------------

struct Api {
  // Load fills each pointer from winscard.dll by its exported name. Every PC/SC call in this file
  // goes through these pointers, so none may be made before Load has returned true.
  LONG(WINAPI* BeginTransaction)(SCARDHANDLE);
  LONG(WINAPI* Cancel)(SCARDCONTEXT);
  LONG(WINAPI* ConnectA)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
  LONG(WINAPI* Control)(SCARDHANDLE, DWORD, LPCVOID, DWORD, LPVOID, DWORD, LPDWORD);
  LONG(WINAPI* Disconnect)(SCARDHANDLE, DWORD);
  LONG(WINAPI* EndTransaction)(SCARDHANDLE, DWORD);
  LONG(WINAPI* EstablishContext)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
  LONG(WINAPI* FreeMemory)(SCARDCONTEXT, LPCVOID);
  LONG(WINAPI* GetAttrib)(SCARDHANDLE, DWORD, LPBYTE, LPDWORD);
  LONG(WINAPI* GetProviderIdA)(SCARDCONTEXT, LPCSTR, LPGUID);
  LONG(WINAPI* GetStatusChangeA)(SCARDCONTEXT, DWORD, LPSCARD_READERSTATEA, DWORD);
  LONG(WINAPI* ListReadersA)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
  LONG(WINAPI* ListCardsA)(SCARDCONTEXT, LPCBYTE, LPCGUID, DWORD, LPSTR, LPDWORD);
  LONG(WINAPI* ListInterfacesA)(SCARDCONTEXT, LPCSTR, LPGUID, LPDWORD);
  LONG(WINAPI* ListReaderGroupsA)(SCARDCONTEXT, LPSTR, LPDWORD);
  LONG(WINAPI* LocateCardsA)(SCARDCONTEXT, LPCSTR, LPSCARD_READERSTATEA, DWORD);
  LONG(WINAPI* Reconnect)(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD);
  LONG(WINAPI* ReleaseContext)(SCARDCONTEXT);
  LONG(WINAPI* Transmit)(SCARDHANDLE, LPCSCARD_IO_REQUEST, LPCBYTE, DWORD, LPSCARD_IO_REQUEST, LPBYTE, LPDWORD);
  LONG(WINAPI* SetAttrib)(SCARDHANDLE, DWORD, LPCBYTE, DWORD);
  LONG(WINAPI* StatusA)(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
  // Beyond the product's 21: the wide variant, to compare.
  LONG(WINAPI* ListReadersW)(SCARDCONTEXT, LPCWSTR, LPWSTR, LPDWORD);
};

// The one shared binding, filled once by Load and read by all helpers and commands below.
Api api;

// Converts through void* because GetProcAddress returns a generic function pointer; the slot's own
// type gives the signature used at each call.
template <class F>
bool Bind(HMODULE lib, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  // A missing export is reported by name here, so the log shows exactly which entry points the
  // library lacks.
  if (!*slot) std::printf("missing entry point %s\n", name);
  return *slot != nullptr;
}

bool Load() {
  // Loaded only from the system directory, so the copy found is the platform's winscard.dll and
  // not one next to the executable.
  HMODULE lib = LoadLibraryExA("winscard.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) {
    std::printf("winscard.dll not loaded (error %lu)\n", GetLastError());
    return false;
  }
  char path[MAX_PATH] = {};
  // The printed path shows which winscard.dll was actually mapped into the process.
  GetModuleFileNameA(lib, path, MAX_PATH);
  std::printf("winscard: %s\n", path);
  bool ok = true;
  // Accumulating with &= instead of returning early binds and reports every entry point, so one
  // run lists all missing names before main exits with code 3.
  ok &= Bind(lib, "SCardBeginTransaction", &api.BeginTransaction);
  ok &= Bind(lib, "SCardCancel", &api.Cancel);
  ok &= Bind(lib, "SCardConnectA", &api.ConnectA);
  ok &= Bind(lib, "SCardControl", &api.Control);
  ok &= Bind(lib, "SCardDisconnect", &api.Disconnect);
  ok &= Bind(lib, "SCardEndTransaction", &api.EndTransaction);
  ok &= Bind(lib, "SCardEstablishContext", &api.EstablishContext);
  ok &= Bind(lib, "SCardFreeMemory", &api.FreeMemory);
  ok &= Bind(lib, "SCardGetAttrib", &api.GetAttrib);
  ok &= Bind(lib, "SCardGetProviderIdA", &api.GetProviderIdA);
  ok &= Bind(lib, "SCardGetStatusChangeA", &api.GetStatusChangeA);
  ok &= Bind(lib, "SCardListReadersA", &api.ListReadersA);
  ok &= Bind(lib, "SCardListCardsA", &api.ListCardsA);
  ok &= Bind(lib, "SCardListInterfacesA", &api.ListInterfacesA);
  ok &= Bind(lib, "SCardListReaderGroupsA", &api.ListReaderGroupsA);
  ok &= Bind(lib, "SCardLocateCardsA", &api.LocateCardsA);
  ok &= Bind(lib, "SCardReconnect", &api.Reconnect);
  ok &= Bind(lib, "SCardReleaseContext", &api.ReleaseContext);
  ok &= Bind(lib, "SCardTransmit", &api.Transmit);
  ok &= Bind(lib, "SCardSetAttrib", &api.SetAttrib);
  ok &= Bind(lib, "SCardStatusA", &api.StatusA);
  ok &= Bind(lib, "SCardListReadersW", &api.ListReadersW);
  return ok;
}

// ---- output and checks ------------------------------------------------------

int failures = 0;

// Every failed call or expectation passes through here: the line starts with "FAIL " for scripts
// to match, and the shared failures count decides the exit code of survey, run and selftest.
void Fail(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::printf("FAIL ");
  std::vprintf(fmt, args);
  std::printf("\n");
  va_end(args);
  ++failures;
}

// Prints "ok WHAT" or counts a failure, so selftest output has one line per check either way.
void Check(bool ok, const char* what) {
  if (ok)
    std::printf("ok %s\n", what);
  else
    Fail("%s", what);
}

// Upper-case pairs with no separator: bytes 12 AB become "12AB", and no bytes give an empty
// string.
std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Whitespace is dropped first, then pairs are read: "12 ab" gives 12 AB, "123" fails for its odd
// length, "1G" fails because strtoul stops at G. An empty text succeeds with no bytes, which
// RunCommand relies on for "-" data and for a missing expect prefix.
bool ParseHex(const std::string& text, Bytes* out) {
  out->clear();
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end) return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

// Fails on empty text or trailing junk: "264" gives 264, "26x" fails. base picks decimal for
// milliseconds and capacities, hex for control codes and attribute ids.
bool ParseNumber(const std::string& text, unsigned long* v, int base) {
  char* end = nullptr;
  *v = std::strtoul(text.c_str(), &end, base);
  return !text.empty() && !*end;
}

// Stops at the first NUL, since attribute strings come back NUL-terminated; other bytes outside
// printable ASCII show as dots.
std::string Printable(const Bytes& b) {
  std::string s;
  for (unsigned char c : b) {
    if (!c) break;
    s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  return s;
}

// ---- PC/SC helpers ------------------------------------------------------------

SCARDCONTEXT context = 0;

// Tries the system scope first and falls back to the user scope; the handle lands in the shared
// context used by every helper below.
bool Establish() {
  LONG rv = api.EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) rv = api.EstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
  std::printf("establish: %08lX\n", static_cast<unsigned long>(rv));
  return rv == SCARD_S_SUCCESS;
}

// The reader names, as the product reads them: length first, then the list.
// A context of a stopped service (Windows stops it when the last reader goes)
// is released and a new one made, as a Windows program must.
LONG ListReaders(std::vector<std::string>* names) {
  // A failing call returns with names left empty.
  names->clear();
  DWORD len = 0;
  LONG rv = api.ListReadersA(context, nullptr, nullptr, &len);
  // On a stopped service the old context is useless, so it is released and replaced before
  // retrying the length query once; a second failure is returned as is.
  if (rv == static_cast<LONG>(SCARD_E_SERVICE_STOPPED)) {
    api.ReleaseContext(context);
    context = 0;
    std::printf("service stopped: ");
    Establish();
    rv = api.ListReadersA(context, nullptr, nullptr, &len);
  }
  if (rv != SCARD_S_SUCCESS) return rv;
  // The buffer is larger than the reported length, but len still passes only that length as the
  // capacity.
  std::string buf(len * 2 + 2, '\0');
  rv = api.ListReadersA(context, nullptr, buf.data(), &len);
  if (rv != SCARD_S_SUCCESS) return rv;
  // The list is NUL-separated and ends with an empty name: "A\0BC\0\0" gives "A" and "BC". The
  // loop also stops at len, so it never reads past what the call reported.
  for (size_t i = 0; i < len && buf[i];) {
    const std::string name(buf.c_str() + i);
    names->push_back(name);
    i += name.size() + 1;
  }
  return rv;
}

// A reader counts as DFU-mode only when its name holds both "DLA7 " and "DFU ", trailing spaces
// included.
bool IsDfu(const std::string& name) {
  return name.find("DLA7 ") != std::string::npos && name.find("DFU ") != std::string::npos;
}

// The first reader whose name holds `text`.
bool FindReader(const std::string& text, std::string* name) {
  std::vector<std::string> names;
  // A failed listing leaves names empty, so it shows up as no reader found.
  ListReaders(&names);
  for (const auto& n : names)
    if (n.find(text) != std::string::npos) {
      *name = n;
      return true;
    }
  return false;
}

// open records whether card holds a live handle, so Disconnect can be called on any Connection,
// used or not.
struct Connection {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  bool open = false;
};

LONG Connect(const std::string& reader, bool direct, Connection* c) {
  const DWORD share = direct ? SCARD_SHARE_DIRECT : SCARD_SHARE_SHARED;
  // A direct connection asks for no protocol, so it works without a card; a shared one accepts T=0
  // or T=1 and the chosen one is kept in protocol for Transmit.
  const DWORD protocols = direct ? 0 : (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  const LONG rv = api.ConnectA(context, reader.c_str(), share, protocols, &c->card, &c->protocol);
  c->open = rv == SCARD_S_SUCCESS;
  std::printf("connect %s \"%s\": %08lX protocol %08lX\n", direct ? "direct" : "shared", reader.c_str(),
              static_cast<unsigned long>(rv), c->open ? static_cast<unsigned long>(c->protocol) : 0ul);
  return rv;
}

LONG Disconnect(Connection* c, DWORD disposition) {
  // A closed connection counts as success, which lets Run and Identify disconnect unconditionally.
  if (!c->open) return SCARD_S_SUCCESS;
  const LONG rv = api.Disconnect(c->card, disposition);
  c->open = false;
  std::printf("disconnect: %08lX\n", static_cast<unsigned long>(rv));
  return rv;
}

LONG Control(const Connection& c, DWORD code, const Bytes& in, DWORD capacity, Bytes* out) {
  // The output buffer is sized to capacity up front and cut to the bytes returned, or emptied on
  // failure, so callers must check its size before indexing.
  out->assign(capacity, 0);
  DWORD returned = 0;
  const LONG rv = api.Control(c.card, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                              out->data(), capacity, &returned);
  out->resize(rv == SCARD_S_SUCCESS ? returned : 0);
  std::printf("control %08lX %s: %08lX -> %s\n", static_cast<unsigned long>(code), Hex(in).c_str(),
              static_cast<unsigned long>(rv), Hex(*out).c_str());
  return rv;
}

LONG Transmit(const Connection& c, const Bytes& apdu, Bytes* reply) {
  // The send header carries the protocol chosen at connect time.
  const SCARD_IO_REQUEST pci = {c.protocol, sizeof(SCARD_IO_REQUEST)};
  // A fixed 264-byte reply buffer; len tells the call how much room there is and comes back as the
  // reply length.
  reply->assign(264, 0);
  DWORD len = 264;
  const LONG rv = api.Transmit(c.card, &pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, reply->data(), &len);
  reply->resize(rv == SCARD_S_SUCCESS ? len : 0);
  // Long commands (pages) are shown by their header only.
  const std::string shown = apdu.size() > 16 ? Hex(apdu.data(), 5) + "+" + std::to_string(apdu.size() - 5) : Hex(apdu);
  std::printf("apdu %s: %08lX -> %s\n", shown.c_str(), static_cast<unsigned long>(rv), Hex(*reply).c_str());
  return rv;
}

LONG Attribute(const Connection& c, DWORD id, const char* label, Bytes* value) {
  // A 256-byte buffer; on failure the value comes back empty, so Printable then shows an empty
  // string.
  value->assign(256, 0);
  DWORD len = 256;
  const LONG rv = api.GetAttrib(c.card, id, value->data(), &len);
  value->resize(rv == SCARD_S_SUCCESS ? len : 0);
  std::printf("attr %08lX %s: %08lX -> %s \"%s\"\n", static_cast<unsigned long>(id), label,
              static_cast<unsigned long>(rv), Hex(*value).c_str(), Printable(*value).c_str());
  return rv;
}

// SCARD_CTL_CODE(3500) is (0x31 << 16) | (3500 << 2) = 0x310000 | 0x36B0 = 0x003136B0.
constexpr DWORD kEscape = 0x003136B0;  // SCARD_CTL_CODE(3500)
// Reader attribute ids queried by Identify: vendor name, interface device version, interface
// device serial, and the ANSI friendly name.
constexpr DWORD kVendorName = 0x00010100, kIfdVersion = 0x00010102, kIfdSerial = 0x00010103,
                kFriendlyName = 0x7FFF0003;

// ---- commands -----------------------------------------------------------------

int List() {
  std::vector<std::string> names;
  const LONG rv = ListReaders(&names);
  std::printf("list: %08lX %zu reader(s)\n", static_cast<unsigned long>(rv), names.size());
  for (const auto& n : names) std::printf("reader \"%s\"\n", n.c_str());
  // No readers at all counts as success; any other error gives 1.
  return rv == SCARD_S_SUCCESS || rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE) ? 0 : 1;
}

void Identify(const std::string& name) {
  Connection c;
  if (IsDfu(name)) {
    // A failed connect counts one failure and skips the rest; void() lets the increment stand as
    // the return of a void function.
    if (Connect(name, false, &c) != SCARD_S_SUCCESS) return void(++failures);
    Bytes reply;
    // This APDU needs a shared connection, unlike the escape on normal readers.
    if (Transmit(c, {0xE0, 0xFE, 0x00, 0x00, 0x00}, &reply) != SCARD_S_SUCCESS) ++failures;
    // The version is printed only for a 19-byte reply ending in status 90 00; any other reply is
    // logged by Transmit but reports no version.
    if (reply.size() == 19 && reply[17] == 0x90 && reply[18] == 0x00)
      std::printf("bootloader %u.%u\n", reply[1], reply[2]);
    Disconnect(&c, SCARD_LEAVE_CARD);
    return;
  }
  if (Connect(name, true, &c) != SCARD_S_SUCCESS) return void(++failures);
  Bytes reply;
  // The first four reply bytes are two little-endian values: 34 12 78 56 prints product 1234
  // vendor 5678.
  if (Control(c, kEscape, {0x12, 0x01}, 264, &reply) == SCARD_S_SUCCESS && reply.size() >= 4)
    std::printf("ids product %02X%02X vendor %02X%02X\n", reply[1], reply[0], reply[3], reply[2]);
  Bytes value;
  // One buffer is reused for all four attributes, since Attribute prints each value as it comes
  // and nothing keeps it.
  Attribute(c, kVendorName, "vendor-name", &value);
  Attribute(c, kIfdVersion, "ifd-version", &value);
  Attribute(c, kIfdSerial, "ifd-serial", &value);
  Attribute(c, kFriendlyName, "friendly-name", &value);
  Disconnect(&c, SCARD_LEAVE_CARD);
}

int Survey() {
  std::vector<std::string> names;
  const LONG rv = ListReaders(&names);
  std::printf("list: %08lX %zu reader(s)\n", static_cast<unsigned long>(rv), names.size());
  for (const auto& n : names) {
    // Each reader is printed before its identification lines, so the output groups them.
    std::printf("reader \"%s\"%s\n", n.c_str(), IsDfu(n) ? " dfu" : "");
    Identify(n);
  }
  // failures also counts failures of the listing helpers' calls made in Identify, so any one of
  // them gives exit code 1.
  return failures ? 1 : 0;
}

bool Wait(bool present, const std::string& text, unsigned long ms) {
  // The deadline is fixed once; the reader list is then polled every 100 ms. Even a zero timeout
  // checks once before giving up.
  const ULONGLONG end = GetTickCount64() + ms;
  std::string name;
  for (;;) {
    const bool found = FindReader(text, &name);
    // The same comparison covers both directions: waiting for absent succeeds when no reader name
    // holds the text.
    if (found == present) {
      std::printf("wait %s \"%s\": ok%s%s\n", present ? "present" : "absent", text.c_str(), found ? " " : "",
                  found ? name.c_str() : "");
      return true;
    }
    if (GetTickCount64() >= end) break;
    Sleep(100);
  }
  Fail("wait %s \"%s\": timed out after %lu ms", present ? "present" : "absent", text.c_str(), ms);
  return false;
}

// One line of a command file:
//   wait present|absent TEXT MS
//   connect direct|shared TEXT          (the first reader whose name holds TEXT)
//   disconnect leave|reset|unpower
//   control CODE HEX [CAPACITY] [expect PREFIX|fail]   CODE in hex; the reply must start with PREFIX
//   apdu HEX [expect SW]                               the status word, 4 hex digits
//   attr ID                                            attribute id in hex
//   identify TEXT
//   # comment
bool RunCommand(const std::string& line, Connection* c) {
  // Returning false means the line itself could not be run (unknown verb, wrong argument count,
  // bad number or hex, missing reader), which stops Run; a failed expectation is counted with Fail
  // and returns true so the file goes on.
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb.empty() || verb[0] == '#') return true;
  std::vector<std::string> args;
  for (std::string a; in >> a;) args.push_back(a);
  // "expect X" at the end of a line
  std::string expect;
  bool expectFailure = false;
  // Only the last two words are taken as "expect X", then removed, so the argument counts checked
  // below exclude them.
  if (args.size() >= 2 && args[args.size() - 2] == "expect") {
    expect = args.back();
    expectFailure = expect == "fail";
    args.resize(args.size() - 2);
  }

  if (verb == "wait" && args.size() == 3) {
    unsigned long ms;
    if (!ParseNumber(args[2], &ms, 10)) return false;
    // Any first word other than "present" means waiting for absent.
    return Wait(args[0] == "present", args[1], ms);
  }
  if (verb == "connect" && args.size() == 2) {
    std::string name;
    if (!FindReader(args[1], &name)) {
      Fail("connect: no reader holds \"%s\"", args[1].c_str());
      return false;
    }
    const LONG rv = Connect(name, args[0] == "direct", c);
    // Fails when the outcome differs from what was expected: success under "expect fail", or
    // failure without it.
    if ((rv == SCARD_S_SUCCESS) == expectFailure) Fail("connect %s", expectFailure ? "should fail" : "failed");
    return true;
  }
  if (verb == "disconnect" && args.size() == 1) {
    // Words other than "unpower" and "reset" fall back to leaving the card as it is.
    const DWORD d = args[0] == "unpower" ? SCARD_UNPOWER_CARD : args[0] == "reset" ? SCARD_RESET_CARD : SCARD_LEAVE_CARD;
    return Disconnect(c, d) == SCARD_S_SUCCESS;
  }
  if (verb == "control" && (args.size() == 2 || args.size() == 3)) {
    unsigned long code, capacity = 264;
    Bytes data, reply, prefix;
    // "-" stands for no input data. Without "expect", the prefix parses as empty and any
    // successful reply matches; the capacity defaults to 264 bytes.
    if (!ParseNumber(args[0], &code, 16) || !ParseHex(args[1] == "-" ? "" : args[1], &data) ||
        (args.size() == 3 && !ParseNumber(args[2], &capacity, 10)) || (!expectFailure && !ParseHex(expect, &prefix)))
      return false;
    const LONG rv = Control(*c, code, data, capacity, &reply);
    if (expectFailure) {
      if (rv == SCARD_S_SUCCESS) Fail("control %08lX should fail", code);
    } else if (rv != SCARD_S_SUCCESS || reply.size() < prefix.size() ||
               !std::equal(prefix.begin(), prefix.end(), reply.begin())) {
      Fail("control %08lX: expected %s", code, expect.empty() ? "success" : expect.c_str());
    }
    return true;
  }
  if (verb == "apdu" && args.size() == 1) {
    Bytes apdu, reply;
    if (!ParseHex(args[0], &apdu)) return false;
    const LONG rv = Transmit(*c, apdu, &reply);
    if (rv != SCARD_S_SUCCESS) {
      Fail("apdu failed");
    } else if (!expect.empty()) {
      // The status word is the last two reply bytes in hex, compared without regard to case, so
      // "expect 9000" and "expect 6a82" both work; a reply shorter than two bytes reads as 0000.
      const std::string sw = reply.size() >= 2 ? Hex(reply.data() + reply.size() - 2, 2) : "0000";
      if (_stricmp(sw.c_str(), expect.c_str()) != 0) Fail("apdu: SW %s, expected %s", sw.c_str(), expect.c_str());
    }
    return true;
  }
  if (verb == "attr" && args.size() == 1) {
    unsigned long id;
    Bytes value;
    if (!ParseNumber(args[0], &id, 16)) return false;
    const LONG rv = Attribute(*c, id, "", &value);
    // Like connect, the attribute check fails when success and "expect fail" agree.
    if ((rv == SCARD_S_SUCCESS) == expectFailure) Fail("attr %08lX", id);
    return true;
  }
  if (verb == "identify" && args.size() == 1) {
    std::string name;
    if (!FindReader(args[0], &name)) {
      Fail("identify: no reader holds \"%s\"", args[0].c_str());
      return false;
    }
    // Identify opens and closes its own connection, so the connection held by the command file
    // stays untouched.
    Identify(name);
    return true;
  }
  return false;
}

int Run(const char* file) {
  std::ifstream in(file);
  if (!in) {
    std::printf("cannot read %s\n", file);
    return 2;
  }
  // One connection is shared by all lines of the file: connect sets it, later control, apdu and
  // attr lines use it.
  Connection c;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Strips a carriage return so files with Windows line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!RunCommand(line, &c)) {
      Fail("%s:%d: %s", file, number, line.c_str());
      break;
    }
  }
  // Closes whatever connection the file left open, whether it ended normally or stopped at a bad
  // line.
  Disconnect(&c, SCARD_LEAVE_CARD);
  std::printf("run: %d failure(s)\n", failures);
  return failures ? 1 : 0;
}

// Windows' buffer rules and handle checks through the stand-in, and a cancel
// from a second thread.
int SelfTest() {
  std::vector<std::string> names;
  const LONG listed = ListReaders(&names);
  Check(listed == SCARD_S_SUCCESS || listed == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE),
        "list readers answers");

  if (listed == SCARD_S_SUCCESS) {
    DWORD need = 0;
    // Even one name of one character needs three: the character, its NUL and the list's final NUL.
    Check(api.ListReadersA(context, nullptr, nullptr, &need) == SCARD_S_SUCCESS && need >= 3, "length query");
    std::string small(1, '\0');
    DWORD len = 1;
    // A one-character buffer must be refused, with len set to the full length needed, the same as
    // the plain length query.
    Check(api.ListReadersA(context, nullptr, small.data(), &len) == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER) &&
              len == need,
          "short buffer: insufficient buffer and the length needed");
    LPSTR alloc = nullptr;
    len = SCARD_AUTOALLOCATE;
    // With SCARD_AUTOALLOCATE the buffer argument is the address of a pointer that receives a
    // block allocated by the library; strcmp stops at the first NUL, so only the first name is
    // compared.
    Check(api.ListReadersA(context, nullptr, reinterpret_cast<LPSTR>(&alloc), &len) == SCARD_S_SUCCESS && alloc &&
              len == need && std::strcmp(alloc, names[0].c_str()) == 0,
          "SCARD_AUTOALLOCATE");
    // A block from SCARD_AUTOALLOCATE must go back through FreeMemory with the same context.
    Check(api.FreeMemory(context, alloc) == SCARD_S_SUCCESS, "free memory");
    // The wide list is expected to need as many characters as the ANSI one, so need wide
    // characters are given.
    std::wstring wide(need, L'\0');
    len = need;
    Check(api.ListReadersW(context, nullptr, wide.data(), &len) == SCARD_S_SUCCESS && len == need &&
              wide[0] == static_cast<wchar_t>(names[0][0]),
          "wide list");
    // A zero context is accepted for listing readers and must report the same length.
    Check(api.ListReadersA(0, nullptr, nullptr, &len) == SCARD_S_SUCCESS && len == need, "list without context");
  }

  SCARDHANDLE card = 0;
  DWORD proto = 0;
  Check(api.ConnectA(context, "no such reader", SCARD_SHARE_DIRECT, 0, &card, &proto) ==
            static_cast<LONG>(SCARD_E_UNKNOWN_READER),
        "unknown reader");
  // A made-up handle value must be refused as invalid, not acted on.
  Check(api.Disconnect(0x12345, SCARD_LEAVE_CARD) == static_cast<LONG>(SCARD_E_INVALID_HANDLE), "invalid card handle");
  Check(api.Control(0x12345, kEscape, nullptr, 0, nullptr, 0, &proto) == static_cast<LONG>(SCARD_E_INVALID_HANDLE),
        "control on an invalid handle");

  // A wait for a reader change, cancelled from another thread.
  SCARD_READERSTATEA state{};
  state.szReader = "\\\\?PnP?\\Notification";
  // Watches the Plug and Play name with the current reader count in the high 16 bits of the state,
  // e.g. 0x00020000 for two readers, so the wait only ends on a change or a cancel.
  state.dwCurrentState = static_cast<DWORD>(names.size()) << 16;
  LONG waited = 0;
  // The thread captures by reference; waited is read only after join.
  std::thread waiter([&] { waited = api.GetStatusChangeA(context, INFINITE, &state, 1); });
  // Gives the other thread time to block in the wait before the cancel is sent.
  Sleep(300);
  const LONG cancelled = api.Cancel(context);
  waiter.join();
  Check(cancelled == SCARD_S_SUCCESS && waited == static_cast<LONG>(SCARD_E_CANCELLED),
        "cancel ends a wait of another thread");

  SCARDCONTEXT second = 0;
  // The second context must be distinct from the one in use, so releasing it leaves the main
  // context valid.
  Check(api.EstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &second) == SCARD_S_SUCCESS && second != 0 &&
            second != context,
        "second context");
  Check(api.ReleaseContext(second) == SCARD_S_SUCCESS, "release");
  // Releasing the same context twice must fail with an invalid handle.
  Check(api.ReleaseContext(second) == static_cast<LONG>(SCARD_E_INVALID_HANDLE), "released context is invalid");

  std::printf("selftest: %d failure(s)\n", failures);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Plain "\n" line ends and no buffering: the output is read line by line
  // by scripts on the Unix side, also when the program crashes.
  _setmode(_fileno(stdout), _O_BINARY);
  // The mode switch stops CR LF translation; no buffering means each line is out before anything
  // that follows.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // With no argument the command is survey.
  const std::string command = argc > 1 ? argv[1] : "survey";
  // Exit code 3 when the library or any entry point is missing.
  if (!Load()) return 3;
  // A missing context gives exit code 1 before any command runs.
  if (!Establish()) return 1;
  int rc = 2;
  // "survey" with extra arguments falls through to the usage line and exit code 2.
  if (command == "survey" && argc == 2)
    rc = Survey();
  else if (argc == 1)
    rc = Survey();
  else if (command == "list" && argc == 2)
    rc = List();
  else if (command == "wait" && argc == 5) {
    unsigned long ms;
    // A bad millisecond count is a usage error (2); a timeout gives 1.
    rc = ParseNumber(argv[4], &ms, 10) ? (Wait(std::string(argv[2]) == "present", argv[3], ms) ? 0 : 1) : 2;
  } else if (command == "run" && argc == 3)
    rc = Run(argv[2]);
  else if (command == "selftest" && argc == 2)
    rc = SelfTest();
  else
    std::printf("usage: wintest-pcsc [survey | list | wait present|absent TEXT MS | run FILE | selftest]\n");
  // Releases whatever context is current, including one that ListReaders replaced after a stopped
  // service.
  api.ReleaseContext(context);
  return rc;
}
