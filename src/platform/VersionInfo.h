#pragma once
// VS_VERSIONINFO blocks: reading them from PE (.rsrc) and ELF files, querying them as the
// Windows version API does, and building them for our own executables. Standard C++ only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

// The ELF section our executables carry their version resource in.
inline constexpr const char *kVersionInfoSection = ".vs_version_info";
// A version resource cannot be longer: its length field has 16 bits.
inline constexpr std::size_t kMaxVersionInfoSize = 0xFFFF;

// The raw VS_VERSIONINFO block of a PE or ELF file; nullopt when the file has none or its
// structures are damaged. Reads at most a few bounded pieces of the file.
std::optional<std::string> ReadVersionInfoBlock(const std::filesystem::path &file);

// The value bytes at a sub-block path such as "\VarFileInfo\Translation" (keys compare without
// regard to ASCII case); nullopt when the path is missing.
std::optional<std::string> QueryVersionValue(std::string_view block, std::string_view subBlock);
// A text value (UTF-16 in the block) as UTF-8, up to its terminating zero.
std::optional<std::string> QueryVersionText(std::string_view block, std::string_view subBlock);
// "\StringFileInfo\" + the first translation pair as 8 hex digits + "\" + name, as text;
// empty when the translation table or the string is missing.
std::string QueryVersionString(std::string_view block, std::string_view name);

struct VersionInfoFields {
  std::string fileDescription; // UTF-8
  std::string fileVersion;     // dotted, up to four numbers for the fixed part
  std::string productName;
  std::uint16_t language = 0x0804; // Chinese (PRC)
  std::uint16_t codePage = 0x04B0; // Unicode
};
// A VS_VERSIONINFO block as the Windows resource compiler lays it out.
std::string BuildVersionInfoBlock(const VersionInfoFields &fields);

} // namespace vexa::platform
