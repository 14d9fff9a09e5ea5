/*
 * Checks how ExeInfoReader finds the enciphered configuration block that a launcher carries at its
 * end. The tests build files from executable bytes, then EncipherConfigBlock of a record, then a
 * Trailer that holds the offset where the block starts. A signed launcher also has zero padding
 * and a certificate table after the trailer, located through the PE header. read() must return the
 * record byte for byte or throw ConfigError, tailLength() reports the bytes after the trailer, and
 * readSkinStream copies a region that the record names.
 */
#include "core/ExeInfo.h"
#include "common/Ansi.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

using namespace vexa;

namespace {

// The title is stored as GBK bytes, and nGMChannel is negative so that the sign is checked on the
// way back.
TExeInfo sampleRecord() {
  TExeInfo r{};
  r.sTitle.assign(ToAnsi(QStringLiteral("测试登陆器")));
  r.ServerListURL.assign("http://127.0.0.1:1/modinfo.json");
  r.sAppName.assign("VexaLogin");
  r.sGameAddress.assign("mod1,mod2");
  r.nSkinOffset = 4;
  r.nSkinSize = 0;
  r.nGMNum = 77;
  r.nGMChannel = -3;
  return r;
}

// The trailer records exe.size(), the offset at which the enciphered block begins in the returned
// bytes.
QByteArray appended(const QByteArray &exe, const TExeInfo &r) {
  return exe + EncipherConfigBlock(r) + Trailer(static_cast<std::uint32_t>(exe.size()));
}

// A minimal PE32 image whose certificate-table entry (at 256 + 152 = 408) points at `cert`.
QByteArray peImage(qint64 size) {
  // The image is zero apart from the bytes set below: MZ, e_lfanew at 0x3C, the PE signature at
  // 256 and the PE32 magic 0x010B at 256 + 24, stored little-endian. The optional header starts at
  // 280, and its certificate-table directory at 280 + 96 + 4 × 8 = 408.
  QByteArray pe(static_cast<qsizetype>(size), '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  const std::uint32_t lfanew = 256;
  std::memcpy(pe.data() + 0x3C, &lfanew, 4);
  std::memcpy(pe.data() + 256, "PE\0\0", 4);
  pe[256 + 24] = 0x0B;
  pe[256 + 25] = 0x01;
  return pe;
}

// The file is a 1024-byte image, then the block and trailer if asked for, `padding` zero bytes and
// a 2000-byte certificate; the entry at 408 holds the certificate's offset and the one at 412 its
// size, so tailLength is padding + 2000.
QByteArray signedLauncher(const TExeInfo &r, int padding, bool withTrailer = true) {
  QByteArray file = peImage(1024);
  if (withTrailer)
    file = appended(file, r);
  file.append(QByteArray(padding, '\0'));
  const std::uint32_t certOffset = static_cast<std::uint32_t>(file.size());
  const QByteArray certificate(2000, '\x5A');
  const std::uint32_t certSize = static_cast<std::uint32_t>(certificate.size());
  std::memcpy(file.data() + 408, &certOffset, 4);
  std::memcpy(file.data() + 412, &certSize, 4);
  return file + certificate;
}

QString writeScratch(const QByteArray &bytes) {
  // The static counter gives each file its own name, so a reader never sees bytes written for an
  // earlier case.
  static int n = 0;
  const QString path = test::NewScratchSubdir("exe") + QStringLiteral("/launcher%1").arg(++n);
  test::WriteFileBytes(path, bytes);
  return path;
}

void expectSameRecord(const TExeInfo &a, const TExeInfo &b) {
  // The comparison covers every byte of the record, including field storage beyond each text's
  // length.
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

} // namespace

TEST(ExeInfo, ReadsTheRecordAnUnsignedLauncherCarries) {
  const TExeInfo record = sampleRecord();
  ExeInfoReader reader(writeScratch(appended(QByteArray(5000, '\x7F'), record)));
  const TExeInfo read = reader.read();
  expectSameRecord(read, record);
  EXPECT_EQ(read.sTitle.text(), QStringLiteral("测试登陆器"));
  EXPECT_EQ(read.nGMChannel, -3);
  // An unsigned launcher ends at the trailer, so nothing follows it.
  EXPECT_EQ(reader.tailLength(), 0);
}

TEST(ExeInfo, FindsTheTrailerBeforeACertificateTableWithUpTo95BytesOfPadding) {
  const TExeInfo record = sampleRecord();
  // Padding of 0, 1, 8 and 95 bytes is accepted; 96 is refused in the next test, so 95 is the
  // largest gap searched.
  for (int padding : {0, 1, 8, 95}) {
    SCOPED_TRACE(padding);
    ExeInfoReader reader(writeScratch(signedLauncher(record, padding)));
    expectSameRecord(reader.read(), record);
    EXPECT_EQ(reader.tailLength(), padding + 2000);
  }
}

// Without a trailer marker there is no configuration; reading the certificate as one
// would hand garbage to the program.
TEST(ExeInfo, RefusesFilesThatCarryNoConfiguration) {
  const TExeInfo record = sampleRecord();
  QByteArray damagedMarker = appended(QByteArray(3000, 'x'), record);
  // Changing the last byte damages the trailer's marker while the block stays intact.
  damagedMarker[damagedMarker.size() - 1] = '\x01';
  const QByteArray cases[] = {
      QByteArray(),                                        // empty file
      QByteArray(100, 'x'),                                // shorter than a block
      QByteArray(5000, 'x'),                               // a bare build output
      damagedMarker,                                       // damaged tail
      appended(QByteArray(3000, 'x'), record).right(1000), // truncated from the front
      signedLauncher(record, 96),                          // trailer too far before the certificate
      signedLauncher(record, 0, false),                    // signed, no trailer at all
  };
  // Each case must make read() throw ConfigError; none may return a record.
  for (const QByteArray &bytes : cases) {
    SCOPED_TRACE(bytes.size());
    ExeInfoReader reader(writeScratch(bytes));
    EXPECT_THROW(reader.read(), ConfigError);
  }
  // A path that does not exist also ends in ConfigError.
  EXPECT_THROW(ExeInfoReader(test::ScratchDir() + "/no-such-file").read(), ConfigError);
}

// A length byte beyond its field never comes from the packing tool: the block is damaged and
// refused like a missing one. One byte less is a full field and reads.
TEST(ExeInfo, RefusesABlockWithATextLongerThanItsField) {
  // ForEachTextField hands the lambda each text field's name, capacity and member pointer; for
  // sAppName, with capacity 20, the lengths tried are 20, which reads, and 21 and 255, which are
  // refused.
  ForEachTextField([](auto f) {
    SCOPED_TRACE(f.name);
    for (const std::size_t length : {f.capacity, f.capacity + 1, std::size_t(255)}) {
      // For a capacity of 255, capacity + 1 is 256, which the uint8 length byte cannot hold.
      if (length > 255) // a 255-byte field has no length byte beyond it
        continue;
      TExeInfo record = sampleRecord();
      auto &field = record.*(f.field);
      // The whole field is filled with 'A', so a length equal to the capacity reads as capacity
      // 'A's.
      std::memset(field.data, 'A', sizeof field.data);
      field.length = static_cast<std::uint8_t>(length);
      ExeInfoReader reader(writeScratch(appended(QByteArray(64, 'x'), record)));
      if (length <= f.capacity) {
        EXPECT_EQ((reader.read().*(f.field)).text(), QString(int(f.capacity), 'A'));
        continue;
      }
      try {
        reader.read();
        ADD_FAILURE() << "read a length byte of " << length;
      } catch (const ConfigError &e) {
        // The message names the field, the claimed length and the capacity, for example 21 against
        // 20.
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("the configuration block is damaged: %1 claims %2 bytes, its "
                                 "field holds %3")
                      .arg(f.name)
                      .arg(length)
                      .arg(f.capacity));
      }
    }
  });
}

// Deciphering never fails on damage: a zeroed block gives a record of noise, which the length
// bytes give away.
TEST(ExeInfo, RefusesAZeroedBlockBehindAnIntactTrailer) {
  QByteArray file = appended(QByteArray(64, 'x'), sampleRecord());
  // The block starts at offset 64, right after the executable bytes, so this zeroes exactly the
  // block and leaves the trailer intact.
  file.replace(64, int(kConfigBlockSize), QByteArray(kConfigBlockSize, '\0'));
  ExeInfoReader reader(writeScratch(file));
  EXPECT_THROW(reader.read(), ConfigError);
}

TEST(ExeInfo, AssignRefusesTextsBeyondCapacity) {
  TExeInfo record{};
  EXPECT_TRUE(record.sAppName.assign(QByteArray(20, 'a')));
  // 21 bytes exceed the 20-byte field, so assign returns false and keeps the earlier text.
  EXPECT_FALSE(record.sAppName.assign(QByteArray(21, 'b')));
  EXPECT_EQ(record.sAppName.bytes(), QByteArray(20, 'a'));
}

TEST(ExeInfo, TailLengthIsFoundOnceAndKept) {
  const QString path = writeScratch(signedLauncher(sampleRecord(), 12));
  ExeInfoReader reader(path);
  EXPECT_EQ(reader.tailLength(), 2012);
  test::WriteFileBytes(path, appended(QByteArray(64, 'x'), sampleRecord()));
  // The tail length is found on the first call and kept: rewriting the file as an unsigned one
  // does not change the answer.
  EXPECT_EQ(reader.tailLength(), 2012);
}

TEST(ExeInfo, OwnExecutableReadFailsCleanlyAndEmptiesTheRecord) {
  SetOwnExecutablePathForTesting(writeScratch(QByteArray(4000, 'q')));
  TExeInfo record = sampleRecord();
  // On failure ReadExeInfo returns false and leaves the record value-initialised instead of
  // keeping the old contents.
  EXPECT_FALSE(ReadExeInfo(record));
  expectSameRecord(record, TExeInfo{});
  SetOwnExecutablePathForTesting(writeScratch(appended(QByteArray(10, 'x'), sampleRecord())));
  EXPECT_TRUE(LoadExeInfo(record));
  EXPECT_EQ(record.sAppName.text(), "VexaLogin");
  // The empty path undoes the redirection, so later tests do not read this scratch file as the
  // launcher.
  SetOwnExecutablePathForTesting({});
}

TEST(ExeInfo, SkinStreamIsReadOnlyWhereTheFileHoldsIt) {
  const QByteArray skin(300, '\x42');
  TExeInfo record = sampleRecord();
  record.nSkinOffset = 64;
  record.nSkinSize = 300;
  ExeInfoReader reader(writeScratch(appended(QByteArray(64, 'x') + skin, record)));
  // The skin is the 300 bytes at offset 64, between the executable bytes and the block.
  EXPECT_EQ(reader.readSkinStream(reader.read()), skin);
  record.nSkinSize = 0xFFFFFF00u; // a damaged record must not make us allocate its size
  // A size near 4 GiB gives an empty result.
  EXPECT_TRUE(reader.readSkinStream(record).isEmpty());
  record.nSkinOffset = 0xFFFFFFF0u;
  record.nSkinSize = 300;
  // An offset 16 bytes below 4 GiB lies past the end of the file, so the result is empty as well.
  EXPECT_TRUE(reader.readSkinStream(record).isEmpty());
}
