// A scripted PC/SC library for the tests: a shared library that exports
// pcsc-lite's entry points and answers them from a script the test sets up
// (readers, replies per escape, control code, attribute and APDU, forced
// failures, a stopped or restarted service) and records every call.
//
// The test executable links this library and the binding loads the same file
// by path, so both see one State.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakepcsc {

using Bytes = std::vector<uint8_t>;

// pcsc-lite's numbers as the fake uses them.
inline constexpr uint32_t kEscapeCode = 0x42000001;          // pcsc-lite SCARD_CTL_CODE(1)
inline constexpr uint32_t kNoReadersAvailable = 0x8010002E;
inline constexpr uint32_t kInsufficientBuffer = 0x80100008;
inline constexpr uint32_t kUnknownReader = 0x80100009;
inline constexpr uint32_t kNotTransacted = 0x80100016;
inline constexpr uint32_t kReaderUnavailable = 0x80100017;
inline constexpr uint32_t kProtoMismatch = 0x8010000F;
inline constexpr uint32_t kNoService = 0x8010001D;
inline constexpr uint32_t kInvalidHandle = 0x80100003;

// A reply: the status of the call and, on success, the bytes returned.
struct Reply {
  uint32_t status = 0;
  Bytes data;
};

// One reader as the fake service offers it.
struct Reader {
  std::string name;
  uint32_t connectStatus = 0;        // SCardConnect's result
  unsigned long sharedProtocol = 2;  // reported by a shared connection (T=1)
  unsigned long directProtocol = 0;  // reported by a direct connection (undefined)
  bool cardPresent = false;
  std::map<std::pair<uint32_t, Bytes>, Reply> controls;  // (pcsc-lite code, input) -> reply
  std::map<uint32_t, Reply> attributes;
  std::map<Bytes, Reply> apdus;  // replies include SW1 SW2

  Reader& Escape(const Bytes& command, Reply reply);
  Reader& Control(uint32_t code, const Bytes& input, Reply reply);
  Reader& Attribute(uint32_t id, Reply reply);
  // The text with its terminating zero, as drivers return it.
  Reader& TextAttribute(uint32_t id, const std::string& text);
  // A little-endian integer of the given width (pcsc-lite drivers use unsigned long).
  Reader& DwordAttribute(uint32_t id, uint32_t value, size_t width = sizeof(unsigned long));
  Reader& Apdu(const Bytes& command, Reply reply);
};

struct ConnectCall {
  std::string reader;
  unsigned long context, share, preferred;
};
struct ControlCall {
  std::string reader;
  uint32_t code;
  Bytes input;
  size_t capacity;
};
struct TransmitCall {
  std::string reader;
  unsigned long protocol, pciLength;
  bool recvPci;
  Bytes command;
  size_t capacity;
};
struct AttribCall {
  std::string reader;
  uint32_t id;
  size_t capacity;
};
struct StatusChangeCall {
  std::string reader;
  long context;
  unsigned long timeout, currentState, count;
};

struct State {
  // The readers the service lists, in listing order. Names may repeat.
  std::vector<Reader> readers;
  bool serviceRunning = true;
  // Results forced on the next calls of an entry point ("SCardListReaders"),
  // one per call; 0 lets that call behave normally.
  std::map<std::string, std::deque<uint32_t>> forced;

  // What was called.
  std::vector<unsigned long> establishScopes;
  std::vector<long> releasedContexts;
  std::vector<long> cancelledContexts;
  int listCalls = 0;
  std::vector<ConnectCall> connects;
  std::vector<unsigned long> dispositions;
  std::vector<ControlCall> controls;
  std::vector<TransmitCall> transmits;
  std::vector<AttribCall> attribs;
  std::vector<StatusChangeCall> statusChanges;

  // Book-keeping of live contexts and card handles.
  struct Handle {
    std::string reader;
    int generation;
    unsigned long protocol;
  };
  int generation = 1;
  long nextId = 0x1000;
  std::map<long, int> contexts;  // context -> service generation
  std::map<long, Handle> handles;

  Reader& Add(const std::string& name);
  Reader* Find(const std::string& name);
  void Remove(const std::string& name);
  // Calls recorded for one reader.
  int ConnectCount(const std::string& reader) const;
  std::vector<Bytes> EscapesTo(const std::string& reader) const;
  int ControlCount(const std::string& reader, uint32_t code) const;
};

State& Fake();
// A running service with no readers and empty records.
void Reset();
// pcscd stops and starts again: contexts and handles issued so far are stale.
void RestartService();
void StopService();
void StartService();

}  // namespace fakepcsc
