#pragma once
// Small executables written by tests: just enough of an ELF file for the version reader.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa::test {

// Writes the value's low `width` bytes little-endian at `at`, growing the bytes as needed.
void PutLittleEndian(std::string &bytes, std::size_t at, std::uint64_t value, int width);

// A minimal little-endian ELF64 file: the section's contents, the section-name table and the
// table of three section headers (null, the section, the names), in that order.
struct ElfSample {
  std::string bytes;
  std::size_t sectionHeader; // file offset of the named section's header
};
ElfSample MakeElf(const std::string &name, const std::string &contents);

} // namespace vexa::test
