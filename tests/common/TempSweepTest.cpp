// What a start removes of a killed update's leftovers: only our own names, only when stale,
// never through a link, within the depth it was given.
#include "common/TempFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vexa {
namespace {

using test::ReadFileBytes;

// Sets the last modification of a file or folder that many seconds back.
void Age(const QString &path, qint64 ageSeconds) {
  const std::filesystem::path where = path.toStdString();
  std::filesystem::last_write_time(where, std::filesystem::file_time_type::clock::now() -
                                              std::chrono::seconds(ageSeconds));
}

void Write(const QString &path, const QByteArray &bytes, qint64 ageSeconds) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  test::WriteFileBytes(path, bytes);
  Age(path, ageSeconds);
}

TEST(TempSweep, RemovesOnlyOurStaleNamesBesideTargetsAndNotedOnesInTheTemporaryDirectory) {
  const QString game = test::NewScratchSubdir("sweep-game") + '/';
  const QString temp = UserTempDirectory() + '/';
  constexpr qint64 kHour = 3600;
  struct Case {
    QString path;
    qint64 age;
    bool removed;
  };
  const std::vector<Case> beside = {
      {game + ".Game.exe.vexa-Ab3dE9", kHour, true},
      {game + "data/deep/.tide.pak.vexa-000000", kHour, true},
      {game + ".Game.exe.vexa-Ab3dE9x", kHour, false},       // not six characters
      {game + ".Game.exe.backup", kHour, false},             // not our mark
      {game + "Game.exe.vexa-Ab3dE9", kHour, false},         // not hidden
      {game + "a/b/c/d/e/f/g/.x.vexa-Ab3dE9", kHour, false}, // below the depth given
  };
  for (const Case &c : beside)
    Write(c.path, "bytes", c.age);

  const QString download = CreateTempFileName();
  const QString youngDownload = CreateTempFileName();
  const QString unpack = temp + NewGuidHex();
  Write(unpack + "/member.dat", "m", kHour);
  RecordTempName(unpack + '/');
  Age(download, kHour);
  Age(unpack, kHour);
  Age(youngDownload, 60); // quiet for a minute only: perhaps another launcher's
  const QString foreign = temp + "tmp0A0A.tmp";
  Write(foreign, "someone else's", kHour);

  StaleTempSweep sweep;
  sweep.writtenDirs = {game};
  sweep.processStart = QDateTime::currentDateTime();
  sweep.maxDepth = 5;
  const QStringList removed = RemoveStaleTempFiles(sweep);

  for (const Case &c : beside)
    EXPECT_EQ(QFileInfo::exists(c.path), !c.removed) << c.path.toStdString();
  EXPECT_FALSE(QFileInfo::exists(download));
  EXPECT_FALSE(QFileInfo::exists(unpack));
  EXPECT_TRUE(QFileInfo::exists(youngDownload));
  EXPECT_EQ(ReadFileBytes(foreign), "someone else's");
  EXPECT_EQ(removed.size(), 4) << removed.join(' ').toStdString();

  // A later start, once the young download has been quiet long enough, removes it too.
  Age(youngDownload, kHour);
  EXPECT_EQ(RemoveStaleTempFiles(sweep), QStringList{youngDownload});
}

TEST(TempSweep, NothingModifiedSinceTheStartAndNothingBehindALinkIsTouched) {
  const QString game = test::NewScratchSubdir("sweep-links") + '/';
  const QString precious = test::NewScratchSubdir("sweep-precious") + '/';
  Write(precious + "keep.dat", "keep", 3600);
  Write(precious + ".keep.vexa-Ab3dE9", "keep too", 3600);
  ASSERT_TRUE(QFile::link(precious + "keep.dat", game + ".Game.exe.vexa-Ab3dE9"));
  ASSERT_TRUE(QFile::link(precious, game + "linked"));
  Write(game + ".fresh.vexa-Ab3dE9", "being written", 0);

  // A noted name that became a link is not followed either.
  const QString noted = CreateTempFileName();
  ASSERT_TRUE(QFile::remove(noted));
  ASSERT_TRUE(QFile::link(precious, noted));

  StaleTempSweep sweep;
  sweep.writtenDirs = {game};
  sweep.processStart = QDateTime::currentDateTime().addSecs(-30);
  sweep.tempQuietSeconds = 0;
  EXPECT_EQ(RemoveStaleTempFiles(sweep), QStringList());
  EXPECT_EQ(ReadFileBytes(precious + "keep.dat"), "keep");
  EXPECT_EQ(ReadFileBytes(precious + ".keep.vexa-Ab3dE9"), "keep too");
  EXPECT_TRUE(QFileInfo(game + ".Game.exe.vexa-Ab3dE9").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(game + ".fresh.vexa-Ab3dE9"));
}

} // namespace
} // namespace vexa
