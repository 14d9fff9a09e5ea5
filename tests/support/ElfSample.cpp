/*
 * Builds minimal little-endian ELF64 images in memory for tests. MakeElf lays out the 64-byte file
 * header, the section contents, a section-name table and three 64-byte section headers, then fills
 * the header fields at their standard offsets through PutLittleEndian, which grows the buffer when
 * a field lands past its end.
 */
#include "support/ElfSample.h"

namespace vexa::test {

void PutLittleEndian(std::string &bytes, std::size_t at, std::uint64_t value, int width) {
  if (bytes.size() < at + width)
    bytes.resize(at + width, '\0');
  for (int i = 0; i < width; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

ElfSample MakeElf(const std::string &name, const std::string &contents) {
  std::string elf("\x7f"
                  "ELF\x02\x01\x01",
                  7);
  elf.resize(64);
  const std::size_t data = 64;
  const std::string names = std::string("\0", 1) + name + '\0' + ".shstrtab" + '\0';
  const std::size_t namesAt = data + contents.size();
  // Section headers start on an 8-byte boundary: with 10 bytes of contents and a 5-character name,
  // the names start at 74, take 17 bytes and end at 91, so the table starts at 96.
  const std::size_t table = (namesAt + names.size() + 7) & ~std::size_t(7);
  elf += contents + names;
  elf.resize(table + 3 * 0x40);
  PutLittleEndian(elf, 0x28, table, 8);
  PutLittleEndian(elf, 0x3A, 0x40, 2);
  PutLittleEndian(elf, 0x3C, 3, 2);
  PutLittleEndian(elf, 0x3E, 2, 2);
  const auto header = [&](std::size_t index, std::size_t nameAt, std::size_t type,
                          std::size_t offset, std::size_t size) {
    const std::size_t at = table + index * 0x40;
    PutLittleEndian(elf, at, nameAt, 4);
    PutLittleEndian(elf, at + 4, type, 4);
    PutLittleEndian(elf, at + 0x18, offset, 8);
    PutLittleEndian(elf, at + 0x20, size, 8);
  };
  header(1, 1, 1, data, contents.size());
  header(2, name.size() + 2, 3, namesAt, names.size());
  return {elf, table + 0x40};
}

} // namespace vexa::test
