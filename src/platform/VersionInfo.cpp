/*
 * Finds the VS_VERSIONINFO block inside a PE file's resource tree or an ELF section, walks its
 * tree of length-prefixed nodes to answer path queries, and builds new blocks from a set of
 * fields. ReadVersionInfoBlock hands a FileReader to PeFile or ElfFile, which read only bounded
 * pieces at absolute offsets. The block that comes back goes to QueryVersionValue,
 * QueryVersionText or QueryVersionString, which all share FindPath and ReadNode.
 * BuildVersionInfoBlock composes nodes bottom-up with MakeNode, so children exist before their
 * parent's length is written.
 */
#include "platform/VersionInfo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

namespace vexa::platform {
namespace {

// Bounded reads at absolute offsets; every structure of a hostile file is checked against the
// file's real size before anything is read or allocated.
class FileReader {
public:
  // A size of 0, used when the size cannot be learned or the stream did not open, makes every
  // later fits() fail, so read() returns nullopt without touching the stream.
  explicit FileReader(const std::filesystem::path &path) : in_(path, std::ios::binary) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    size_ = ec || !in_ ? 0 : size;
  }
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    // Checking offset first lets size_ - offset stand in for offset + length, which could
    // overflow. With size 100, offset 90 and length 10 fit, but length 11 does not.
    return offset <= size_ && length <= size_ - offset;
  }
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) {
    if (!fits(offset, length))
      return std::nullopt;
    // Allocation happens only after fits(), so a length taken from the file can never exceed the
    // file's real size.
    std::string bytes(length, '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(length)))
      return std::nullopt;
    return bytes;
  }

private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// Little-endian value of width bytes starting at at, so bytes 34 12 with width 2 give 0x1234. The
// caller must already hold at least at + width bytes.
std::uint64_t Le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Big-endian counterpart, used for ELF files whose data encoding byte is 2: bytes 12 34 give
// 0x1234.
std::uint64_t Be(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// ---- PE: resource type 16 (RT_VERSION), preferably name 1, first language ----

constexpr std::uint32_t kRtVersion = 16;
// High bit of a resource directory entry's OffsetToData: set when the entry leads to a further
// directory, clear when it leads to a data entry.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::size_t kMaxSections = 96; // the loader's own limit

struct PeSection {
  std::uint32_t virtualAddress, rawSize, rawOffset;
};

class PeFile {
public:
  explicit PeFile(FileReader &file) : file_(file) {}

  std::optional<std::string> versionBlock() {
    if (!readHeaders())
      return std::nullopt;
    // rsrcOffset_ must be set before any findEntry or dataEntry call, because both add their
    // offsets to it.
    const auto rsrc = fileOffset(resourceRva_);
    if (!rsrc)
      return std::nullopt;
    rsrcOffset_ = *rsrc;
    // Three levels (type, name, language) and no more: a directory that points back at
    // itself cannot make this loop.
    const auto type = findEntry(0, kRtVersion, false);
    // The type level must lead to a subdirectory and the language level to a data entry; any other
    // shape is rejected.
    if (!type || !(*type & kSubdirectoryBit))
      return std::nullopt;
    // Name id 1 when present, else whatever entry comes first in that directory.
    const auto name = findEntry(*type & ~kSubdirectoryBit, 1, true);
    if (!name || !(*name & kSubdirectoryBit))
      return std::nullopt;
    // Language id 0 when present, else the first language listed.
    const auto language = findEntry(*name & ~kSubdirectoryBit, 0, true);
    if (!language || (*language & kSubdirectoryBit))
      return std::nullopt;
    return dataEntry(*language);
  }

private:
  bool readHeaders() {
    // The 64-byte DOS header, whose field at 0x3C gives the file offset of the PE signature.
    const auto dos = file_.read(0, 64);
    if (!dos || dos->compare(0, 2, "MZ") != 0)
      return false;
    const std::uint64_t pe = Le(*dos, 0x3C, 4);
    // 24 bytes: the four-byte signature and the 20-byte COFF header. The section count sits at 6
    // and the optional-header size at 20.
    const auto head = file_.read(pe, 24);
    if (!head || head->compare(0, 4, std::string_view("PE\0\0", 4)) != 0)
      return false;
    const std::size_t sections = Le(*head, 6, 2);
    const std::size_t optionalSize = Le(*head, 20, 2);
    const auto optional = file_.read(pe + 24, optionalSize);
    if (!optional || optionalSize < 2 || sections > kMaxSections)
      return false;
    const auto magic = Le(*optional, 0, 2);
    // Offset of NumberOfRvaAndSizes: 92 in a PE32 optional header (magic 0x10B) and 108 in PE32+
    // (0x20B). Any other magic gives 0 and fails.
    const std::size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
    // The resource directory is data directory 2, eight bytes per directory after the count, so at
    // least three directories must be declared and must fit.
    if (countAt == 0 || optionalSize < countAt + 4 || Le(*optional, countAt, 4) < 3 ||
        optionalSize < countAt + 4 + 3 * 8)
      return false;
    // RVA of the resource directory, taken from the first four bytes of data directory 2.
    resourceRva_ = static_cast<std::uint32_t>(Le(*optional, countAt + 4 + 2 * 8, 4));
    // The section table follows the optional header at 40 bytes per section; kMaxSections keeps
    // this read to at most 3840 bytes.
    const auto table = file_.read(pe + 24 + optionalSize, sections * 40);
    if (!table || resourceRva_ == 0)
      return false;
    // Keeps each section's VirtualAddress (at 12), SizeOfRawData (16) and PointerToRawData (20).
    for (std::size_t i = 0; i < sections; ++i)
      sections_.push_back({static_cast<std::uint32_t>(Le(*table, i * 40 + 12, 4)),
                           static_cast<std::uint32_t>(Le(*table, i * 40 + 16, 4)),
                           static_cast<std::uint32_t>(Le(*table, i * 40 + 20, 4))});
    return true;
  }

  // Maps an RVA through the first section whose raw data covers it. Take a section at RVA 0x3000
  // with raw offset 0x1000 and raw size 0x200: RVA 0x3010 maps to 0x1010, while 0x3200 is not
  // found.
  std::optional<std::uint64_t> fileOffset(std::uint32_t rva) const {
    for (const PeSection &s : sections_)
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize)
        return std::uint64_t(s.rawOffset) + (rva - s.virtualAddress);
    return std::nullopt;
  }

  // The OffsetToData of the entry with this id in the directory at `offset` within the
  // resource section; with anyName, of the first entry when no entry has the id.
  std::optional<std::uint32_t> findEntry(std::uint32_t offset, std::uint32_t id, bool anyName) {
    const std::uint64_t directory = rsrcOffset_ + offset;
    const auto head = file_.read(directory, 16);
    if (!head)
      return std::nullopt;
    // Named entries precede id entries, so the search for an id starts after them.
    const std::size_t named = Le(*head, 12, 2);
    const std::size_t total = named + Le(*head, 14, 2);
    for (std::size_t i = named; i < total; ++i) {
      // Entries are read one at a time as reached; one that lies past the file's end fails the
      // whole lookup.
      const auto entry = file_.read(directory + 16 + i * 8, 8);
      if (!entry)
        return std::nullopt;
      if (Le(*entry, 0, 4) == id)
        return static_cast<std::uint32_t>(Le(*entry, 4, 4));
    }
    // The fallback may be a named entry, since it is simply the first one in the directory.
    const auto first = anyName && total > 0 ? file_.read(directory + 16, 8) : std::nullopt;
    if (!first)
      return std::nullopt;
    return static_cast<std::uint32_t>(Le(*first, 4, 4));
  }

  std::optional<std::string> dataEntry(std::uint32_t offset) {
    // A 16-byte data entry whose OffsetToData is an RVA, not an offset within the resource
    // section, followed by Size.
    const auto entry = file_.read(rsrcOffset_ + offset, 16);
    if (!entry)
      return std::nullopt;
    const auto at = fileOffset(static_cast<std::uint32_t>(Le(*entry, 0, 4)));
    const std::uint64_t size = Le(*entry, 4, 4);
    if (!at || size < 6)
      return std::nullopt;
    // Sizes under six bytes cannot hold a node header. Longer data is cut to kMaxVersionInfoSize.
    return file_.read(*at, std::min<std::uint64_t>(size, kMaxVersionInfoSize));
  }

  FileReader &file_;
  std::vector<PeSection> sections_;
  std::uint32_t resourceRva_ = 0;
  std::uint64_t rsrcOffset_ = 0;
};

// ---- ELF: the section named kVersionInfoSection ----

constexpr std::uint64_t kMaxSectionNames = 1 << 20;

class ElfFile {
public:
  explicit ElfFile(FileReader &file) : file_(file) {}

  std::optional<std::string> versionBlock() {
    const auto ident = file_.read(0, 64);
    if (!ident || ident->compare(0, 4, "\177ELF") != 0)
      return std::nullopt;
    // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the data encoding (1
    // little-, 2 big-endian). field() depends on big_, so both must be set before any other field
    // is read.
    wide_ = (*ident)[4] == 2;
    big_ = (*ident)[5] == 2;
    if (((*ident)[4] != 1 && !wide_) || ((*ident)[5] != 1 && !big_))
      return std::nullopt;
    // e_shoff, e_shentsize, e_shnum and e_shstrndx, each at its 64- or 32-bit offset.
    const std::uint64_t tableAt = field(*ident, wide_ ? 0x28 : 0x20, wide_ ? 8 : 4);
    const std::size_t entrySize = field(*ident, wide_ ? 0x3A : 0x2E, 2);
    const std::size_t count = field(*ident, wide_ ? 0x3C : 0x30, 2);
    const std::size_t namesIndex = field(*ident, wide_ ? 0x3E : 0x32, 2);
    // A smaller entry size would let section() read past one header into the next, and a names
    // index outside the table means no name table exists.
    if (entrySize < (wide_ ? 0x40u : 0x28u) || namesIndex >= count)
      return std::nullopt;
    // The section-name string table, limited to kMaxSectionNames (1 MiB).
    const auto names = section(tableAt + namesIndex * entrySize, kMaxSectionNames);
    if (!names)
      return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      // Only the first four bytes, sh_name, are needed to test the name.
      const auto header = file_.read(tableAt + i * entrySize, 4);
      if (!header)
        return std::nullopt;
      const std::size_t nameAt = field(*header, 0, 4);
      // c_str() ends the view at the name's zero byte, or at the end of the table for an
      // unterminated last name.
      if (nameAt < names->size() &&
          std::string_view(names->c_str() + nameAt) == kVersionInfoSection)
        return section(tableAt + i * entrySize, kMaxVersionInfoSize);
    }
    return std::nullopt;
  }

private:
  std::uint64_t field(std::string_view bytes, std::size_t at, int width) const {
    return big_ ? Be(bytes, at, width) : Le(bytes, at, width);
  }

  // The contents of the section whose header is at `header`; nullopt when it has none in the
  // file or more than `limit` bytes.
  std::optional<std::string> section(std::uint64_t header, std::uint64_t limit) {
    // SHT_NOBITS sections such as .bss take no bytes in the file, so their offset and size
    // describe nothing to read.
    constexpr std::uint32_t kNoBits = 8;
    // 0x28 bytes reach the end of sh_size in a 64-bit header, 0x18 in a 32-bit one.
    const auto h = file_.read(header, wide_ ? 0x28 : 0x18);
    if (!h || field(*h, 4, 4) == kNoBits)
      return std::nullopt;
    const std::uint64_t offset = field(*h, wide_ ? 0x18 : 0x10, wide_ ? 8 : 4);
    const std::uint64_t size = field(*h, wide_ ? 0x20 : 0x14, wide_ ? 8 : 4);
    // Checked before read(), so an oversized section is rejected rather than cut short.
    if (size > limit)
      return std::nullopt;
    return file_.read(offset, size);
  }

  FileReader &file_;
  bool wide_ = false;
  bool big_ = false;
};

// ---- The block tree ----

std::size_t Align4(std::size_t at) {
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
  return (at + 3) & ~std::size_t(3);
}

// The lead byte alone decides how many bytes follow, and code points from 0x10000 become surrogate
// pairs. For example, C3 A9 gives 0xE9 and U+1F600 gives D83D DE00.
std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    // A sequence cut off by the end of the input uses only the bytes that remain; i still advances
    // by the full length, which ends the loop.
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one is joined into a single code point; an unpaired
    // surrogate is written as its own three-byte sequence.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// UTF-16 code units from `at` up to a zero unit or `end`.
std::u16string UnitsUntilZero(std::string_view bytes, std::size_t at, std::size_t end) {
  std::u16string units;
  // An odd last byte before end is ignored, and the zero unit itself is not included.
  for (; at + 1 < end; at += 2) {
    const auto unit = static_cast<char16_t>(Le(bytes, at, 2));
    if (unit == 0)
      break;
    units.push_back(unit);
  }
  return units;
}

char16_t FoldAscii(char16_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
}

// Lengths must match, and only a to z are folded, so non-ASCII units compare exactly.
bool SameKey(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// One node: wLength, wValueLength, wType, zero-terminated UTF-16 key, value, children, each
// part aligned to four bytes from the start of the block.
struct Node {
  // Absolute offsets within the block. ReadNode clamps each one to end, so slicing between them
  // stays inside the node.
  std::size_t begin = 0, end = 0;
  std::u16string key;
  std::size_t valueBegin = 0, valueEnd = 0;
  bool text = false;
  std::size_t childrenBegin = 0;
};

// limit is the end of the enclosing node, or of the block for the root, so a child can never claim
// bytes past its parent.
std::optional<Node> ReadNode(std::string_view block, std::size_t at, std::size_t limit) {
  if (at + 6 > limit)
    return std::nullopt;
  const std::size_t length = Le(block, at, 2);
  // A length under six cannot hold the header, and comparing with limit - at avoids overflowing at
  // + length.
  if (length < 6 || length > limit - at)
    return std::nullopt;
  Node node;
  node.begin = at;
  node.end = at + length;
  node.key = UnitsUntilZero(block, at + 6, node.end);
  node.text = Le(block, at + 4, 2) == 1;
  // Text values count wValueLength in UTF-16 units, binary values in bytes.
  const std::size_t valueLength = Le(block, at + 2, 2) * (node.text ? 2 : 1);
  // The key starts at six and ends after its zero unit. For a node at 0 with the 15-unit key
  // VS_VERSION_INFO, that is 6 + 32 = 38, aligned to 40.
  node.valueBegin = std::min(Align4(at + 6 + 2 * (node.key.size() + 1)), node.end);
  node.valueEnd = std::min(node.valueBegin + valueLength, node.end);
  // When the value runs to the node's end, childrenBegin equals end and the node has no children.
  node.childrenBegin = std::min(Align4(node.valueEnd), node.end);
  return node;
}

std::optional<Node> FindChild(std::string_view block, const Node &parent, std::u16string_view key) {
  // Every node is at least six bytes long and the next starts aligned after it, so this ends.
  for (std::size_t at = parent.childrenBegin; at < parent.end;) {
    const auto child = ReadNode(block, at, parent.end);
    if (!child)
      return std::nullopt;
    if (SameKey(child->key, key))
      return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

std::optional<Node> FindPath(std::string_view block, std::string_view subBlock) {
  // The root may not be longer than the block, nor longer than a 16-bit length can describe.
  auto node = ReadNode(block, 0, std::min(block.size(), kMaxVersionInfoSize));
  std::size_t start = 0;
  while (node && start < subBlock.size()) {
    const std::size_t slash = subBlock.find('\\', start);
    const std::size_t stop = slash == std::string_view::npos ? subBlock.size() : slash;
    // Empty segments, from a leading, doubled or trailing backslash, are skipped, so an empty path
    // returns the root itself.
    if (stop > start)
      node = FindChild(block, *node, Utf16(subBlock.substr(start, stop - start)));
    start = stop + 1;
  }
  return node;
}

// Appends the low width bytes of value, least significant first.
void PutWord(std::string &out, std::uint32_t value, int width = 2) {
  for (int i = 0; i < width; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutUtf16(std::string &out, std::u16string_view text) {
  for (const char16_t c : text)
    PutWord(out, c);
  PutWord(out, 0);
}

void Pad4(std::string &out) {
  out.resize(Align4(out.size()), '\0');
}

// A node with its key, value and already-built children; wLength excludes trailing padding.
std::string MakeNode(std::u16string_view key, std::string_view value, std::size_t valueLength,
                     bool text, const std::vector<std::string> &children) {
  // Six zero bytes reserve wLength, wValueLength and wType, which are filled in once the full size
  // is known.
  std::string node(6, '\0');
  PutUtf16(node, key);
  Pad4(node);
  // Padding is added only before each child, so wLength ends at the last byte of real content.
  node += value;
  for (const std::string &child : children) {
    Pad4(node);
    node += child;
  }
  // wLength and wValueLength keep only their low 16 bits.
  node[0] = static_cast<char>(node.size() & 0xFF);
  node[1] = static_cast<char>(node.size() >> 8);
  node[2] = static_cast<char>(valueLength & 0xFF);
  node[3] = static_cast<char>(valueLength >> 8);
  node[4] = text ? 1 : 0;
  return node;
}

std::string MakeString(std::u16string_view key, std::string_view utf8) {
  std::string value;
  const std::u16string text = Utf16(utf8);
  PutUtf16(value, text);
  // The value length counts the terminating zero, so "abc" gives 4 units and 8 value bytes.
  return MakeNode(key, value, text.size() + 1, true, {});
}

// Up to four dotted numbers. Other characters are skipped and missing parts stay 0, so "1.2" gives
// {1,2,0,0} and "v3.10.5" gives {3,10,5,0}. A fourth dot stops parsing.
std::array<std::uint16_t, 4> VersionNumbers(std::string_view dotted) {
  std::array<std::uint16_t, 4> parts{};
  std::size_t part = 0;
  for (const char c : dotted) {
    if (c == '.' && ++part == parts.size())
      break;
    if (c >= '0' && c <= '9')
      parts[part] = static_cast<std::uint16_t>(parts[part] * 10 + (c - '0'));
  }
  return parts;
}

std::string FixedFileInfo(std::string_view version) {
  const auto v = VersionNumbers(version);
  std::string info;
  PutWord(info, 0xFEEF04BD, 4);             // signature
  PutWord(info, 0x00010000, 4);             // structure version
  for (int twice = 0; twice < 2; ++twice) { // file version, then product version
    PutWord(info, (std::uint32_t(v[0]) << 16) | v[1], 4);
    PutWord(info, (std::uint32_t(v[2]) << 16) | v[3], 4);
  }
  PutWord(info, 0x3F, 4);    // flags mask
  PutWord(info, 0, 4);       // flags
  PutWord(info, 0x40004, 4); // VOS_NT_WINDOWS32
  PutWord(info, 1, 4);       // VFT_APP
  PutWord(info, 0, 4);       // subtype
  PutWord(info, 0, 4);       // date, high
  PutWord(info, 0, 4);       // date, low
  return info;
}

} // namespace

std::optional<std::string> ReadVersionInfoBlock(const std::filesystem::path &file) {
  FileReader reader(file);
  // Files shorter than four bytes are rejected; anything not starting with MZ is tried as ELF.
  const auto magic = reader.read(0, 4);
  if (!magic)
    return std::nullopt;
  if (magic->compare(0, 2, "MZ") == 0)
    return PeFile(reader).versionBlock();
  return ElfFile(reader).versionBlock();
}

std::optional<std::string> QueryVersionValue(std::string_view block, std::string_view subBlock) {
  const auto node = FindPath(block, subBlock);
  if (!node)
    return std::nullopt;
  // For a text node this slice spans wValueLength × 2 bytes, clamped to the node's end.
  return std::string(block.substr(node->valueBegin, node->valueEnd - node->valueBegin));
}

std::optional<std::string> QueryVersionText(std::string_view block, std::string_view subBlock) {
  const auto node = FindPath(block, subBlock);
  if (!node || !node->text)
    return std::nullopt;
  // Writers disagree on whether the value length counts bytes or characters; the text runs to
  // its terminating zero within the node either way.
  return Utf8(UnitsUntilZero(block, node->valueBegin, node->end));
}

std::string QueryVersionString(std::string_view block, std::string_view name) {
  const auto translation = QueryVersionValue(block, "\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4)
    return {};
  char pair[9];
  // The first language and code page as four hex digits each: 0x0804 and 0x04B0 give 080404B0.
  std::snprintf(pair, sizeof pair, "%04X%04X", static_cast<unsigned>(Le(*translation, 0, 2)),
                static_cast<unsigned>(Le(*translation, 2, 2)));
  // SameKey ignores ASCII case, so stringFileInfo finds a StringFileInfo node.
  return QueryVersionText(block,
                          "\\stringFileInfo\\" + std::string(pair) + "\\" + std::string(name))
      .value_or(std::string());
}

std::string BuildVersionInfoBlock(const VersionInfoFields &fields) {
  char pair[9];
  std::snprintf(pair, sizeof pair, "%04X%04X", fields.language, fields.codePage);
  std::vector<std::string> strings = {MakeString(u"FileDescription", fields.fileDescription),
                                      MakeString(u"FileVersion", fields.fileVersion)};
  // ProductName and ProductVersion appear only when a product name is given, and ProductVersion
  // repeats fileVersion.
  if (!fields.productName.empty()) {
    strings.push_back(MakeString(u"ProductName", fields.productName));
    strings.push_back(MakeString(u"ProductVersion", fields.fileVersion));
  }
  // Nodes are built leaves first: the string table, StringFileInfo, Translation, VarFileInfo, and
  // then the root, which carries the fixed info as its binary value.
  const std::string table = MakeNode(Utf16(pair), {}, 0, true, strings);
  const std::string stringInfo = MakeNode(u"StringFileInfo", {}, 0, true, {table});
  std::string translation;
  PutWord(translation, fields.language);
  PutWord(translation, fields.codePage);
  // Translation is binary: four bytes, language then code page, with its value length counted in
  // bytes.
  const std::string var = MakeNode(u"Translation", translation, 4, false, {});
  const std::string varInfo = MakeNode(u"VarFileInfo", {}, 0, true, {var});
  const std::string fixed = FixedFileInfo(fields.fileVersion);
  return MakeNode(u"VS_VERSION_INFO", fixed, fixed.size(), false, {stringInfo, varInfo});
}

} // namespace vexa::platform
