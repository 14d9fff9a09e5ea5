/*
 * Checks the MD5, ANSI conversion and temporary-name helpers against fixed answers. Text digests
 * are taken over the ANSI (GBK) bytes of the text, and file digests must equal the digest of the
 * file's bytes. The conversions put a replacement in place of what they cannot map. The
 * temporary-name test expects the user temporary directory to lie under the scratch directory of
 * the test environment.
 */
#include "common/Ansi.h"
#include "common/Hash.h"
#include "common/TempFiles.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vexa;

TEST(Md5, KnownAnswersOverAnsiBytes) {
  // RFC 1321 test suite, and a GBK text whose bytes are C4 E3 BA C3 ("你好").
  EXPECT_EQ(Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(
      Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
      "57EDF4A22BE3C955AC49DA2E2107B67A");
  // The expected value is computed from the GBK bytes rather than written out, so a match shows
  // that Md5Hex hashes the ANSI form of the text, not its UTF-16 or UTF-8 form.
  EXPECT_EQ(Md5Hex(QStringLiteral("你好")),
            QCryptographicHash::hash(QByteArray("\xC4\xE3\xBA\xC3"), QCryptographicHash::Md5)
                .toHex()
                .toUpper());
}

TEST(Md5, FileDigestMatchesTextDigestAndMissingFileIsEmpty) {
  const QString dir = test::NewScratchSubdir("md5");
  const QString path = dir + "/big.bin";
  QByteArray data;
  // (5 << 19) + 7 is 2,621,447 bytes: two full mebibytes, half of a third, and seven more.
  for (int i = 0; i < (5 << 19) + 7; ++i) // over two of the 1 MiB reads, and a piece
    data.append(static_cast<char>('a' + i % 26));
  test::WriteFileBytes(path, data);
  EXPECT_EQ(Md5FileHex(path),
            QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
  // A file that cannot be opened gives an empty string, not the digest of no bytes.
  EXPECT_EQ(Md5FileHex(dir + "/missing"), QString());
}

TEST(Ansi, ConvertsGbkBothWaysAndReplacesWhatItCannotMap) {
  EXPECT_EQ(ToAnsi(QStringLiteral("节日")), QByteArray("\xBD\xDA\xC8\xD5"));
  EXPECT_EQ(FromAnsi(QByteArray("\xBD\xDA\xC8\xD5")), QStringLiteral("节日"));
  // One '?' stands for the whole emoji, a surrogate pair, not one per UTF-16 unit.
  EXPECT_EQ(ToAnsi(QStringLiteral("a😀b")), QByteArray("a?b"));
  // The byte 0xFF is not GBK and decodes to U+FFFD.
  EXPECT_EQ(FromAnsi(QByteArray("ok\xFF")), QStringLiteral("ok\uFFFD"));
  EXPECT_EQ(ToAnsi(QString()), QByteArray());
}

TEST(TempFiles, NamesFollowTheTemporaryDirectoryAndForms) {
  // The temporary directory is expected to be the scratch directory's tmp folder, compared in
  // cleaned form.
  EXPECT_EQ(UserTempDirectory(), QDir::cleanPath(test::ScratchDir() + "/tmp"));
  const QString a = CreateTempFileName();
  const QString b = CreateTempFileName();
  EXPECT_NE(a, b);
  // CreateTempFileName creates the file as well as the name, and two calls must not return the
  // same name.
  EXPECT_TRUE(QFileInfo::exists(a));
  // The name is "tmp", four uppercase hex digits and ".tmp".
  EXPECT_TRUE(QFileInfo(a).fileName().contains(QRegularExpression("^tmp[0-9A-F]{4}\\.tmp$")));
  EXPECT_EQ(QFileInfo(a).absolutePath(), UserTempDirectory());
  // The GUID form is 32 uppercase hex digits with no dashes or braces.
  EXPECT_TRUE(NewGuidHex().contains(QRegularExpression("^[0-9A-F]{32}$")));
}
