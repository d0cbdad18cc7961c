// A reader for the parts of a Windows executable (PE/COFF) that the
// deliverable's checks look at: the headers, the sections, the data
// directories, the resource tree and version resources. Read-only, bounds
// checked; a malformed file gives false with a reason, never a crash.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rf::deliverable {

struct TPeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
};

struct TPeDirectory {
  uint32_t Address = 0;  // an RVA; for the security directory (4) a file offset
  uint32_t Size = 0;
};

// Resource types used here.
inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtRcData = 10;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kRtVersion = 16;
inline constexpr uint16_t kRtManifest = 24;

inline constexpr size_t kDirImport = 1;
inline constexpr size_t kDirResource = 2;
inline constexpr size_t kDirSecurity = 4;
inline constexpr size_t kDirDelayImport = 13;

// One DLL the executable imports: its name as written in the file and the
// functions taken from it (by name, or "#" and the ordinal).
struct TPeImport {
  std::string Dll;
  bool Delayed = false;  // from the delay-load table
  std::vector<std::string> Functions;
};

class TPeImage {
 public:
  // Parses bytes (kept by the object). False, with a reason in Error(), when
  // the headers or the resource tree are not well formed.
  bool Load(std::vector<uint8_t> bytes);
  bool LoadFile(const std::string& path);
  const std::string& Error() const { return error_; }

  uint16_t Machine() const { return machine_; }      // 0x14C i386, 0x8664 x64
  bool IsPe32Plus() const { return pe32Plus_; }
  uint16_t Subsystem() const { return subsystem_; }  // 2 GUI, 3 console
  const std::vector<TPeSection>& Sections() const { return sections_; }
  TPeDirectory Directory(size_t index) const;
  // The first byte after the last section's raw data: where appended data
  // (an attached container, a signature) begins.
  uint64_t EndOfSections() const;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // The raw bytes of a section (empty when there is none of that name).
  std::vector<uint8_t> SectionBytes(const std::string& name) const;

  // The import table and the delay-load table, in file order. False, with a
  // reason in Error(), when either is malformed.
  bool Imports(std::vector<TPeImport>& imports);

  // A resource of the given type by name (names compare as Windows does,
  // upper-cased) or by numeric id; the first language found.
  bool FindResource(uint16_t type, const std::string& name, std::vector<uint8_t>& data) const;
  bool FindResource(uint16_t type, uint16_t id, std::vector<uint8_t>& data) const;

 private:
  struct TEntryKey {
    bool Named = false;
    uint16_t Id = 0;
    std::string Name;
  };
  bool ParseHeaders();
  bool FileOffsetOf(uint32_t rva, uint32_t size, size_t& offset) const;
  bool TextAt(uint32_t rva, std::string& text) const;
  bool ReadThunks(uint32_t rva, std::vector<std::string>& functions) const;
  bool Find(uint16_t type, const TEntryKey& key, std::vector<uint8_t>& data) const;
  bool Fail(const std::string& text);

  std::vector<uint8_t> bytes_;
  std::string error_;
  uint16_t machine_ = 0;
  bool pe32Plus_ = false;
  uint16_t subsystem_ = 0;
  std::vector<TPeSection> sections_;
  std::vector<TPeDirectory> directories_;
};

// One node of a version resource (VS_VERSIONINFO, StringFileInfo, a string
// table, a String): its key, its value bytes and its children.
struct TVersionNode {
  std::string Key;
  bool Text = false;
  std::vector<uint8_t> Value;
  std::vector<TVersionNode> Children;
};

// Parses a version resource; false when it is malformed.
bool ParseVersionResource(const std::vector<uint8_t>& data, TVersionNode& root);

// The fixed file information of a parsed version resource.
struct TFixedFileInfo {
  uint32_t FileVersionMS = 0, FileVersionLS = 0;
  uint32_t ProductVersionMS = 0, ProductVersionLS = 0;
  uint32_t FileOS = 0, FileType = 0;
};
bool ReadFixedFileInfo(const TVersionNode& root, TFixedFileInfo& info);

// The value of String key in any string table ("" when absent), as UTF-8 for
// ASCII texts.
std::string VersionString(const TVersionNode& root, const std::string& key);

}  // namespace rf::deliverable
