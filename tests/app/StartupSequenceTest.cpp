// The start-up sequence of a real application object and launcher window, with real files in
// scratch folders, the Linux registry file, the desktop folder and the real demo-operator (and
// in-process HTTP peers) on loopback.
#include "app/StartupSequence.h"
#include "LauncherHarness.h"
#include "UpdateTestSupport.h"
#include "app/ClientApp.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "platform/Platform.h"
#include "support/DemoOperatorProcess.h"
#include "support/LogCapture.h"
#include "support/StatusTexts.h"
#include "support/TestEnvironment.h"
#include "ui/windows/MainForm.h"
#include "update/FileDownManager.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexa {
namespace {

using namespace test;

// The description the packed launcher carries in its version resource; the copy check compares it
// with the description of a copy already in the game directory, and a copy with any other
// description is replaced whatever its version.
const QString kLauncherDescription = QStringLiteral("游戏登陆器");
const QString kGameModule = QStringLiteral("game Module");
const QString kOwnVersion = QStringLiteral("1.2.0.0");
// Status texts are matched by their start through Shown, so each of these two only has to open the
// shown line.
const QString kCriticalDone = QStringLiteral("关键更新已完成,可以进入游戏了");
const QString kBackgroundDone = QStringLiteral("所有后台文件更新完成...");

// The Linux registry is kept as a file under XDG_CONFIG_HOME; SetUp deletes it so each case starts
// with no recorded game directory, and its absence shows nothing was recorded.
QString RegistryFile() {
  return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
         QStringLiteral("/vexa-launcher/HKEY_LOCAL_MACHINE.reg");
}

// The game directory's value as the registry file holds it (channel 7 in the test record).
QString RecordedGameDirectoryLine(const QString &directory) {
  // Quoted name and value as the registry file holds them; the directory carries its trailing
  // separator, so a value recorded without it would not match.
  return QStringLiteral("\"Path7\"=\"%1\"").arg(directory);
}

// Writes through the same platform registry the launcher reads, so the sequence takes this
// directory instead of making GameClient7 beside the launcher.
void RecordGameDirectory(const QString &directory) {
  ASSERT_TRUE(platform::platform().registry.writeString(platform::RegistryRoot::LocalMachine,
                                                        "\\SOFTWARE\\DEDivivo\\ExePath", "Path7",
                                                        directory.toStdString()));
}

// The shortcut file the sequence's last step writes; tests take its presence as proof that the
// steps after the updates ran.
QString DesktopLink() {
  return QString::fromStdString(platform::platform().shell.desktopDirectory().string()) +
         QStringLiteral("/VexaTest.desktop");
}

// Every expected line appears, each after the one before it (a line matches by its start).
testing::AssertionResult InOrder(const QStringList &lines, const QStringList &expected) {
  // Index just past the previous match, so each expected line has to be found after the one before
  // it. Example: lines {a, b, a} match expected {b, a} at 1 then 2, but expected {a, b, a, a}
  // fails on the last a.
  qsizetype from = 0;
  for (const QString &wanted : expected) {
    qsizetype at = from;
    // Matching by prefix lets an expected line leave out whatever the launcher appends after it.
    while (at < lines.size() && !lines[at].startsWith(wanted))
      ++at;
    // Running off the end means the line is missing or out of order; the failure prints the whole
    // trace to show which.
    if (at == lines.size())
      return testing::AssertionFailure() << "missing in order: " << wanted.toStdString() << "\n"
                                         << lines.join('\n').toStdString();
    from = at + 1;
  }
  return testing::AssertionSuccess();
}

// False for an empty trace; unlike InOrder, position does not matter.
bool AnyLineStartsWith(const QStringList &lines, const QString &start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const QString &line) { return line.startsWith(start); });
}

// Checks the texts the launcher showed the player; false when nothing was shown.
bool Shown(const std::vector<ShownStatus> &statuses, const QString &text) {
  return std::any_of(statuses.begin(), statuses.end(),
                     [&](const ShownStatus &status) { return status.text.startsWith(text); });
}

// Each test, and each case of a looping test, must start from no settings file, no registry file,
// no shortcut and no registered update items, because the sequence reads all of them.
class Startup : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    g_sTitle = kLauncherTitle;
    QFile::remove(SettingsFileName());
    QFile::remove(RegistryFile());
    QFile::remove(DesktopLink());
    // Update items are held in a shared manager; without clearing it, items from an earlier case
    // would still be found by a later one.
    update::g_FileDownManager.Clear();
  }
  void TearDown() override {
    // The launcher is destroyed first, while the globals it ran with are still set, and only then
    // are the globals reset.
    launcher_.reset();
    ResetSharedVariables();
  }

  // A launcher packed from a program of version 1.2.0.0 in a new folder (its name ends with
  // a separator here).
  QString placeLauncher(const QStringList &urls, const QString &directory = {},
                        const QString &name = QStringLiteral("VexaTest.exe")) {
    // A fresh scratch folder per call, ending in '/', so paths such as launcherDir_ +
    // "GameClient7/" join without a separator; a directory passed in must already end with one.
    launcherDir_ = directory.isEmpty() ? NewScratchSubdir(QStringLiteral("home")) + '/' : directory;
    launcherPath_ = launcherDir_ + name;
    // The packed bytes are kept so tests can check the copy in the game directory byte for byte.
    launcherBytes_ = WritePackedLauncher(
        launcherPath_, urls, ProgramWithVersion(kLauncherDescription, kOwnVersion, "own launcher"));
    return launcherPath_;
  }

  // Runs the whole sequence of the placed launcher; the trace lines it wrote are kept.
  void runSequence() {
    // The capture starts before the launcher is built so that trace lines from construction onward
    // are kept.
    LogCapture trace("launcher.trace");
    launcher_ = TestLauncher::Packed(launcherPath_);
    // The whole sequence is allowed 30000 ms to finish.
    ASSERT_TRUE(launcher_->runStartupSequence(30000));
    trace_ = trace.lines();
  }

  std::unique_ptr<TestLauncher> launcher_;
  QString launcherDir_, launcherPath_;
  QByteArray launcherBytes_;
  QStringList trace_;
};

TEST_F(Startup, FirstRunCreatesAndRecordsTheGameDirectoryCopiesTheLauncherAndLinksIt) {
  const QString site = NewScratchSubdir(QStringLiteral("site"));
  // The module information names the server list through the {{base}} placeholder, the same form
  // the update tests use.
  WriteFileBytes(site + "/modinfo.json", R"({"modData": [{"srvlist": "{{base}}/srvlist.json"}]})");
  WriteFileBytes(site + "/srvlist.json", R"({"custom": {},
    "serverGroup": [{"tag": 1, "name": "晨港"}],
    "serverData": [{"tag": 1, "srvname": "灯塔", "srvid": "1", "srvip": "127.0.0.1",
                    "port": "7000", "state": 1}]})");
  // Serves the site folder over loopback; the test stops at once if the process did not start,
  // since the launcher depends on its address.
  DemoOperatorProcess operatorSite(site);
  ASSERT_TRUE(operatorSite.started()) << operatorSite.errors().toStdString();
  placeLauncher({operatorSite.url("/modinfo.json")});
  runSequence();

  // With no recorded directory, the game directory is made beside the launcher and named for
  // channel 7.
  const QString gameDir = launcherDir_ + "GameClient7/";
  EXPECT_EQ(g_sGamePath, gameDir);
  EXPECT_TRUE(QFileInfo(gameDir).isDir());
  EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(RegistryFile()))
                  .contains(RecordedGameDirectoryLine(gameDir)));
  // The launcher copied into the new game directory has to be identical to the packed launcher.
  EXPECT_EQ(ReadFileBytes(gameDir + "VexaTest.exe"), launcherBytes_);
  const QString link = QString::fromUtf8(ReadFileBytes(DesktopLink()));
  EXPECT_TRUE(link.contains(gameDir + "VexaTest.exe")) << link.toStdString();
  EXPECT_FALSE(launcher_->app().busy);
  // One group line, then its server indented by two spaces.
  EXPECT_EQ(TreeLines(launcher_->tree()), (QStringList{"晨港", "  灯塔-新服"}));

  // The expected step order is detect not being in a client, find the directory missing, create
  // it, read its own version, copy itself, fetch the module list, log the home path, create the
  // shortcut. The copy line shows the target path in lower case.
  EXPECT_TRUE(InOrder(
      trace_, {QStringLiteral("当前路径不是游戏客户端 当前文件名(VexaTest.exe) 当前路径(%1)")
                   .arg(launcherDir_),
               QStringLiteral("目录不存在 "), QStringLiteral("创建目录 ") + gameDir,
               QStringLiteral("当前登陆器版本信息 1.2.0.0"), QStringLiteral("复制登陆器文件"),
               QStringLiteral("0  游戏登陆器  1.2.0.0  ") + (gameDir + "VexaTest.exe").toLower(),
               QStringLiteral("开始获取 Mod 列表"), QStringLiteral("uHomePath (%1)").arg(uHomePath),
               QStringLiteral("创建快捷方式  ExeName(%1VexaTest) Title(VexaTest)").arg(gameDir)}));
  // No update items: neither update run reports.
  EXPECT_FALSE(Shown(launcher_->statuses(), kCriticalDone));
  EXPECT_FALSE(Shown(launcher_->statuses(), kBackgroundDone));
}

// The number at the end of each info line is the comparison result: 0 for the same version, 1 for
// older, -1 for newer, -2 when the copy has no version resource.
TEST_F(Startup, LauncherCopyIsReplacedOnlyWhenOlderOrNoLauncher) {
  struct Case {
    const char *name;
    QByteArray copy;
    QString infoLine;
    bool replaced;
  };
  const Case cases[] = {
      {"same version", ProgramWithVersion(kLauncherDescription, kOwnVersion, "earlier copy"),
       "登陆器文件信息 游戏登陆器 1.2.0.0 0", false},
      {"older version", ProgramWithVersion(kLauncherDescription, "1.1.9.0", "older copy"),
       "登陆器文件信息 游戏登陆器 1.1.9.0 1", true},
      {"newer version", ProgramWithVersion(kLauncherDescription, "1.10.0.0", "newer copy"),
       "登陆器文件信息 游戏登陆器 1.10.0.0 -1", false},
      {"no version resource", "plain bytes", "登陆器文件信息   -2", true},
      {"another program", ProgramWithVersion("某工具", kOwnVersion, "tool"),
       "登陆器文件信息 某工具 1.2.0.0 0", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand so that every case starts with a cleared registry, shortcut and download
    // manager.
    SetUp();
    const QString gameDir = NewScratchSubdir(QStringLiteral("game")) + '/';
    WriteFileBytes(gameDir + "VexaTest.exe", c.copy);
    RecordGameDirectory(gameDir);
    placeLauncher({"local"});
    runSequence();
    EXPECT_EQ(g_sGamePath, gameDir);
    EXPECT_EQ(ReadFileBytes(gameDir + "VexaTest.exe"), c.replaced ? launcherBytes_ : c.copy);
    EXPECT_TRUE(InOrder(trace_, {QStringLiteral("当前登陆器版本信息 1.2.0.0"), c.infoLine,
                                 c.replaced ? QStringLiteral("更新登陆器文件")
                                            : QStringLiteral("无需更新登陆器文件")}));
    // Proves the recorded directory was taken as it is, without being treated as missing.
    EXPECT_FALSE(AnyLineStartsWith(trace_, QStringLiteral("目录不存在")));
    // Ends this case's launcher before the next case builds its own.
    launcher_.reset();
  }
}

TEST_F(Startup, GameExeComesFromTheFirstGameModuleWhenItIsNotOne) {
  const QByteArray module = ProgramWithVersion(kGameModule, "3.1.0.0", "game module");
  struct Case {
    const char *name;
    QByteArray gameExe;
    QByteArray expected;
  };
  const QByteArray otherProgram = ProgramWithVersion("某工具", "1.0.0.0", "tool");
  const QByteArray currentModule = ProgramWithVersion(kGameModule, "3.0.0.0", "current module");
  const Case cases[] = {
      {"Game.exe of another program", otherProgram, module},
      {"Game.exe is a game module already", currentModule, currentModule},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const QString gameDir = NewScratchSubdir(QStringLiteral("game")) + '/';
    WriteFileBytes(gameDir + "Game.exe", c.gameExe);
    WriteFileBytes(gameDir + "Module.exe", module);
    RecordGameDirectory(gameDir);
    placeLauncher({"local"});
    runSequence();
    EXPECT_EQ(ReadFileBytes(gameDir + "Game.exe"), c.expected);
    // The trace gives the source path in lower case and the target path as written.
    const QString copied = QStringLiteral("备份游戏主程序  %1 复制到 %2")
                               .arg((gameDir + "Module.exe").toLower(), gameDir + "Game.exe");
    // The copy line appears exactly when Game.exe's content changed.
    EXPECT_EQ(AnyLineStartsWith(trace_, copied), c.expected != c.gameExe);
    launcher_.reset();
  }
}

// The mod_launcher and mod_tarn folders and the library file make the folder count as a game
// client; the launcher gets another name so no VexaTest.exe can turn up there by accident.
TEST_F(Startup, FromInsideAGameClientDirectoryNothingIsReadRecordedOrCopied) {
  const QString gameDir = NewScratchSubdir(QStringLiteral("client")) + '/';
  QDir(gameDir).mkpath("mod_launcher");
  QDir(gameDir).mkpath("mod_tarn");
  WriteFileBytes(gameDir + "libcocos2d.dll", "library");
  placeLauncher({"local"}, gameDir, QStringLiteral("Launcher.bin"));
  runSequence();

  EXPECT_EQ(g_sGamePath, gameDir);
  EXPECT_FALSE(QFile::exists(RegistryFile())) << "the registry was opened";
  EXPECT_FALSE(QFile::exists(gameDir + "VexaTest.exe"));
  EXPECT_TRUE(InOrder(trace_, {QStringLiteral("当前路径是游戏客户端 当前文件名(Launcher.bin) "
                                              "当前路径(%1)")
                                   .arg(gameDir)}));
  // The version-reading step never ran, so no copy or comparison took place.
  EXPECT_FALSE(AnyLineStartsWith(trace_, QStringLiteral("当前登陆器版本信息")));
  EXPECT_FALSE(launcher_->app().busy);
}

// In each case something blocks a step, yet the sequence reaches its end with no red status and
// the shortcut written.
TEST_F(Startup, BadGameDirectoriesAndFailedCopiesLetTheSequenceGoOn) {
  struct Case {
    const char *name;
    // Prepares the machine for a launcher in `home`; answers the expected game directory.
    std::function<QString(const QString &home)> prepare;
    std::function<void(const QString &gameDir)> check;
  };
  const Case cases[] = {
      {"registry names a missing directory",
       [](const QString &home) {
         // This path is never created, so the sequence reports it missing and falls back to
         // GameClient7 beside the launcher.
         RecordGameDirectory(ScratchDir() + "/gone/");
         return home + "GameClient7/";
       },
       [this](const QString &gameDir) {
         EXPECT_TRUE(AnyLineStartsWith(trace_, "目录不存在 " + ScratchDir() + "/gone/"));
         EXPECT_TRUE(QFileInfo(gameDir).isDir());
         EXPECT_EQ(ReadFileBytes(gameDir + "VexaTest.exe"), launcherBytes_);
       }},
      {"game directory cannot be created",
       [](const QString &home) {
         // A plain file with the directory's name makes creating the directory fail.
         WriteFileBytes(home + "GameClient7", "a file in the way");
         return home + "GameClient7/";
       },
       [](const QString &gameDir) {
         EXPECT_FALSE(QFileInfo(gameDir).isDir());
         // chopped(1) drops the trailing '/' so the blocking file itself is read; it must be left
         // untouched.
         EXPECT_EQ(ReadFileBytes(gameDir.chopped(1)), "a file in the way");
       }},
      {"launcher copy cannot be written",
       [](const QString &) {
         const QString gameDir = NewScratchSubdir(QStringLiteral("game")) + '/';
         // A directory where the launcher copy should go, so writing the copy fails; the file
         // inside shows that the directory survived.
         QDir(gameDir).mkpath("VexaTest.exe");
         WriteFileBytes(gameDir + "VexaTest.exe/keep", "kept");
         RecordGameDirectory(gameDir);
         return gameDir;
       },
       [](const QString &gameDir) {
         EXPECT_EQ(ReadFileBytes(gameDir + "VexaTest.exe/keep"), "kept");
         // Hidden files starting with .VexaTest would be a temporary copy that was left in place
         // after the failed write.
         EXPECT_TRUE(QDir(gameDir).entryList({".VexaTest*"}, QDir::Hidden | QDir::Files).isEmpty())
             << "a temporary copy was left behind";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const QString home = NewScratchSubdir(QStringLiteral("home")) + '/';
    const QString gameDir = c.prepare(home);
    placeLauncher({"local"}, home);
    runSequence();
    EXPECT_EQ(g_sGamePath, gameDir);
    // Recorded in every case, even when it could not be made.
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(RegistryFile()))
                    .contains(RecordedGameDirectoryLine(gameDir)));
    c.check(gameDir);
    EXPECT_FALSE(launcher_->app().busy);
    EXPECT_TRUE(QFile::exists(DesktopLink())); // the later steps ran
    // Failures in these steps must not show a status in red.
    for (const ShownStatus &status : launcher_->statuses())
      EXPECT_NE(status.colour, clRed) << status.text.toStdString();
    launcher_.reset();
  }
}

// The update steps with a server list that names update items.
class StartupUpdates : public Startup {
protected:
  // The site and the demo operator are set up once per test; the looping tests call only
  // Startup::SetUp per case, so the operator keeps running while the shared state is reset.
  void SetUp() override {
    Startup::SetUp();
    site_ = NewScratchSubdir(QStringLiteral("site"));
    WriteFileBytes(site_ + "/modinfo.json",
                   R"({"modData": [{"srvlist": "{{base}}/srvlist.json"}]})");
    WriteFileBytes(site_ + "/sys.dat", "critical bytes");
    WriteFileBytes(site_ + "/bg.dat", "background bytes");
    operator_ = std::make_unique<DemoOperatorProcess>(site_);
    ASSERT_TRUE(operator_->started()) << operator_->errors().toStdString();
  }
  // A server list with one server and these members besides.
  void serveList(const QString &members) {
    // members is placed after serverData and before the closing brace, so it has to begin with a
    // comma, for example , "updateItems": [...].
    WriteFileBytes(site_ + "/srvlist.json",
                   (QStringLiteral(R"({"custom": {}, "serverGroup": [{"tag": 1, "name": "晨港"}],
      "serverData": [{"tag": 1, "srvname": "灯塔", "srvid": "1", "srvip": "127.0.0.1",
                      "port": "7000", "state": 1}])") +
                    members + "}")
                       .toUtf8());
  }
  static QString item(const QString &fileName, const QString &url, int downType) {
    // The first arg fills %1 with the url and %2 with the file name; the second fills %3 with the
    // download type. The cases use 0 for critical, 1 for background and 2 for on-demand items.
    return QStringLiteral(R"({"Url": "%1", "FileName": "%2", "DownType": %3})")
        .arg(url, fileName)
        .arg(downType);
  }
  QString modinfoUrl() const { return operator_->url("/modinfo.json"); }

  QString site_;
  std::unique_ptr<DemoOperatorProcess> operator_;
};

TEST_F(StartupUpdates, CriticalAndBackgroundItemsAreFetchedOnlyWhenListed) {
  struct Case {
    const char *name;
    QStringList items;
    bool critical, background;
  };
  const QString base = QStringLiteral("{{base}}");
  const Case cases[] = {
      {"only an on-demand item", {item("later.dat", base + "/bg.dat", 2)}, false, false},
      {"critical and background items",
       {item("sys.dat", base + "/sys.dat", 0), item("bg.dat", base + "/bg.dat", 1),
        item("later.dat", base + "/bg.dat", 2)},
       true,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Startup::SetUp();
    // Each case has its own server list; serveList writes the file again before this case's
    // launcher starts.
    serveList(QStringLiteral(R"(, "updateItems": [%1])").arg(c.items.join(',')));
    placeLauncher({modinfoUrl()});
    runSequence();
    const auto &statuses = launcher_->statuses();
    EXPECT_EQ(Shown(statuses, kCriticalDone), c.critical);
    EXPECT_EQ(Shown(statuses, kBackgroundDone), c.background);
    // Fetched items land in the launcher's own folder, not in a game directory.
    EXPECT_EQ(QFile::exists(launcherDir_ + "sys.dat"), c.critical);
    if (c.critical) {
      EXPECT_EQ(ReadFileBytes(launcherDir_ + "sys.dat"), "critical bytes");
      EXPECT_EQ(ReadFileBytes(launcherDir_ + "bg.dat"), "background bytes");
    }
    // The on-demand item is registered, not fetched.
    EXPECT_NE(update::g_FileDownManager.Find("later.dat"), nullptr);
    EXPECT_FALSE(QFile::exists(launcherDir_ + "later.dat"));
    EXPECT_FALSE(launcher_->app().busy);
    launcher_.reset();
  }
}

TEST_F(StartupUpdates, UpdateCutHalfWayIsReportedAndTheSequenceGoesOn) {
  // Serves 64 KiB of data at /cut.dat, and the transfer is cut part of the way through.
  CuttingServer cutting(QByteArray(64 * 1024, 'x'), "/cut.dat", 1000, 100);
  ASSERT_TRUE(cutting.Start());
  serveList(
      QStringLiteral(R"(, "updateItems": [%1, %2])")
          .arg(item("cut.dat", cutting.url("/cut.dat"), 0), item("bg.dat", "{{base}}/bg.dat", 1)));
  placeLauncher({modinfoUrl()});
  runSequence();
  const auto &statuses = launcher_->statuses();
  // The status has to name the failed file and contain the failure word.
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const ShownStatus &status) {
    return status.text.contains("cut.dat") && status.text.contains("失败");
  })) << "the player is not told";
  // No partial file is left under the item's name, yet the background item after it is still
  // fetched.
  EXPECT_FALSE(QFile::exists(launcherDir_ + "cut.dat"));
  EXPECT_EQ(ReadFileBytes(launcherDir_ + "bg.dat"), "background bytes");
  EXPECT_FALSE(launcher_->app().busy);
  EXPECT_TRUE(QFile::exists(DesktopLink()));
}

TEST_F(StartupUpdates, NewerLauncherEndsTheSequenceAfterTheSelfUpdateCheck) {
  const QByteArray newer = "#!/bin/sh\nexit 0\n";
  WriteFileBytes(site_ + "/next-launcher.bin", newer);
  // The hash is the upper-case hex MD5 of exactly the served bytes.
  serveList(QStringLiteral(R"(, "loginVer": {"LoginVerURL": "{{base}}/next-launcher.bin",
      "LoginVerFile": "VexaTest.exe", "LoginVerMD5": "%1"})")
                .arg(QString::fromLatin1(
                    QCryptographicHash::hash(newer, QCryptographicHash::Md5).toHex().toUpper())));
  placeLauncher({modinfoUrl()});
  // The replacement waits for a process that has already ended, so it runs at once.
  QProcess ended;
  ended.start("true");
  ASSERT_TRUE(ended.waitForStarted());
  const qint64 endedPid = ended.processId();
  ASSERT_TRUE(ended.waitForFinished());

  LogCapture trace("launcher.trace");
  launcher_ = TestLauncher::Packed(launcherPath_);
  // The pid has to be set before the sequence starts, so the replacement step waits on a process
  // that has already ended.
  launcher_->app().startup->runningLauncher.pid = endedPid;
  ASSERT_TRUE(launcher_->runStartupSequence(30000));
  // busy stays true and the window closes: the sequence stops after the self-update check, so no
  // home-path line and no shortcut follow.
  EXPECT_TRUE(launcher_->app().busy);
  EXPECT_FALSE(launcher_->window().isVisible()) << "the application did not close";
  EXPECT_FALSE(AnyLineStartsWith(trace.lines(), "uHomePath"));
  EXPECT_FALSE(QFile::exists(DesktopLink()));
  // The replacement of the launcher file finishes after the sequence has ended, so the test polls
  // for it.
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(launcherPath_) == newer; }, 30000))
      << "the served launcher did not replace this one";
}

// A loopback port that takes connections and never answers.
class SilentServer {
public:
  // Port 0 lets the system choose a free port; accepted connections never get a reply, so every
  // request to it stays pending.
  SilentServer() { server_.listen(QHostAddress::LocalHost, 0); }
  QString url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }

private:
  QTcpServer server_;
};

TEST_F(Startup, WindowStaysResponsiveAndAQuitEndsAWaitingStepQuietly) {
  SilentServer silent;
  // All three module information addresses hang, so the sequence stays at this step.
  placeLauncher(
      {silent.url("/modinfo.json"), silent.url("/modinfo.json"), silent.url("/modinfo.json")});
  LogCapture trace("launcher.trace");
  launcher_ = TestLauncher::Packed(launcherPath_);
  TestLauncher &launcher = *launcher_;
  // Started without waiting for it to finish, since it never finishes by itself; the test waits
  // until the request appears in the trace.
  launcher.app().RunStartupSequence();
  ASSERT_TRUE(WaitUntil([&] { return trace.saw(QStringLiteral("请求 Mod 列表")); }));

  // The module information request hangs; the window still moves and timers still fire.
  bool moved = false, ticked = false;
  QObject::connect(&launcher.window(), &TMainForm::moved, [&] { moved = true; });
  QTimer::singleShot(50, [&] { ticked = true; });
  launcher.window().move(launcher.window().pos() + QPoint(17, 9));
  EXPECT_TRUE(WaitUntil([&] { return moved && ticked; }, 5000));
  // The step is still waiting, so the move and the timer were handled while the request was
  // pending.
  EXPECT_TRUE(launcher.app().startup->Running());

  // Status count before the quit; the quit must not add any status, failure or otherwise.
  const size_t before = launcher.statuses().size();
  launcher.app().CloseLauncher();
  EXPECT_TRUE(WaitUntil([&] { return !launcher.app().startup->Running(); }, 5000));
  RunEventsFor(300);
  EXPECT_EQ(launcher.statuses().size(), before) << launcher.statuses().back().text.toStdString();
  // Quitting must not lead to the kFallback1 line or to the later steps.
  EXPECT_FALSE(trace.saw(kFallback1));
  EXPECT_FALSE(trace.saw(QStringLiteral("uHomePath")));
  EXPECT_FALSE(QFile::exists(DesktopLink()));
}

TEST_F(StartupUpdates, QuitWhileWaitingForTheServerListSkipsTheLaterSteps) {
  SilentServer silent;
  // The module information is served, but it points the server list at the silent port, so the
  // sequence hangs only at the list download.
  WriteFileBytes(site_ + "/slow.json", QStringLiteral(R"({"modData": [{"srvlist": "%1"}]})")
                                           .arg(silent.url("/srvlist.json"))
                                           .toUtf8());
  placeLauncher({operator_->url("/slow.json")});
  LogCapture trace("launcher.trace");
  launcher_ = TestLauncher::Packed(launcherPath_);
  TestLauncher &launcher = *launcher_;
  launcher.app().RunStartupSequence();
  ASSERT_TRUE(WaitUntil([&] { return trace.saw(QStringLiteral("DownLoadSrvList")); }));
  // The game-module update window comes and goes; the sequence then waits for the list.
  const auto updateWindowOpen = [] {
    for (QWidget *widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->windowTitle() == QStringLiteral("自动更新"))
        return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil([&] { return !updateWindowOpen(); }));
  // Gives the sequence time to settle into waiting for the list before the quit.
  RunEventsFor(200);
  ASSERT_TRUE(launcher.app().startup->Running());
  EXPECT_TRUE(launcher.app().busy);

  // The quit comes while the list request is still pending; afterwards the home-path line and the
  // shortcut stay absent, and the window closes.
  launcher.app().CloseLauncher();
  EXPECT_TRUE(WaitUntil([&] { return !launcher.app().startup->Running(); }, 5000));
  RunEventsFor(300);
  EXPECT_FALSE(trace.saw(QStringLiteral("uHomePath")));
  EXPECT_FALSE(QFile::exists(DesktopLink()));
  EXPECT_FALSE(launcher.window().isVisible());
}

} // namespace
} // namespace vexa
