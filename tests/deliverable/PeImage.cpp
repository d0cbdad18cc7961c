/*
 * Reads Windows PE images from bytes for the tests. Load or LoadFile keeps the bytes and parses
 * the machine, subsystem, data directories and section table, storing a message in error_ when a
 * structure is cut short or unknown. The later queries need a successful Load first: they map RVAs
 * to file offsets through the section table with FileOffsetOf, then walk the import, delay-import
 * and resource directories from there. Version resources are parsed on their own into a tree of
 * nodes, which ReadFixedFileInfo and VersionString read. The parsers check offsets and sizes
 * against the byte vector before reading.
 */
#include "PeImage.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace rf::deliverable {
namespace {

// Little-endian reads; callers check the bounds first.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Checks size against b.size() - at only after at <= b.size(), so at + size is never computed and
// cannot overflow.
bool Fits(const std::vector<uint8_t>& b, size_t at, size_t size) { return at <= b.size() && size <= b.size() - at; }

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// UTF-16LE code units as a narrow text; units above 0x7F become '?' (the
// names and texts checked here are ASCII).
std::string NarrowUtf16(const std::vector<uint8_t>& b, size_t at, size_t units) {
  std::string text;
  for (size_t i = 0; i < units; ++i) {
    const uint16_t unit = Get16(b, at + 2 * i);
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
size_t Align4(size_t value) { return (value + 3) & ~static_cast<size_t>(3); }

}  // namespace

// Stores the message and returns false, so callers can write return Fail(...).
bool TPeImage::Fail(const std::string& text) {
  error_ = text;
  return false;
}

bool TPeImage::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open " + path);
  return Load(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// Sections and directories are cleared, so a failed load never keeps those of a previous image.
bool TPeImage::Load(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  error_.clear();
  sections_.clear();
  directories_.clear();
  return ParseHeaders();
}

bool TPeImage::ParseHeaders() {
  const auto& b = bytes_;
  if (!Fits(b, 0, 0x40) || b[0] != 'M' || b[1] != 'Z') return Fail("no MZ header");
  // The offset of the PE signature, stored at 0x3C of the MZ header; the earlier Fits check covers
  // these four bytes.
  const uint32_t pe = Get32(b, 0x3C);
  // 24 bytes cover the signature plus the 20-byte file header read below.
  if (!Fits(b, pe, 24) || Get32(b, pe) != 0x00004550) return Fail("no PE signature");
  machine_ = Get16(b, pe + 4);
  const uint16_t sectionCount = Get16(b, pe + 6);
  const uint16_t optionalSize = Get16(b, pe + 20);
  const size_t opt = pe + 24;
  // Fewer than 2 bytes cannot hold the magic.
  if (!Fits(b, opt, optionalSize) || optionalSize < 2) return Fail("optional header cut short");
  const uint16_t magic = Get16(b, opt);
  if (magic != 0x10B && magic != 0x20B) return Fail("unknown optional header magic");
  pe32Plus_ = magic == 0x20B;
  const size_t subsystemAt = opt + 68;
  // PE32+ widens earlier fields, which moves the directory count from offset 92 to 108; the
  // subsystem is at 68 in both formats.
  const size_t countAt = opt + (pe32Plus_ ? 108 : 92);
  if (countAt + 4 > opt + optionalSize) return Fail("optional header too short");
  subsystem_ = Get16(b, subsystemAt);
  const uint32_t dirCount = Get32(b, countAt);
  // Each directory takes 8 bytes (address, size), and all of them must fit inside the optional
  // header. For example, 16 directories need 4 + 128 bytes from countAt. The size_t cast keeps
  // dirCount * 8 from wrapping.
  if (countAt + 4 + static_cast<size_t>(dirCount) * 8 > opt + optionalSize) return Fail("data directories cut short");
  for (uint32_t i = 0; i < dirCount; ++i) {
    directories_.push_back({Get32(b, countAt + 4 + 8 * i), Get32(b, countAt + 8 + 8 * i)});
  }
  // The section table follows the optional header directly, with 40 bytes per entry.
  const size_t table = opt + optionalSize;
  if (!Fits(b, table, static_cast<size_t>(sectionCount) * 40)) return Fail("section table cut short");
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = table + 40 * i;
    TPeSection s;
    s.Name.assign(reinterpret_cast<const char*>(&b[at]), 8);
    // Names are 8 bytes padded with NULs; a full 8-character name has no NUL, and the erase then
    // removes nothing.
    s.Name.erase(std::find(s.Name.begin(), s.Name.end(), '\0'), s.Name.end());
    s.VirtualSize = Get32(b, at + 8);
    s.VirtualAddress = Get32(b, at + 12);
    s.RawSize = Get32(b, at + 16);
    s.RawOffset = Get32(b, at + 20);
    // A section without raw data is accepted wherever RawOffset points.
    if (s.RawSize != 0 && !Fits(b, s.RawOffset, s.RawSize)) return Fail("section " + s.Name + " beyond the file");
    sections_.push_back(s);
  }
  return true;
}

TPeDirectory TPeImage::Directory(size_t index) const {
  // An index outside the table gives a zero address and size, which callers treat as absent.
  return index < directories_.size() ? directories_[index] : TPeDirectory{};
}

uint64_t TPeImage::EndOfSections() const {
  uint64_t end = 0;
  // The highest raw end over all sections, or 0 with no sections; bytes appended to the file lie
  // beyond it.
  for (const auto& s : sections_) end = std::max<uint64_t>(end, static_cast<uint64_t>(s.RawOffset) + s.RawSize);
  return end;
}

std::vector<uint8_t> TPeImage::SectionBytes(const std::string& name) const {
  for (const auto& s : sections_) {
    if (s.Name == name) {
      // Raw data is padded to the file alignment; the loaded part ends at
      // VirtualSize when that is smaller.
      const uint32_t size = s.VirtualSize != 0 ? std::min(s.VirtualSize, s.RawSize) : s.RawSize;
      return {bytes_.begin() + s.RawOffset, bytes_.begin() + s.RawOffset + size};
    }
  }
  // An unknown name gives an empty vector, the same as a section with no data.
  return {};
}

bool TPeImage::FileOffsetOf(uint32_t rva, uint32_t size, size_t& offset) const {
  for (const auto& s : sections_) {
    // An RVA counts as inside a section up to the larger of VirtualSize and RawSize, but only
    // bytes within RawSize exist in the file, so an RVA in the zero-filled tail is matched and
    // then refused.
    const uint32_t extent = std::max(s.VirtualSize, s.RawSize);
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < extent) {
      const uint32_t inSection = rva - s.VirtualAddress;
      // Checks inSection + size <= RawSize without overflow. For example, RawSize 0x200, inSection
      // 0x1F0 and size 0x20 fails.
      if (inSection > s.RawSize || size > s.RawSize - inSection) return false;
      offset = s.RawOffset + inSection;
      return true;
    }
  }
  // An RVA in no section returns false and leaves offset unchanged.
  return false;
}

bool TPeImage::TextAt(uint32_t rva, std::string& text) const {
  size_t at = 0;
  // Only the first byte is mapped; the search for the NUL then runs on through the file, past the
  // end of the section, and with no NUL before the end of the file the read fails.
  if (!FileOffsetOf(rva, 1, at)) return false;
  const auto end = std::find(bytes_.begin() + at, bytes_.end(), '\0');
  if (end == bytes_.end()) return false;
  text.assign(bytes_.begin() + at, end);
  return true;
}

// The lookup table at rva: one entry per function, 4 or 8 bytes, ending with
// a zero entry; the top bit marks an ordinal, else it is the RVA of a hint
// and a name.
bool TPeImage::ReadThunks(uint32_t rva, std::vector<std::string>& functions) const {
  const size_t width = pe32Plus_ ? 8 : 4;
  for (uint32_t index = 0;; ++index) {
    size_t at = 0;
    // The 0xFFFF cap ends a walk that never meets a zero entry; FileOffsetOf ends it sooner when
    // the table runs off its section.
    if (index > 0xFFFF || !FileOffsetOf(rva + index * width, width, at)) return false;
    const uint32_t low = Get32(bytes_, at);
    const uint32_t high = pe32Plus_ ? Get32(bytes_, at + 4) : 0;
    // The ordinal flag is the top bit of the whole entry: bit 31 of the low word in PE32, bit 31
    // of the high word in PE32+.
    const bool byOrdinal = pe32Plus_ ? (high & 0x80000000u) != 0 : (low & 0x80000000u) != 0;
    if (low == 0 && high == 0) return true;
    if (byOrdinal) {
      // An ordinal is listed as '#' followed by its number, for example "#17".
      functions.push_back("#" + std::to_string(low & 0xFFFF));
    } else {
      std::string name;
      // low + 2 skips the 2-byte hint in front of the name; in PE32+ a name entry must have a zero
      // high half.
      if (high != 0 || !TextAt(low + 2, name)) return false;
      functions.push_back(name);
    }
  }
}

// Reads the import descriptors and then the delay-load ones, each table until an all-zero entry.
// The first error returns Fail with imports holding the descriptors read so far.
bool TPeImage::Imports(std::vector<TPeImport>& imports) {
  imports.clear();
  // Import descriptors are 20 bytes: lookup table, time stamp, forwarder
  // chain, name, address table. Delay-load descriptors are 32 bytes:
  // attributes, name, module handle, address table, lookup table, ... (RVAs
  // since the attributes' bit 0).
  struct Table {
    size_t directory;
    size_t entrySize;
    bool delayed;
  };
  for (const Table& table : {Table{kDirImport, 20, false}, Table{kDirDelayImport, 32, true}}) {
    const TPeDirectory dir = Directory(table.directory);
    // An absent directory is skipped, so an image with neither table gives true and an empty list.
    if (dir.Address == 0) continue;
    for (uint32_t entry = 0;; ++entry) {
      size_t at = 0;
      if (entry > 0xFFFF || !FileOffsetOf(dir.Address + entry * static_cast<uint32_t>(table.entrySize),
                                          static_cast<uint32_t>(table.entrySize), at))
        return Fail("import table cut short");
      if (std::all_of(bytes_.begin() + at, bytes_.begin() + at + table.entrySize, [](uint8_t v) { return v == 0; }))
        break;
      TPeImport import;
      import.Delayed = table.delayed;
      const uint32_t nameRva = Get32(bytes_, at + (table.delayed ? 4 : 12));
      uint32_t lookup = table.delayed ? Get32(bytes_, at + 16) : Get32(bytes_, at);
      // The address table holds the same entries as the lookup table in an unbound file, so it can
      // stand in for it.
      if (lookup == 0) lookup = Get32(bytes_, at + (table.delayed ? 12 : 16));  // only the address table
      // Delay-load entries whose attribute bit 0 is clear hold addresses, not RVAs, and cannot be
      // mapped through the sections.
      if (table.delayed && (Get32(bytes_, at) & 1) == 0) return Fail("delay-load table with addresses, not RVAs");
      if (!TextAt(nameRva, import.Dll)) return Fail("import name outside the sections");
      if (!ReadThunks(lookup, import.Functions)) return Fail("import lookup table of " + import.Dll + " malformed");
      imports.push_back(std::move(import));
    }
  }
  return true;
}

// The wanted name is upper-cased here, and each entry's name is upper-cased in Find, so
// "restart32" finds RESTART32.
bool TPeImage::FindResource(uint16_t type, const std::string& name, std::vector<uint8_t>& data) const {
  return Find(type, TEntryKey{true, 0, UpperAscii(name)}, data);
}

bool TPeImage::FindResource(uint16_t type, uint16_t id, std::vector<uint8_t>& data) const {
  return Find(type, TEntryKey{false, id, {}}, data);
}

bool TPeImage::Find(uint16_t type, const TEntryKey& key, std::vector<uint8_t>& data) const {
  data.clear();
  const TPeDirectory dir = Directory(kDirResource);
  size_t root = 0;
  // Offsets inside the resource tree are relative to root, the file offset where the resource
  // directory starts.
  if (dir.Address == 0 || !FileOffsetOf(dir.Address, dir.Size, root)) return false;
  const auto& b = bytes_;

  // Looks key up in the directory at offset dirAt (relative to root); gives
  // the entry's OffsetToData. An empty key (level 3) takes the first entry.
  auto lookup = [&](uint32_t dirAt, const TEntryKey* wanted, uint32_t& target) {
    const size_t at = root + dirAt;
    if (!Fits(b, at, 16)) return false;
    // Named entries and then id entries follow the 16-byte header, 8 bytes each; count is the sum
    // of the two counts.
    const size_t count = static_cast<size_t>(Get16(b, at + 12)) + Get16(b, at + 14);
    if (!Fits(b, at + 16, count * 8)) return false;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t nameField = Get32(b, at + 16 + 8 * i);
      const uint32_t dataField = Get32(b, at + 20 + 8 * i);
      bool match = wanted == nullptr;
      // A named key only matches named entries, and an id key only matches id entries.
      if (!match && (nameField & 0x80000000u) != 0 && wanted->Named) {
        const size_t nameAt = root + (nameField & 0x7FFFFFFFu);
        if (!Fits(b, nameAt, 2)) return false;
        const size_t units = Get16(b, nameAt);
        if (!Fits(b, nameAt + 2, units * 2)) return false;
        match = UpperAscii(NarrowUtf16(b, nameAt + 2, units)) == wanted->Name;
      } else if (!match && (nameField & 0x80000000u) == 0 && !wanted->Named) {
        match = (nameField & 0xFFFF) == wanted->Id;
      }
      if (match) {
        target = dataField;
        return true;
      }
    }
    return false;
  };

  const TEntryKey typeKey{false, type, {}};
  uint32_t level1 = 0, level2 = 0, leaf = 0;
  // The tree has three levels: type, then name or id, then language, where the first entry is
  // taken. Levels 1 and 2 must lead to subdirectories (top bit set) and level 3 to a data entry
  // (top bit clear).
  if (!lookup(0, &typeKey, level1) || (level1 & 0x80000000u) == 0) return false;
  if (!lookup(level1 & 0x7FFFFFFFu, &key, level2) || (level2 & 0x80000000u) == 0) return false;
  if (!lookup(level2 & 0x7FFFFFFFu, nullptr, leaf) || (leaf & 0x80000000u) != 0) return false;
  const size_t entryAt = root + leaf;
  if (!Fits(b, entryAt, 16)) return false;
  size_t offset = 0;
  const uint32_t size = Get32(b, entryAt + 4);
  // The data entry's first field is an RVA, unlike the offsets in the tree, so it is mapped
  // through the sections together with the size in its second field.
  if (!FileOffsetOf(Get32(b, entryAt), size, offset)) return false;
  data.assign(b.begin() + offset, b.begin() + offset + size);
  return true;
}

namespace {

// One version node at at, ending before end.
bool ParseVersionNode(const std::vector<uint8_t>& b, size_t at, size_t end, TVersionNode& node) {
  // Node layout: total length, value length and type (2 bytes each), then a NUL-terminated UTF-16
  // key, padding to 4, the value, padding, and the children.
  if (at + 6 > end) return false;
  const size_t length = Get16(b, at);
  const size_t valueLength = Get16(b, at + 2);
  // For type 1 the value length counts UTF-16 units, so 6 units take 12 bytes.
  node.Text = Get16(b, at + 4) == 1;
  if (length < 6 || at + length > end) return false;
  const size_t nodeEnd = at + length;
  size_t pos = at + 6;
  size_t units = 0;
  while (pos + 2 * units + 2 <= nodeEnd && Get16(b, pos + 2 * units) != 0) ++units;
  if (pos + 2 * units + 2 > nodeEnd) return false;
  node.Key = NarrowUtf16(b, pos, units);
  pos = Align4(pos + 2 * units + 2);
  const size_t valueBytes = node.Text ? valueLength * 2 : valueLength;
  if (pos + valueBytes > nodeEnd) return false;
  node.Value.assign(b.begin() + pos, b.begin() + pos + valueBytes);
  pos = Align4(pos + valueBytes);
  while (pos < nodeEnd) {
    TVersionNode child;
    if (!ParseVersionNode(b, pos, nodeEnd, child)) return false;
    // The next child starts at the 4-aligned end of this one; the child's length was checked to be
    // at least 6, so pos always moves forward.
    pos = Align4(pos + Get16(b, pos));
    node.Children.push_back(std::move(child));
  }
  return true;
}

const TVersionNode* FindString(const TVersionNode& node, const std::string& key, int depth) {
  // Depth 0 is the root, 1 is StringFileInfo (any other block is skipped at depth 1), 2 is a
  // string table, and 3 is a string. The first match in any table wins.
  if (depth == 3 && node.Key == key) return &node;  // VS_VERSION_INFO / StringFileInfo / table / String
  if (depth == 1 && node.Key != "StringFileInfo") return nullptr;
  for (const auto& child : node.Children) {
    if (const TVersionNode* found = FindString(child, key, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

bool ParseVersionResource(const std::vector<uint8_t>& data, TVersionNode& root) {
  root = {};
  // The tree must also parse completely and have the expected root key.
  return ParseVersionNode(data, 0, data.size(), root) && root.Key == "VS_VERSION_INFO";
}

bool ReadFixedFileInfo(const TVersionNode& root, TFixedFileInfo& info) {
  const auto& v = root.Value;
  // Requires at least 52 bytes and the fixed-info signature; the versions are read from offsets 8
  // to 20, and the OS and type from 32 and 36.
  if (v.size() < 52 || Get32(v, 0) != 0xFEEF04BDu) return false;
  info.FileVersionMS = Get32(v, 8);
  info.FileVersionLS = Get32(v, 12);
  info.ProductVersionMS = Get32(v, 16);
  info.ProductVersionLS = Get32(v, 20);
  info.FileOS = Get32(v, 32);
  info.FileType = Get32(v, 36);
  return true;
}

std::string VersionString(const TVersionNode& root, const std::string& key) {
  const TVersionNode* node = FindString(root, key, 0);
  // A missing key, or a value shorter than one unit, gives an empty string.
  if (node == nullptr || node->Value.size() < 2) return {};
  std::string text = NarrowUtf16(node->Value, 0, node->Value.size() / 2);
  // The value's length includes its closing NUL, so the text is cut at the first NUL.
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  return text;
}

}  // namespace rf::deliverable
