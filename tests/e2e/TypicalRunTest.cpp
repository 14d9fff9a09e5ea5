// The launcher's whole typical run, as separate processes against the real demo operator site
// and the stand-in login server: first run on a clean machine, later runs, a patch, a newer
// launcher, and a machine where no directory address answers.
#include "TypicalRun.h"

#include "LauncherProcess.h"
#include "launch/ClientEnvironment.h"
#include "support/EventWait.h"
#include "support/StandInProcess.h"
#include "support/StatusTexts.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <csignal>

using namespace vexa::test;

namespace {

const QString kTitle = QStringLiteral("维克萨远航");
const QString kCriticalDone = QStringLiteral("Print 关键更新已完成,可以进入游戏了");
const QString kBackgroundDone = QStringLiteral("Print 所有后台文件更新完成...");
constexpr int kRunMs = 90000;

// The default skin's launcher window: its width, a point inside the server tree's left column
// and the start button's centre.
constexpr int kWindowWidth = 867, kTreeX = 660, kTreeTop = 122, kStartX = 717, kStartY = 414;

QString md5Of(const QString &path) {
  return QString::fromLatin1(
      QCryptographicHash::hash(ReadFileBytes(path), QCryptographicHash::Md5).toHex());
}

QStringList requestsMatching(const QStringList &requests, const QString &part) {
  return requests.filter(part);
}

// Clicks down the server tree's first rows until a click chooses a server: the first row is
// the first group's heading, the next its first server. Each click is waited for (a heading
// answers with a status text), so that a slow launcher never takes a later row.
bool clickFirstServer(const PrivateDisplay &display, const QString &window, LauncherRun &run) {
  const QString chosen = QStringLiteral("TreeMouseDown SrvID=");
  const QString heading = "Print " + kSelectServer;
  for (int y = 6; y <= 90; y += 6) {
    const qsizetype headings = run.trace().count(heading);
    display.click(window, kTreeX, kTreeTop + y);
    const bool answered = WaitUntil(
        [&] {
          const QString trace = run.trace();
          return trace.contains(chosen) || trace.count(heading) > headings;
        },
        10000);
    if (!answered)
      return false;
    if (run.trace().contains(chosen))
      return true;
  }
  return false;
}

class TypicalRun : public DemoSiteSuite {
protected:
  void SetUp() override {
    DemoSiteSuite::SetUp();
    if (HasFatalFailure())
      return;
    site_ = std::make_unique<OperatorSite>(template_);
    ASSERT_TRUE(site_->started());
    ASSERT_TRUE(PackDemoLauncher(site_->base(), BareLauncher(), launcher()));
  }

  QString launcher() const { return machine_.apps() + "VexaLauncher"; }
  QString gameDir() const {
    return machine_.apps() + QStringLiteral("GameClient%1/").arg(kChannel);
  }

  std::unique_ptr<LauncherRun> start(const QString &path, const QProcessEnvironment &extra = {}) {
    QProcessEnvironment env = machine_.environment(*site_);
    for (const QString &name : extra.keys())
      env.insert(name, extra.value(name));
    return std::make_unique<LauncherRun>(path, env);
  }

  // Starts the launcher and waits until its start-up has run every update step.
  std::unique_ptr<LauncherRun> runUntilReady(const QString &path,
                                             const QProcessEnvironment &extra = {}) {
    auto run = start(path, extra);
    EXPECT_TRUE(run->waitForTrace(kBackgroundDone, kRunMs)) << run->trace().toStdString();
    return run;
  }

  // Every file the first run puts in place, with the bytes the site serves.
  void expectInstalledGame(const QString &dir) {
    const QString site = site_->work() + "/site/";
    EXPECT_EQ(vexa::GetFileDescription(dir + "Game.exe"), QStringLiteral("game Module"));
    EXPECT_EQ(md5Of(dir + "Game.exe"), md5Of(BuiltProgram("tools/game-standin/game-standin")));
    for (const char *file : {"libcocos2d.dll", "mod_launcher/launcher.cfg", "mod_tarn/terrain.bin"})
      EXPECT_TRUE(QFileInfo(dir + file).isFile()) << file;
    EXPECT_TRUE(QFileInfo(dir + "mod_tarn/patch-" + kModuleVersion + ".txt").isFile());
    EXPECT_EQ(ReadFileBytes(dir + "mod_tarn_version.txt"),
              ReadFileBytes(site + "mod/mod_tarn_version.txt"));
  }

  // The update items: critical and background files fetched, the on-demand one only listed.
  void expectUpdateItems(const QString &base) {
    const QString site = site_->work() + "/site/";
    EXPECT_EQ(ReadFileBytes(base + "data/tide-table.txt"),
              ReadFileBytes(site + "updates/tide-table.txt"));
    EXPECT_EQ(ReadFileBytes(base + "data/buoy-list.txt"),
              ReadFileBytes(site + "updates/buoy-list.txt"));
    EXPECT_EQ(ReadFileBytes(base + "data/lighthouse-list.txt"),
              ReadFileBytes(site + "updates/lighthouse-list.txt"));
    EXPECT_EQ(ReadFileBytes(base + "data/harbor-charts.bin"),
              ReadFileBytes(site_->work() + "/album/harbor-charts.bin"));
    EXPECT_FALSE(QFile::exists(base + "sound/harbor-theme.ogg"));
  }

  Machine machine_;
  std::unique_ptr<OperatorSite> site_;
};

TEST_F(TypicalRun, FirstRunOnACleanMachineSetsUpTheGameAndStartsIt) {
  PrivateDisplay display;
  if (display.name().isEmpty())
    GTEST_SKIP() << "needs Xvfb and xdotool to click (scripts/install-deps.sh installs them)";
  QProcessEnvironment onDisplay;
  onDisplay.insert("QT_QPA_PLATFORM", "xcb");
  onDisplay.insert("DISPLAY", display.name());
  auto run = runUntilReady(launcher(), onDisplay);
  const QString trace = run->trace();

  // The game directory: created beside the launcher and recorded.
  EXPECT_TRUE(
      trace.contains(QStringLiteral("当前路径不是游戏客户端 当前文件名(VexaLauncher) 当前路径(%1)")
                         .arg(machine_.apps())))
      << trace.toStdString();
  EXPECT_TRUE(trace.contains(QStringLiteral("创建目录 ") + gameDir()));
  EXPECT_EQ(machine_.registryGamePath(kChannel), gameDir());
  // The launcher copy, the game module and the update items.
  EXPECT_TRUE(trace.contains(QStringLiteral("复制登陆器文件")));
  EXPECT_TRUE(trace.contains(QStringLiteral("打开升级窗口")));
  EXPECT_EQ(md5Of(gameDir() + kCopyName), md5Of(launcher()));
  EXPECT_EQ(vexa::GetFileDescription(gameDir() + kCopyName), QStringLiteral("游戏登陆器"));
  expectInstalledGame(gameDir());
  EXPECT_TRUE(trace.contains(kCriticalDone));
  expectUpdateItems(machine_.apps());
  EXPECT_TRUE(QFile::exists(machine_.desktop() + "VexaLogin.desktop"));
  EXPECT_TRUE(trace.contains(
      QStringLiteral("创建快捷方式  ExeName(%1VexaLogin) Title(VexaLogin)").arg(gameDir())));
  // The cloud stores and the album were asked through their own pages.
  const QStringList requests = site_->requests();
  EXPECT_EQ(requestsMatching(requests, "GET /pan/buoys.html 200").size(), 1);
  EXPECT_EQ(requestsMatching(requests, "GET /share/downloadfile?nid=5531207&shorturl=Lx8Harbor 200")
                .size(),
            1);
  EXPECT_EQ(requestsMatching(requests, "GET /picture/detail/harbor-charts 200").size(), 1);
  EXPECT_EQ(requestsMatching(requests, "GET /album/harbor-charts/part-").size(), 4);

  // A click on the first server probes the stand-in; start launches the game client.
  const QString window = display.waitForWindow(kTitle, kWindowWidth, 10000);
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(clickFirstServer(display, window, *run)) << run->trace().toStdString();
  ASSERT_TRUE(run->waitForTrace("Print " + kServerGood, 20000)) << run->trace().toStdString();
  EXPECT_TRUE(run->trace().contains("TreeMouseDown SrvID=101"));
  ASSERT_TRUE(standIn_->waitForEvents("answer", 1, 10000)) << standIn_->transcript();
  EXPECT_TRUE(standIn_->events("answer").front().value("matched").toBool())
      << standIn_->transcript();
  display.click(window, kStartX, kStartY);
  ASSERT_TRUE(run->process().waitForFinished(30000)) << run->trace().toStdString();
  EXPECT_EQ(run->process().exitCode(), 0);
  const QString reportPath = machine_.root() + "/game-report.json";
  ASSERT_TRUE(WaitUntil([&] { return !ReadFileBytes(reportPath).isEmpty(); }, 20000));
  const QJsonObject report = QJsonDocument::fromJson(ReadFileBytes(reportPath)).object();
  const QJsonObject record = report.value("record").toObject();
  EXPECT_EQ(record.value("serverAddress").toString(), "127.0.0.1")
      << ReadFileBytes(reportPath).constData();
  EXPECT_EQ(record.value("serverPort").toInt(), standIn_->port());
  EXPECT_FALSE(report.contains("envError")) << report.value("envError").toString().toStdString();
}

TEST_F(TypicalRun, LaterRunsFetchNothingAgainAndTheCopyRunsInsideTheGameDirectory) {
  {
    auto first = runUntilReady(launcher());
    ASSERT_TRUE(first->terminate());
  }
  const qsizetype firstRequests = site_->requests().size();
  {
    auto second = runUntilReady(launcher());
    const QString trace = second->trace();
    EXPECT_TRUE(trace.contains(QStringLiteral("无需更新登陆器文件"))) << trace.toStdString();
    EXPECT_FALSE(trace.contains(QStringLiteral("创建目录")));
    ASSERT_TRUE(second->terminate());
  }
  const QStringList again = site_->requests().mid(firstRequests);
  EXPECT_FALSE(again.filter("/mod/mod_tarn_version.txt").isEmpty())
      << again.join('\n').toStdString();
  for (const char *fetched : {"/mod/mod_tarn.zip", "/mod/mod_tarn_patch.zip", "/updates/",
                              "/album/harbor-charts/", "/share/downloadfile", "/pan/"})
    EXPECT_TRUE(again.filter(fetched).isEmpty()) << fetched << "\n"
                                                 << again.join('\n').toStdString();

  // The copy in the game directory, as the desktop link starts it: no registry, no new copy.
  const QString registryBefore = machine_.registryGamePath(kChannel);
  auto inside = runUntilReady(gameDir() + kCopyName);
  const QString trace = inside->trace();
  EXPECT_TRUE(trace.contains(
      QStringLiteral("当前路径是游戏客户端 当前文件名(%1) 当前路径(%2)").arg(kCopyName, gameDir())))
      << trace.toStdString();
  for (const char *absent : {"当前登陆器版本信息", "复制登陆器文件", "目录不存在", "创建目录"})
    EXPECT_FALSE(trace.contains(QString::fromUtf8(absent))) << absent;
  EXPECT_FALSE(QFile::exists(gameDir() + QStringLiteral("GameClient%1").arg(kChannel)));
  EXPECT_EQ(machine_.registryGamePath(kChannel), registryBefore);
  expectUpdateItems(gameDir());
  ASSERT_TRUE(inside->terminate());
}

TEST_F(TypicalRun, RaisedPatchVersionIsDownloadedAndApplied) {
  {
    auto first = runUntilReady(launcher());
    ASSERT_TRUE(first->terminate());
  }
  ASSERT_TRUE(site_->rebuild({"--module-version", "1.0.5"}));
  const qsizetype before = site_->requests().size();
  auto run = runUntilReady(launcher());
  ASSERT_TRUE(run->terminate());

  const QStringList again = site_->requests().mid(before);
  EXPECT_EQ(again.filter("GET /mod/mod_tarn_patch.zip").size(), 1)
      << again.join('\n').toStdString();
  EXPECT_TRUE(again.filter("/mod/mod_tarn.zip").isEmpty());
  EXPECT_TRUE(QFileInfo(gameDir() + "mod_tarn/patch-1.0.5.txt").isFile());
  EXPECT_TRUE(QFileInfo(gameDir() + "mod_tarn/patch-1.0.4.txt").isFile());
  EXPECT_EQ(QJsonDocument::fromJson(ReadFileBytes(gameDir() + "mod_tarn_version.txt"))
                .object()
                .value("version")
                .toString(),
            QStringLiteral("1.0.5"));
}

TEST_F(TypicalRun, NewerLauncherOnTheServerReplacesTheRunningOneWhichThenStarts) {
  const QString newer = NewScratchSubdir("newer") + "/VexaLauncher";
  ASSERT_TRUE(
      PackDemoLauncher(site_->base(), BuiltProgram("demo/next-launcher/launcher-next"), newer));
  ASSERT_TRUE(site_->rebuild({"--launcher", newer, "--launcher-file", "VexaLauncher"}));
  const QString oldVersion = vexa::GetFileVersion(launcher());
  const QString newVersion = vexa::GetFileVersion(newer);
  ASSERT_NE(oldVersion, newVersion);

  auto run = start(launcher());
  ASSERT_TRUE(run->process().waitForFinished(kRunMs)) << run->trace().toStdString();
  const QString trace = run->trace();
  EXPECT_EQ(run->process().exitCode(), 0);
  EXPECT_TRUE(trace.contains(QStringLiteral("Print 登陆器更新完成，请重新打开登陆器")))
      << trace.toStdString();
  // The sequence ended with the self-update: no shortcut in this run.
  EXPECT_FALSE(trace.contains(QStringLiteral("创建快捷方式")));
  EXPECT_FALSE(QFile::exists(machine_.desktop() + "VexaLogin.desktop"));

  // The script replaces the file once the old process has gone and starts the new launcher.
  QList<qint64> running;
  ASSERT_TRUE(
      WaitUntil([&] { return !(running = ProcessesRunning(launcher())).isEmpty(); }, 60000));
  EXPECT_EQ(vexa::GetFileVersion(launcher()), newVersion);
  EXPECT_EQ(md5Of(launcher()), md5Of(newer));
  // The new launcher runs its own start-up: it asks for the module information again and,
  // being the published one, does not fetch itself a second time.
  EXPECT_TRUE(WaitUntil(
      [&] { return site_->requests().filter("/mod/mod_tarn_version.txt").size() >= 2; }, kRunMs))
      << site_->requests().join('\n').toStdString();
  EXPECT_EQ(site_->requests().filter("GET /launcher/VexaLauncher").size(), 1);
  for (const qint64 pid : running)
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return ProcessesRunning(launcher()).isEmpty(); }, 20000));
}

TEST_F(TypicalRun, NoDirectoryKeepsTheLauncherOpenWithTheStatusTexts) {
  RefusingLoopbackPort dead;
  QJsonObject config = DemoConfig(kTitle);
  config["ServerListURL"] = dead.url("/modinfo.json");
  config["ServerListURL2"] = dead.url("/backup/modinfo.json");
  config["ServerListURL3"] = dead.url("/third/modinfo.json");
  const QString path = machine_.apps() + "Deadend";
  QFile::remove(path);
  QFile::copy(PackedLauncher(config), path);

  auto run = start(path);
  ASSERT_TRUE(run->waitForTrace("Print " + kNoLauncherList, kRunMs)) << run->trace().toStdString();
  const QString trace = run->trace();
  for (const QString &status : {kFallback1, kFallback2, kNoList})
    EXPECT_TRUE(trace.contains("Print " + status)) << status.toStdString();
  // The steps before the directory ran; none after it did.
  EXPECT_TRUE(trace.contains(QStringLiteral("创建目录 ")));
  EXPECT_FALSE(trace.contains(QStringLiteral("uHomePath (")));
  EXPECT_FALSE(trace.contains(QStringLiteral("打开升级窗口")));
  EXPECT_TRUE(site_->requests().isEmpty());
  EXPECT_EQ(run->process().state(), QProcess::Running);
  EXPECT_TRUE(run->terminate());
}

} // namespace
