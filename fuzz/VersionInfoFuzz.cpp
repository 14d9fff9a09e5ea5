// The version-resource reader: the block's own structure, and the executable files that carry
// one (ELF section, PE resources).
#include "FuzzSupport.h"

#include "platform/VersionInfo.h"

#include <fstream>
#include <string>

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The input is first read in place as a version block, without a copy.
  const std::string_view block(reinterpret_cast<const char *>(data), size);
  // Queries the root value, the translation table, one string under a fixed language path and two
  // strings by name; the results are dropped.
  platform::QueryVersionValue(block, "\\");
  platform::QueryVersionValue(block, "\\VarFileInfo\\Translation");
  platform::QueryVersionText(block, "\\StringFileInfo\\080404b0\\FileDescription");
  platform::QueryVersionString(block, "FileDescription");
  platform::QueryVersionString(block, "FileVersion");

  // The same bytes are then written as a program file, so the ELF and PE readers run on them.
  const std::string path = fuzz::ScratchDirectory().toStdString() + "/program";
  {
    // The inner scope closes the stream, and so flushes it, before the file is read.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(block.data(), static_cast<std::streamsize>(size));
    // Checked after the write, so a failed open and a failed write both abort.
    if (!out)
      fuzz::Finding("cannot write the input file");
  }
  // A block found in the file must not exceed kMaxVersionInfoSize, and it is queried once more.
  if (const auto found = platform::ReadVersionInfoBlock(path)) {
    if (found->size() > platform::kMaxVersionInfoSize)
      fuzz::Finding("a version block beyond its limit was read");
    platform::QueryVersionString(*found, "FileDescription");
  }
  return 0;
}
