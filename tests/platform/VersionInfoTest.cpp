/*
 * Checks reading of the FileDescription and FileVersion strings from Windows version resources,
 * both inside PE files and in an ELF section named by kVersionInfoSection. MakePe and MakeElf wrap
 * a block from BuildVersionInfoBlock in a minimal file of each kind. Damage tests overwrite one
 * little-endian field of a good sample, truncation tests cut it short, and each must then yield an
 * empty string. The last test queries a built block directly by path.
 */
#include "platform/VersionInfo.h"
#include "platform/Platform.h"
#include "support/ElfSample.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>

using namespace vexa::platform;
using namespace vexa::test;

namespace {

// An empty string means no value was found.
std::string Description(const QString &path) {
  return platform().versions.fileString(path.toStdString(), "FileDescription");
}
std::string Version(const QString &path) {
  return platform().versions.fileString(path.toStdString(), "FileVersion");
}

std::string SampleBlock() {
  VersionInfoFields fields;
  fields.fileDescription = "game Module";
  fields.fileVersion = "2.5.0.17";
  return BuildVersionInfoBlock(fields);
}

// A minimal PE32+ file with one section, .rsrc at RVA 0x1000 and file offset 0x200, holding a
// three-level resource tree (type 16, name 1, language 0x804) whose data entry points at the
// block. The offsets are returned so that tests can damage single fields.
struct PeSample {
  std::string bytes;
  // Each resource directory is 16 header bytes plus one 8-byte entry, so levels sit 0x18 apart at
  // 0, 0x18 and 0x30; the 16-byte data entry at 0x48 ends at 0x58, where the block starts.
  static constexpr std::size_t kSection = 0x200, kRva = 0x1000;
  static constexpr std::size_t kRoot = 0, kNames = 0x18, kLanguages = 0x30, kData = 0x48,
                               kBlock = 0x58;
};

PeSample MakePe(const std::string &block) {
  std::string rsrc;
  const auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
    // Offsets 12 and 14 of a directory count its named and id entries; the single entry follows
    // with its id at 16 and its target at 20, whose high bit marks a further directory.
    PutLittleEndian(rsrc, at + 14, 1, 2); // one id entry
    PutLittleEndian(rsrc, at + 16, id, 4);
    PutLittleEndian(rsrc, at + 20, target, 4);
  };
  directory(PeSample::kRoot, 16, 0x80000000u | PeSample::kNames);
  directory(PeSample::kNames, 1, 0x80000000u | PeSample::kLanguages);
  directory(PeSample::kLanguages, 0x804, PeSample::kData);
  // The data entry holds the block's RVA, 0x1000 + 0x58 = 0x1058, then its size.
  PutLittleEndian(rsrc, PeSample::kData, PeSample::kRva + PeSample::kBlock, 4);
  PutLittleEndian(rsrc, PeSample::kData + 4, block.size(), 4);
  // Pads the tree so the block lands exactly at kBlock.
  rsrc.resize(PeSample::kBlock);
  rsrc += block;

  std::string pe;
  pe += "MZ";
  // Offset 0x3C gives where the PE signature starts, here 0x40.
  PutLittleEndian(pe, 0x3C, 0x40, 4);
  pe.resize(0x40);
  pe += std::string("PE\0\0", 4);
  // The file header follows the 4-byte signature at 0x44; its optional-header size sits at 0x54,
  // and the optional header starts 20 bytes in, at 0x58.
  PutLittleEndian(pe, 0x44, 0x8664, 2); // machine
  PutLittleEndian(pe, 0x46, 1, 2);      // one section
  PutLittleEndian(pe, 0x54, 240, 2);    // optional header size
  const std::size_t optional = 0x58;
  PutLittleEndian(pe, optional, 0x20B, 2);
  // In the PE32+ optional header, offset 108 holds the number of data directories and 112 starts
  // the 8-byte entries, of which entry 2 is the resource table.
  PutLittleEndian(pe, optional + 108, 16, 4); // data directories
  PutLittleEndian(pe, optional + 112 + 2 * 8, PeSample::kRva, 4);
  PutLittleEndian(pe, optional + 112 + 2 * 8 + 4, rsrc.size(), 4);
  // The section header follows the 240-byte optional header at 0x148: name, then virtual size at
  // +8, RVA at +12, raw size at +16 and file offset at +20.
  const std::size_t section = optional + 240;
  pe.resize(section);
  pe += ".rsrc";
  PutLittleEndian(pe, section + 8, rsrc.size(), 4);
  PutLittleEndian(pe, section + 12, PeSample::kRva, 4);
  PutLittleEndian(pe, section + 16, rsrc.size(), 4);
  PutLittleEndian(pe, section + 20, PeSample::kSection, 4);
  // Pads the headers so .rsrc begins at file offset 0x200.
  pe.resize(PeSample::kSection);
  return {pe + rsrc};
}

QString WriteSample(const std::string &bytes) {
  // A fresh file name per call, so no sample overwrites another.
  static int counter = 0;
  const QString path = ScratchDir() + QStringLiteral("/sample-%1.bin").arg(++counter);
  WriteFileBytes(path, QByteArray::fromStdString(bytes));
  return path;
}

} // namespace

TEST(VersionResources, ReadsARealWindowsLibrary) {
  const QString dll = FixturePath("pe/libwinpthread-1_i686.dll");
  SKIP_WITHOUT_FIXTURE(dll);
  EXPECT_EQ(Description(dll), "POSIX WinThreads for Windows");
  EXPECT_EQ(Version(dll), "1, 0, 0, 0");
}

TEST(VersionResources, ReadsAnExecutableFromTheWindowsResourceCompiler) {
  const QString exe = QStringLiteral(VEXA_PE_SAMPLE);
  if (!QFile::exists(exe))
    GTEST_SKIP() << "the mingw-w64 cross tools are not installed; no PE sample was built";
  // Its first string table is 0409; the translation table names 0804 first.
  EXPECT_EQ(Description(exe), "游戏登陆器 Lantern Ridge");
  EXPECT_EQ(Version(exe), "3.1.4.15");
}

TEST(VersionResources, ReadsTheBlockThisTestProgramEmbeds) {
  // tests/platform embeds "game Module" 2.5.0.17 through vexa_embed_version_info.
  EXPECT_EQ(Description("/proc/self/exe"), "game Module");
  EXPECT_EQ(Version("/proc/self/exe"), "2.5.0.17");
}

TEST(VersionResources, MinimalSamplesOfBothFormatsAreRead) {
  EXPECT_EQ(Description(WriteSample(MakePe(SampleBlock()).bytes)), "game Module");
  EXPECT_EQ(Description(WriteSample(MakeElf(kVersionInfoSection, SampleBlock()).bytes)),
            "game Module");
}

TEST(VersionResources, FilesWithoutAResourceGiveEmptyTexts) {
  EXPECT_EQ(Description(ScratchDir() + "/missing.exe"), "");
  EXPECT_EQ(Description(WriteSample("plain text, no executable")), "");
  EXPECT_EQ(Description(WriteSample("")), "");
  // A block in a section of another name is not found.
  EXPECT_EQ(Description(WriteSample(MakeElf(".note.other", SampleBlock()).bytes)), "");
  EXPECT_EQ(Description(ScratchDir()), "") << "a directory";
}

TEST(VersionResources, DamagedPeStructuresGiveEmptyTexts) {
  const PeSample good = MakePe(SampleBlock());
  const std::size_t rsrc = PeSample::kSection;
  struct Damage {
    const char *what;
    std::size_t at;
    std::uint64_t value;
    int width;
  };
  // Offsets are file positions: rsrc plus a tree offset reaches the .rsrc data. The first two
  // cases make the directory walk loop. The first child starts at kBlock + 92, after the 6-byte
  // header, the 32-byte key padded to 40, and the 52-byte fixed part.
  const Damage damages[] = {
      {"language level points back at the root", rsrc + PeSample::kNames + 20, 0x80000000u, 4},
      {"name level points at itself", rsrc + PeSample::kNames + 20, 0x80000000u | PeSample::kNames,
       4},
      {"data entry claims 4 GiB", rsrc + PeSample::kData + 4, 0xFFFFFFF0u, 4},
      {"data entry outside every section", rsrc + PeSample::kData, 0x7FFF0000u, 4},
      {"65535 named entries in a tiny file", rsrc + PeSample::kRoot + 12, 0xFFFF, 2},
      {"section table beyond the file", 0x46, 96, 2},
      {"header offset beyond the file", 0x3C, 0x7FFFFFF0u, 4},
      {"unknown optional header", 0x58, 0x999, 2},
      {"version block longer than its data", rsrc + PeSample::kBlock, 0xFFFF, 2},
      {"first child of zero length", rsrc + PeSample::kBlock + 92, 0, 2},
      {"first child longer than its parent", rsrc + PeSample::kBlock + 92, 0x7000, 2},
  };
  ASSERT_EQ(Description(WriteSample(good.bytes)), "game Module");
  for (const Damage &d : damages) {
    std::string bytes = good.bytes;
    // Each case damages a fresh copy, so only one field differs from the good sample.
    PutLittleEndian(bytes, d.at, d.value, d.width);
    EXPECT_EQ(Description(WriteSample(bytes)), "") << d.what;
  }
}

TEST(VersionResources, EveryTruncationOfASampleGivesAnEmptyText) {
  const std::string pe = MakePe(SampleBlock()).bytes;
  const std::string elf = MakeElf(kVersionInfoSection, SampleBlock()).bytes;
  const QString dir = NewScratchSubdir("truncated");
  // The PE block ends its file; the ELF section table ends its file, and the last 24 bytes of
  // its last header (link, info, alignment, entry size) are never needed.
  const std::pair<const std::string *, std::size_t> samples[] = {{&pe, pe.size()},
                                                                 {&elf, elf.size() - 24}};
  // Every prefix from 0 up to needed - 1 bytes must fail.
  for (const auto &[whole, needed] : samples) {
    for (std::size_t length = 0; length < needed; ++length) {
      // A new file each time: rewriting one file in place would flush the disk at every step.
      const QString path = dir + QStringLiteral("/%1-%2").arg(whole->size()).arg(length);
      WriteFileBytes(path, QByteArray::fromStdString(whole->substr(0, length)));
      ASSERT_EQ(Description(path), "") << length << " of " << whole->size() << " bytes";
    }
  }
}

TEST(VersionResources, DamagedElfStructuresGiveEmptyTexts) {
  const ElfSample good = MakeElf(kVersionInfoSection, SampleBlock());
  struct Damage {
    const char *what;
    std::size_t at;
    std::uint64_t value;
    int width;
  };
  // ELF64 fields: 0x28 section table offset, 0x3A entry size, 0x3E name table index, 4 the class
  // byte; in a section header, +0 name offset, +4 type, +0x18 file offset and +0x20 size. 0x10000
  // is one more than a 16-bit block length can state.
  const Damage damages[] = {
      {"section claims 1 TiB", good.sectionHeader + 0x20, 1ull << 40, 8},
      {"section larger than any version resource", good.sectionHeader + 0x20, 0x10000, 8},
      {"section beyond the file", good.sectionHeader + 0x18, 1ull << 40, 8},
      {"name table index out of range", 0x3E, 7, 2},
      {"section headers too small", 0x3A, 0x10, 2},
      {"section table beyond the file", 0x28, 1ull << 40, 8},
      {"section headers of 64 KiB each", 0x3A, 0xFFFF, 2},
      {"name offset beyond the name table", good.sectionHeader, 0x7FFFFFFF, 4},
      {"no bits in the file", good.sectionHeader + 4, 8, 4},
      {"unknown class", 4, 9, 1},
  };
  ASSERT_EQ(Description(WriteSample(good.bytes)), "game Module");
  for (const Damage &d : damages) {
    std::string bytes = good.bytes;
    PutLittleEndian(bytes, d.at, d.value, d.width);
    EXPECT_EQ(Description(WriteSample(bytes)), "") << d.what;
  }
}

TEST(VersionInfoBlock, QueriesFollowTheFirstTranslationAndIgnoreCase) {
  VersionInfoFields fields;
  // The last character takes four UTF-8 bytes, so it needs a surrogate pair in UTF-16.
  fields.fileDescription = "Emberfall 客户端 \xF0\x9F\x8E\xB2"; // a character beyond 16 bits
  fields.fileVersion = "1.10.0.3";
  fields.language = 0x0409;
  fields.codePage = 0x04E4;
  const std::string block = BuildVersionInfoBlock(fields);
  EXPECT_EQ(QueryVersionString(block, "FileDescription"), fields.fileDescription);
  // The string table key is language then code page in hex, 0409 and 04e4; the lowercase path also
  // checks that queries ignore case.
  EXPECT_EQ(QueryVersionText(block, "\\STRINGFILEINFO\\040904e4\\fileversion"), "1.10.0.3");
  EXPECT_EQ(QueryVersionString(block, "CompanyName"), "");
  const auto translation = QueryVersionValue(block, "\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  // Language then code page, each as 16-bit little-endian.
  EXPECT_EQ(*translation, std::string("\x09\x04\xE4\x04", 4));
  // The fixed part carries the numbers of the version text.
  const auto fixed = QueryVersionValue(block, "\\");
  ASSERT_TRUE(fixed && fixed->size() == 52);
  std::uint32_t signature = 0, ms = 0, ls = 0;
  // The fixed part starts with its signature; the file version's high and low 32-bit halves sit at
  // offsets 8 and 12.
  std::memcpy(&signature, fixed->data(), 4);
  std::memcpy(&ms, fixed->data() + 8, 4);
  std::memcpy(&ls, fixed->data() + 12, 4);
  EXPECT_EQ(signature, 0xFEEF04BDu);
  EXPECT_EQ(ms, (1u << 16) | 10u);
  EXPECT_EQ(ls, 3u);
}
