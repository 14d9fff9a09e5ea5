// The launcher's own update, the critical and background runs and the on-demand table,
// against a loopback HTTP server; replacements run the real sh script.
#include "update/SelfUpdate.h"

#include "update/FileDownManager.h"

#include "UpdateTestSupport.h"
#include "core/Trace.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>

namespace vexa::update {
namespace {

using test::NewScratchSubdir;
using test::ReadFileBytes;
using test::WriteFileMakingFolders;

// Gives the digest as upper-case hex; tests that need a lower-case digest call toLower() on the
// result, which tells the two cases apart in the update code.
QString upperMd5Of(const QByteArray &bytes) {
  return QString::fromLatin1(
      QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// What the launcher window would be asked to show.
struct RecordingHost : IUpdateProgressHost {
  // Each host call is appended to calls as a short text, so a test can compare the whole order of
  // calls with one list.
  void setOverallTotal(std::int64_t items) override {
    calls << QStringLiteral("total %1").arg(items);
  }
  void itemStarted() override {
    // Makes the first itemStarted throw, so that a test can check how an error escaping the host
    // is reported.
    if (throwOnItemStart)
      throw std::runtime_error("window gone");
    calls << QStringLiteral("started");
  }
  void progress(std::int64_t maximum, std::int64_t position) override {
    // Only the latest pair is kept; earlier progress calls are overwritten.
    lastProgress = {maximum, position};
  }
  void downloadBegan(std::int64_t total) override {
    calls << QStringLiteral("began %1").arg(total);
  }
  void downloadEnded() override { calls << QStringLiteral("ended"); }
  void itemFinished() override { calls << QStringLiteral("finished"); }
  void statusText(const QString &text) override {
    calls << text;
    // Once set, this stays true, so a single status call made on a thread other than the
    // application's fails the check.
    offThread = offThread || QThread::currentThread() != qApp->thread();
  }
  QStringList calls;
  bool offThread = false; // a call reached the host on another thread
  // {-1, -1} means progress was never called.
  std::pair<std::int64_t, std::int64_t> lastProgress{-1, -1};
  bool throwOnItemStart = false;
};

// The status line as the player reads it.
class StatusLine {
public:
  // Routes status lines into lines while this object lives; each line is the kind number followed
  // by the text, so "0…" means kind 0 and "1…" kind 1.
  StatusLine() {
    SetStatusSink([this](int kind, const QString &text) { lines << QString::number(kind) + text; });
  }
  // Clears the sink so that later status calls do not write into a destroyed list.
  ~StatusLine() { SetStatusSink({}); }
  QStringList lines;
};

class ServedFiles : public ::testing::Test {
protected:
  // Serves every registered name under /files/ and answers 404 for any other name.
  void SetUp() override {
    http_.server().Get(R"(/files/(.+))",
                       [this](const httplib::Request &request, httplib::Response &response) {
                         // Counted before the lookup, so requests for unknown names count too; the
                         // counter is atomic because the handler runs on the server's thread while
                         // the test reads it.
                         ++requests_;
                         // matches[1] is the part of the path after /files/.
                         const auto found = files_.find(request.matches[1].str());
                         if (found == files_.end()) {
                           response.status = 404;
                           return;
                         }
                         response.set_content(found->second.constData(), found->second.size(),
                                              "application/octet-stream");
                       });
    ASSERT_TRUE(http_.Start());
  }
  // Serving the same name again replaces its bytes.
  void serve(const std::string &name, const QByteArray &bytes) { files_[name] = bytes; }
  QString url(const QString &name) const { return http_.url("/files/" + name); }

  test::LoopbackHttp http_;
  std::map<std::string, QByteArray> files_;
  std::atomic<int> requests_{0};
};

// Returns the added item so that callers can set further fields, such as Path or Zip, in place.
TUpdateItem &addItem(TServerInfo &info, const QString &name, const QString &url, TutDownType type,
                     const QString &code = {}, bool enable = true) {
  TUpdateItem &item = info.UpdateItems.Add();
  item.FileName = name;
  item.Url = url;
  item.DownType = type;
  item.Code = code;
  item.Enable = enable;
  return item;
}

// --- critical and background runs ---------------------------------------------------------

using UpdateRuns = ServedFiles;

TEST_F(UpdateRuns, CriticalRunInstallsItsItemsWithProgressAndAClosingStatus) {
  const QByteArray good = "critical file", other = "background file";
  serve("good.dat", good);
  serve("bad.dat", "not what the code says");
  serve("later.dat", other);
  TServerInfo info;
  // The lower-case digest still matches, so good.dat is installed.
  addItem(info, "good.dat", url("good.dat"), dtSystem, upperMd5Of(good).toLower());
  // The digest belongs to other bytes, so bad.dat is downloaded but not kept.
  addItem(info, "bad.dat", url("bad.dat"), dtSystem, upperMd5Of("something else"));
  addItem(info, "off.dat", url("good.dat"), dtSystem, {}, false);
  addItem(info, "later.dat", url("later.dat"), dtBackground);
  addItem(info, "ondemand.dat", url("good.dat"), dtDownIfNeed);
  const QString base = NewScratchSubdir("game") + '/';

  RecordingHost host;
  StatusLine status;
  RunCriticalUpdates(info, base, host);

  EXPECT_EQ(ReadFileBytes(base + "good.dat"), good);
  // good.dat is the only file left: the bad download is gone, and the disabled, background and
  // on-demand items were not written.
  EXPECT_EQ(QDir(base).entryList(QDir::Files), QStringList{"good.dat"});
  // The overall bars count every critical item, the disabled one included.
  const QStringList expected = {
      "total 3",  "started", "正在检查：good.dat", "正在更新：good.dat", "更新完成：good.dat",
      "finished", "started", "正在检查：bad.dat",  "正在更新：bad.dat",  "更新失败：bad.dat",
      "finished"};
  // The disabled item counts toward the total of 3 but gets no started, status or finished calls
  // of its own.
  EXPECT_EQ(host.calls, expected);
  // 22 is the length of "not what the code says", the last file downloaded in this run.
  EXPECT_EQ(host.lastProgress.second, 22) << "the last progress shows the bad file's bytes";
  EXPECT_EQ(status.lines, QStringList{"0关键更新已完成,可以进入游戏了"});

  host.calls.clear();
  status.lines.clear();
  // The background run handles only later.dat, so its total is 1.
  RunBackgroundUpdates(info, base, host);
  EXPECT_EQ(ReadFileBytes(base + "later.dat"), other);
  EXPECT_EQ(host.calls.first(), "total 1");
  EXPECT_EQ(status.lines, QStringList{"0所有后台文件更新完成..."});
  // Neither run fetches on-demand items.
  EXPECT_FALSE(QFile::exists(base + "ondemand.dat"));
}

TEST_F(UpdateRuns, AnErrorThatEscapesTheRunIsShownAsAnUpdateFault) {
  serve("a.dat", "a");
  TServerInfo info;
  addItem(info, "a.dat", url("a.dat"), dtSystem);
  RecordingHost host;
  // The exception comes from inside the run, through the host, and is not thrown by
  // RunCriticalUpdates itself.
  host.throwOnItemStart = true;
  StatusLine status;
  RunCriticalUpdates(info, NewScratchSubdir("game"), host);
  // The fault is reported with kind 1, while the runs that finish report kind 0.
  EXPECT_EQ(status.lines, QStringList{"1更新异常..."});
}

TEST_F(UpdateRuns, StartupStepsRunOnAWorkerAndReachTheWindowOnItsThread) {
  serve("sys.dat", "system");
  serve("bg.dat", "background");
  TServerInfo info;
  addItem(info, "sys.dat", url("sys.dat"), dtSystem);
  addItem(info, "bg.dat", url("bg.dat"), dtBackground);
  addItem(info, "later.dat", url("bg.dat"), dtDownIfNeed);
  const QString base = NewScratchSubdir("launcher") + '/';
  // The bare QObject is the window whose thread must receive every host call.
  QObject window;
  RecordingHost host;
  StatusLine status;
  // The global table is cleared before the run and again at the end, so that entries do not pass
  // between tests.
  g_FileDownManager.Clear();
  // All three steps run on a worker thread; the host is reached only through the queued host that
  // RunOffWindowThread builds.
  ASSERT_TRUE(test::RunOffWindowThread(window, host, [&](IUpdateProgressHost &progress) {
    RegisterOnDemandItems(info, g_FileDownManager);
    RunCriticalUpdates(info, base, progress);
    RunBackgroundUpdates(info, base, progress);
  }));
  EXPECT_EQ(ReadFileBytes(base + "sys.dat"), "system");
  EXPECT_EQ(ReadFileBytes(base + "bg.dat"), "background");
  // This holds only if the queued host delivers every status call on the application thread.
  EXPECT_FALSE(host.offThread);
  EXPECT_TRUE(host.calls.contains("更新完成：bg.dat"));
  EXPECT_EQ(status.lines,
            QStringList({"0关键更新已完成,可以进入游戏了", "0所有后台文件更新完成..."}));
  // An upper-case lookup finds "later.dat", so Find ignores case.
  EXPECT_NE(g_FileDownManager.Find("LATER.DAT"), nullptr);
  g_FileDownManager.Clear();
}

// --- on-demand table ----------------------------------------------------------------------

TEST(OnDemandTable, HoldsEnabledOnDemandItemsOncePerFileNameWithoutDownloading) {
  TServerInfo info;
  // Path is set only on the first item of this name.
  addItem(info, "maps/Frostvale.map", "http://127.0.0.1:9/a", dtDownIfNeed).Path = ".\\res";
  // The same file name in other letter case counts as a duplicate entry.
  addItem(info, "MAPS/FROSTVALE.MAP", "http://127.0.0.1:9/second", dtDownIfNeed);
  addItem(info, "off.pak", "http://127.0.0.1:9/off", dtDownIfNeed, {}, false);
  addItem(info, "sys.pak", "http://127.0.0.1:9/sys", dtSystem);
  TUpdateItem &archive = addItem(info, "music.rar", "ftp://127.0.0.1:9/m", dtDownIfNeed);
  archive.Zip = true;
  archive.DownKind = dkFtp;

  TFileDownManager table;
  RegisterOnDemandItems(info, table);
  // 2 entries: the map, stored once, and the archive; off.pak is disabled and sys.pak is not an
  // on-demand item.
  ASSERT_EQ(table.Count(), 2);
  const TFileItem *map = table.Find("Maps/frostvale.map");
  ASSERT_NE(map, nullptr);
  // The stored name is the spelling of the later duplicate, while Url and Path are those of the
  // first.
  EXPECT_EQ(map->FileName, "MAPS/FROSTVALE.MAP");
  EXPECT_EQ(map->Url, "http://127.0.0.1:9/a") << "the first item of a name stays";
  EXPECT_EQ(map->Path, ".\\res");
  EXPECT_EQ(map->State, 0);
  const TFileItem *music = table.Find("MUSIC.RAR");
  ASSERT_NE(music, nullptr);
  EXPECT_TRUE(music->Zip);
  EXPECT_EQ(music->DownKind, dkFtp);
  EXPECT_EQ(table.Find("off.pak"), nullptr);
  EXPECT_EQ(table.Find("sys.pak"), nullptr);
}

// --- the launcher's own update ------------------------------------------------------------

QStringList tempEntries(const QString &pattern) {
  // Lists files and folders in the temporary directory whose names match the pattern; "." matches
  // every name, which gives a full snapshot.
  return QDir(QDir::tempPath())
      .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
      .filter(QRegularExpression(pattern));
}

// A sleep process plays the running launcher: its pid is passed in self_, so the replacement waits
// until that process ends.
class LauncherUpdate : public ServedFiles {
protected:
  void SetUp() override {
    ServedFiles::SetUp();
    stand_in_.start("sleep", {"60"});
    ASSERT_TRUE(stand_in_.waitForStarted());
    // The folder and the file name both contain a space, so the script is given paths with spaces.
    self_.path = NewScratchSubdir("launcher dir") + "/Vexa Login";
    self_.pid = stand_in_.processId();
    WriteFileMakingFolders(self_.path, running_);
    info_.LoginVerURL = url("launcher");
    info_.LoginVerFile = "Vexa Login";
  }
  void TearDown() override {
    stand_in_.kill();
    stand_in_.waitForFinished();
  }
  // Ends the stand-in for the running launcher and waits for the script to finish.
  void endLauncher() {
    stand_in_.kill();
    ASSERT_TRUE(stand_in_.waitForFinished());
    // The script deletes itself when it is done, so no .sh file left in the temporary directory
    // means it finished.
    ASSERT_TRUE(test::WaitUntil([] { return tempEntries("\\.sh$").isEmpty(); }));
  }
  QString dir() const { return QFileInfo(self_.path).absolutePath() + '/'; }

  // A tiny shell script of 22 bytes stands in for the installed launcher.
  const QByteArray running_ = "#!/bin/sh\n# version 1\n";
  QProcess stand_in_;
  TRunningLauncher self_;
  TServerInfo info_;
  RecordingHost host_;
  StatusLine status_;
};

TEST_F(LauncherUpdate, NoReplacementWhenNothingIsAskedOrTheLauncherIsCurrent) {
  struct Case {
    const char *why;
    std::function<void(TServerInfo &)> set;
  } cases[] = {
      {"no address", [](TServerInfo &info) { info.LoginVerURL.clear(); }},
      {"same digest", [this](TServerInfo &info) { info.LoginVerMD5 = upperMd5Of(running_); }},
      // 7: no kind, yet a value the enumeration can hold.
      {"unknown kind", [](TServerInfo &info) { info.LoginVerKind = static_cast<TupDownKind>(7); }},
      {"file outside the folder", [](TServerInfo &info) { info.LoginVerFile = "../Vexa Login"; }},
      {"absolute file", [](TServerInfo &info) { info.LoginVerFile = "/tmp/Vexa Login"; }},
  };
  // The served file differs from running_, so only each case's change can prevent a replacement.
  serve("launcher", "#!/bin/sh\n# version 2\n");
  const QStringList tempBefore = tempEntries(".");
  for (const Case &c : cases) {
    TServerInfo info;
    info.LoginVerURL = url("launcher");
    info.LoginVerFile = "Vexa Login";
    c.set(info);
    // Each case is checked with a fresh info, so the changes do not add up.
    EXPECT_FALSE(CheckLauncherUpdate(info, self_, host_)) << c.why;
  }
  // Zero requests shows that none of the cases got as far as downloading.
  EXPECT_EQ(requests_, 0);
  EXPECT_EQ(ReadFileBytes(self_.path), running_);
  EXPECT_EQ(tempEntries("."), tempBefore) << "no download, script or unpack folder is left";
}

TEST_F(LauncherUpdate, AFailedDownloadLeavesTheLauncherInPlace) {
  // The served bytes do not match the digest given below, so the download is rejected.
  serve("launcher", "#!/bin/sh\n# truncated");
  info_.LoginVerMD5 = upperMd5Of("#!/bin/sh\n# version 2\n");
  const QStringList tempBefore = tempEntries(".");
  EXPECT_FALSE(CheckLauncherUpdate(info_, self_, host_));
  // At least one request: the test does not fix how many attempts are made.
  EXPECT_GE(requests_, 1);
  EXPECT_TRUE(status_.lines.contains("0开始下载登陆器..."));
  EXPECT_FALSE(status_.lines.contains("0登陆器更新完成，请重新打开登陆器"));
  EXPECT_EQ(ReadFileBytes(self_.path), running_);
  // The rejected download leaves nothing behind in the temporary directory.
  EXPECT_EQ(tempEntries("."), tempBefore);
}

TEST_F(LauncherUpdate, ALowerCaseDigestReplacesEvenTheSameLauncher) {
  serve("launcher", running_);
  // The running file's digest is compared in upper case, so a lower-case digest never matches it
  // and forces a download; the downloaded bytes are still accepted against it.
  info_.LoginVerMD5 = upperMd5Of(running_).toLower();
  ASSERT_TRUE(CheckLauncherUpdate(info_, self_, host_));
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(status_.lines, QStringList({"0检查登陆器版本...", "0开始下载登陆器...",
                                        "0登陆器更新完成，请重新打开登陆器"}));
  // Progress ends at 22 of 22, the full size of the served file.
  const std::pair<std::int64_t, std::int64_t> whole{running_.size(), running_.size()};
  EXPECT_EQ(host_.lastProgress, whole);
  endLauncher();
  EXPECT_EQ(ReadFileBytes(self_.path), running_);
  // The download was moved, so no file starting with tmp is left behind.
  EXPECT_TRUE(tempEntries("^tmp").isEmpty()) << "the download was moved, not copied";
}

TEST_F(LauncherUpdate, AnArchiveIsUnpackedAndEveryMemberReplacedOnceTheLauncherEnded) {
  const QByteArray newLauncher = "#!/bin/sh\necho v3 > \"$(dirname \"$0\")/ran v3\"\n";
  const QString zip = NewScratchSubdir("served") + "/launcher.zip";
  // The archive holds the new launcher and one member in a subfolder, to check that folders inside
  // the archive are recreated.
  test::WriteZip(zip, {{"Vexa Login 3", newLauncher}, {"skins/blue.dat", "skin"}});
  serve("launcher", ReadFileBytes(zip));
  info_.LoginVerZip = true;
  // LoginVerFile names the member inside the archive, and the digest is that member's, not the
  // archive's.
  info_.LoginVerFile = "Vexa Login 3";
  info_.LoginVerMD5 = upperMd5Of(newLauncher);
  ASSERT_TRUE(CheckLauncherUpdate(info_, self_, host_));
  EXPECT_EQ(ReadFileBytes(self_.path), running_) << "nothing moves while the launcher runs";
  endLauncher();
  // The new launcher writes "ran v3" next to itself, so this file shows that the script started
  // it.
  ASSERT_TRUE(test::WaitUntil([&] { return QFile::exists(dir() + "ran v3"); }));
  EXPECT_EQ(ReadFileBytes(dir() + "Vexa Login 3"), newLauncher);
  EXPECT_EQ(ReadFileBytes(dir() + "skins/blue.dat"), "skin");
  // The new launcher has a different name, so the old file is deleted and not overwritten.
  EXPECT_FALSE(QFile::exists(self_.path)) << "the old launcher is removed";
  EXPECT_TRUE(tempEntries("^[0-9A-F]{32}$").isEmpty()) << "the unpack folder is removed";
  EXPECT_TRUE(tempEntries("^tmp").isEmpty()) << "the downloaded archive is removed";
}

} // namespace
} // namespace vexa::update
