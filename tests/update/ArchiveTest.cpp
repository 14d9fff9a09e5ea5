// Zip and RAR extraction: real archives made by other programs, and hostile member names.
#include "update/Archive.h"

#include "UpdateTestSupport.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtEndian>
#include <gtest/gtest.h>

namespace vexa::update {
namespace {

using test::FixturePath;
using test::NewScratchSubdir;
using test::ReadFileBytes;

// The fixtures' int32 tables: for k = i + 1, k·k − 3k + add, clamped at 0.
QByteArray squareTable(int count, int add) {
  // Four little-endian bytes per entry, so the buffer is count·4 long; with add = 1 the first
  // values are 0 (k=1 gives −1, clamped), 0 (k=2 gives −1), then 1 (k=3).
  QByteArray bytes(count * 4, '\0');
  for (int i = 0; i < count; ++i) {
    const qint64 k = i + 1;
    // The arithmetic is done in 64 bits so k·k cannot overflow before the clamp and the narrowing
    // to int32.
    const qint32 v = static_cast<qint32>(std::max<qint64>(k * k - 3 * k + add, 0));
    qToLittleEndian(v, bytes.data() + i * 4);
  }
  return bytes;
}

// Every entry below root, folders ending in "/", sorted.
QStringList tree(const QString &root) {
  QStringList entries;
  // Hidden and System are included so that dot-files or special entries left behind by extraction
  // still show up in the listing.
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    // Each path is made relative to root; a real folder gets a trailing "/" but a link to a folder
    // does not, so "dir/" and "dir/a.txt" are told apart from a link named "dir".
    entries.append(QDir(root).relativeFilePath(info.filePath()) +
                   (info.isDir() && !info.isSymLink() ? "/" : ""));
  }
  entries.sort();
  return entries;
}

// One recorded archive and what extracting it must yield.
struct FixtureCase {
  const char *file;
  // ExtractArchive's return value must equal this list exactly, in order and count.
  QStringList files;                                    // extracted files, in archive order
  std::vector<std::pair<QString, QByteArray>> contents; // some files' exact bytes
  QStringList folders;                                  // folders that must exist
};

// The parameter is an index into fixtureCases(), which builds a fresh vector on every call.
class FixtureArchives : public ::testing::TestWithParam<int> {};

std::vector<FixtureCase> fixtureCases() {
  return {
      {"rar/test_read_format_rar5_stored.rar",
       {"helloworld.txt"},
       {{"helloworld.txt", "hello libarchive test suite!\n"}},
       {}},
      {"rar/test_read_format_rar5_compressed.rar",
       {"test.bin"},
       {{"test.bin", squareTable(300, 1)}},
       {}},
      {"rar/test_read_format_rar5_multiple_files.rar",
       {"test1.bin", "test2.bin", "test3.bin", "test4.bin"},
       {{"test1.bin", squareTable(1024, 2)}, {"test4.bin", squareTable(1024, 5)}},
       {}},
      // The link member is left out; the empty folder is made.
      {"rar/test_read_format_rar.rar",
       {"test.txt", "testdir/test.txt"},
       {{"test.txt", "test text document\r\n"}, {"testdir/test.txt", "test text document\r\n"}},
       {"testdir", "testemptydir"}},
      {"rar/test_read_format_rar_windows.rar",
       {"testdir/test.txt", "test.txt", "testshortcut.lnk"},
       {{"test.txt", "test text file\r\n"}},
       {"testemptydir"}},
      {"rar/test_read_format_rar_unicode.rar",
       {QString::fromUtf8("表だよ/新しいフォルダ/新規テキスト ドキュメント.txt"),
        QString::fromUtf8("表だよ/漢字長いファイル名long-filename-in-漢字.txt"),
        QString::fromUtf8("abcdefghijklmnopqrsテスト.txt")},
       {{QString::fromUtf8("表だよ/漢字長いファイル名long-filename-in-漢字.txt"), "kanji"}},
       {}},
      {"zip/test_read_format_zip_filename_utf8_jp.zip",
       {QString::fromUtf8("表だよ/一覧表.txt"), QString::fromUtf8("表だよ/漢字.txt")},
       {},
       {QString::fromUtf8("表だよ")}},
      {"zip/test_read_format_zip_filename_utf8_ru.zip",
       {QString::fromUtf8("ПРИВЕТ"), QString::fromUtf8("привет")},
       {},
       {}},
  };
}

TEST_P(FixtureArchives, UnpacksTheRecordedEntries) {
  // The case is copied out of the temporary vector, so it outlives that vector.
  const FixtureCase c = fixtureCases()[GetParam()];
  const QString archive = FixturePath(QString::fromLatin1(c.file));
  SKIP_WITHOUT_FIXTURE(archive);
  const QString target = NewScratchSubdir(QStringLiteral("unpack"));
  // A member missing from the list, one too many, or a wrong order all fail this check; link
  // members are expected to be absent.
  EXPECT_EQ(ExtractArchive(archive, target), c.files) << c.file;
  for (const QString &file : c.files)
    EXPECT_TRUE(QFileInfo(target + "/" + file).isFile()) << file.toStdString();
  for (const auto &[file, bytes] : c.contents)
    EXPECT_EQ(ReadFileBytes(target + "/" + file), bytes) << file.toStdString();
  for (const QString &folder : c.folders)
    EXPECT_TRUE(QFileInfo(target + "/" + folder).isDir()) << folder.toStdString();
  // No entry anywhere in the target may be a symbolic link, whichever archive produced it.
  for (const QString &entry : tree(target))
    EXPECT_FALSE(QFileInfo(target + "/" + entry).isSymLink()) << entry.toStdString();
}

// Range yields one instance per case, from 0 to size − 1.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureArchives,
                         ::testing::Range(0, static_cast<int>(fixtureCases().size())));

// An empty expected value means the name is refused. Backslashes count as separators, "." and
// empty segments drop out, and ".." is resolved only while it stays inside. Leading slashes and
// drive letters, with or without a slash, are refused. For example, "a/../../b.txt" first returns
// to the top and then climbs past it, so it is refused.
TEST(UpdArchive, SafeMemberPathTable) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"dir\\sub\\a.txt", "dir/sub/a.txt"},
      {"./a//b/./c", "a/b/c"},
      {"a/../b.txt", "b.txt"},
      {"../a.txt", ""},
      {"..\\a.txt", ""},
      {"a/../../b.txt", ""},
      {"a/b/../../..", ""},
      {"/etc/passwd", ""},
      {"\\windows\\x.dll", ""},
      {"C:/x.txt", ""},
      {"c:x.txt", ""},
      {"D:\\x.txt", ""},
      {"", ""},
      {".", ""},
      {"dir/", "dir"},
  };
  for (const auto &[name, expected] : cases)
    EXPECT_EQ(SafeMemberPath(name), expected) << name.toStdString();
}

class HostileArchive : public ::testing::TestWithParam<const char *> {};

// One hostile name refuses the whole archive: not even the harmless member before it is
// written, and nothing appears outside the target.
TEST_P(HostileArchive, IsRefusedBeforeAnythingIsWritten) {
  const QString work = NewScratchSubdir(QStringLiteral("hostile"));
  const QString archive = work + "/evil.zip";
  // The harmless member comes first, so any write made before the hostile name is checked would
  // show up in the tree.
  test::WriteZip(archive, {{"harmless.txt", "fine"}, {QString::fromUtf8(GetParam()), "evil"}});
  const QString target = work + "/a/b/target";
  EXPECT_THROW(ExtractArchive(archive, target), ArchiveError);
  EXPECT_EQ(tree(work), QStringList{"evil.zip"});
}

INSTANTIATE_TEST_SUITE_P(Names, HostileArchive,
                         ::testing::Values("../evil.txt", "../../evil.txt", "..\\evil.txt",
                                           "x/../../evil.txt", "/tmp/evil.txt", "C:/evil.txt",
                                           "C:\\evil.txt"));

// A link member pointing out of the target is not made, so a later member written "through"
// it lands in a real folder inside the target.
TEST(UpdArchive, LinksAreNotFollowedOutOfTheTarget) {
  const QString work = NewScratchSubdir(QStringLiteral("links"));
  const QString outside = work + "/outside";
  QDir().mkpath(outside);
  const QString archive = work + "/links.zip";
  // The link member named "escape" points at a real folder outside the target and is followed by a
  // file stored beneath it.
  test::WriteZip(archive,
                 {test::ZipMember::Link("escape", outside), {"escape/planted.txt", "planted"}});
  const QString target = work + "/target";
  EXPECT_EQ(ExtractArchive(archive, target), QStringList{"escape/planted.txt"});
  // Nothing reached the outside folder, so the link was never made or followed.
  EXPECT_TRUE(tree(outside).isEmpty());
  EXPECT_FALSE(QFileInfo(target + "/escape").isSymLink());
  EXPECT_EQ(ReadFileBytes(target + "/escape/planted.txt"), "planted");
}

TEST(UpdArchive, BudgetCoversTheWholeArchive) {
  const QString work = NewScratchSubdir(QStringLiteral("budget"));
  const QString archive = work + "/big.zip";
  // Three members that each fit the budget but together do not.
  test::WriteZip(
      archive,
      {{"a", QByteArray(400, 'a')}, {"b", QByteArray(400, 'b')}, {"c", QByteArray(400, 'c')}});
  // Each member is 400 bytes; the total of 1200 exceeds 1000 even though every single member fits.
  ArchiveBudget budget;
  budget.maxTotalBytes = 1000;
  EXPECT_THROW(ExtractArchive(archive, work + "/t1", budget), ArchiveError);
  // The budget is reset to its defaults so this run tests only the member limit: 3 members against
  // a limit of 2.
  budget = {};
  budget.maxMembers = 2;
  EXPECT_THROW(ExtractArchive(archive, work + "/t2", budget), ArchiveError);
  // With the default budget all three members come out, in archive order.
  EXPECT_EQ(ExtractArchive(archive, work + "/t3"), (QStringList{"a", "b", "c"}));
}

TEST(UpdArchive, DamagedArchiveIsAnError) {
  const QString work = NewScratchSubdir(QStringLiteral("damaged"));
  // The file starts with the zip local-header signature but holds only text after it, so reading
  // it must fail.
  test::WriteFileBytes(work + "/not.zip", QByteArrayLiteral("PK\x03\x04 this is no archive"));
  EXPECT_THROW(ExtractArchive(work + "/not.zip", work + "/t"), ArchiveError);
  // A path that does not exist must also raise ArchiveError rather than some other failure.
  EXPECT_THROW(ExtractArchive(work + "/missing.zip", work + "/t"), ArchiveError);
  // A RAR signature and nothing else: libarchive fails without an error text (found by fuzzing).
  test::WriteFileBytes(work + "/bare.rar", QByteArray("Rar!\x1a\x07\x00", 7));
  // The explicit length of 7 above keeps the trailing zero byte that a plain C-string constructor
  // would drop; ArchiveError is expected even when the library gives no message.
  EXPECT_THROW(ExtractArchive(work + "/bare.rar", work + "/t"), ArchiveError);
}

} // namespace
} // namespace vexa::update
