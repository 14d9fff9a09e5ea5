/*
 * Starts packed launchers as separate processes and checks start-up and shutdown. A launcher whose
 * configuration is missing or unreadable must exit non-zero with an explanation and write no
 * settings. A second start with the same title must hand off to the running one and exit, while
 * different titles run side by side. A launcher whose file is deleted or replaced while it starts
 * must keep using its own configuration. Each running launcher is stopped with SIGTERM through
 * terminate, and settings files are checked only after that.
 */
#include "LauncherProcess.h"
#include "support/DemoOperatorProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

using namespace vexa::test;

namespace {

// Unlike the skin tests' helper, this does not first assert that the process is still running.
void terminate(QProcess &p) {
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

} // namespace

TEST(LauncherStartup, WithoutConfigurationEndsWithAnExplanationAndNoWindowOrSettings) {
  QByteArray damaged = ReadFileBytes(PackedLauncher(DemoConfig("damaged")));
  // Dropping the last three bytes of a packed launcher must make it act like the bare launcher,
  // which carries no configuration.
  damaged.chop(3);
  const QString damagedPath = NewScratchSubdir("damaged") + "/VexaLauncher";
  WriteFileBytes(damagedPath, damaged);
  // The bare launcher's permissions keep the damaged copy executable.
  QFile::setPermissions(damagedPath, QFile::permissions(BareLauncher()));

  for (const QString &path : {BareLauncher(), damagedPath}) {
    // Comparing the temporary ini files before and after proves neither run wrote settings.
    const QStringList before = TempIniFiles();
    auto p = StartLauncher(path);
    ASSERT_TRUE(p->waitForFinished(20000));
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_NE(p->exitCode(), 0);
    EXPECT_TRUE(err.contains("carries no launcher configuration")) << err.toStdString();
    EXPECT_TRUE(err.contains("launcher-pack --base"));
    EXPECT_FALSE(err.contains(kReady));
    EXPECT_EQ(TempIniFiles(), before);
  }
}

TEST(LauncherStartup, SecondStartWithTheSameTitleActivatesTheFirstAndLeaves) {
  const QString title = QStringLiteral("单实例");
  const QString launcher = PackedLauncher(DemoConfig(title));
  auto first = StartLauncher(launcher);
  ASSERT_TRUE(WaitForOutput(*first, kReady)) << first->property("seen").toByteArray().constData();

  // A separately packed file with the same title, so the hand-off depends on the title rather than
  // the file path.
  auto second = StartLauncher(PackedLauncher(DemoConfig(title)));
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  // The second start exits with 0 and never reaches ready.
  EXPECT_FALSE(QString::fromUtf8(second->readAllStandardError()).contains(kReady));
  EXPECT_TRUE(WaitForOutput(*first, "activation request"));
  EXPECT_EQ(first->state(), QProcess::Running);

  // Started from another folder, the launcher works in its own.
  EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(first->processId())).symLinkTarget(),
            QFileInfo(launcher).absolutePath());

  // The settings are read only after shutdown; the file must begin with its section header and
  // hold each listed key.
  terminate(*first);
  const QString ini = QString::fromUtf8(ReadFileBytes(SettingsPath(title)));
  for (const char *key : {"默认服务器=", "分辨率=", "窗口化=", "垂直同步=", "3D加速=", "高画质="})
    EXPECT_TRUE(ini.contains(QString::fromUtf8(key))) << key;
  EXPECT_TRUE(ini.startsWith(QStringLiteral("[客户端]\n")));
}

TEST(LauncherStartup, DifferentTitlesRunSideBySideWithSeparateSettings) {
  auto a = StartLauncher(PackedLauncher(DemoConfig("甲服")));
  auto b = StartLauncher(PackedLauncher(DemoConfig("乙服")));
  ASSERT_TRUE(WaitForOutput(*a, kReady));
  ASSERT_TRUE(WaitForOutput(*b, kReady));
  terminate(*a);
  terminate(*b);
  EXPECT_TRUE(QFile::exists(SettingsPath("甲服")));
  EXPECT_TRUE(QFile::exists(SettingsPath("乙服")));
}

// The record is read from the image that was started: a launcher whose file is deleted or
// replaced (an update, a cleaner) while it starts still fetches its own operator's directory.
TEST(LauncherStartup, DeletedOrReplacedExecutableKeepsItsOwnConfiguration) {
  // A local operator site serving a directory and a list with a single server; each launcher's
  // ServerListURL points at it.
  const QString site = NewScratchSubdir("operator-site");
  WriteFileBytes(site + "/modinfo.json", R"({"modData": [{"srvlist": "{{base}}/srvlist.json"}]})");
  WriteFileBytes(site + "/srvlist.json", R"({"custom": {}, "serverGroup": [{"tag": 1,
      "name": "Grp"}], "serverData": [{"tag": 1, "srvname": "Only", "srvid": "1",
      "srvip": "127.0.0.1", "port": "7000", "state": 2}]})");
  DemoOperatorProcess operatorSite(site);
  ASSERT_TRUE(operatorSite.started()) << operatorSite.errors().toStdString();
  const QString ownAddress = operatorSite.url("/modinfo.json");
  const QString otherTitle = QStringLiteral("替换者");

  const auto remove = [](const QString &path) { QFile::remove(path); };
  // A launcher packed with otherTitle is renamed over the started file's path, so that path now
  // holds a different configuration.
  const auto replace = [&](const QString &path) {
    std::filesystem::rename(PackedLauncher(DemoConfig(otherTitle)).toStdString(),
                            path.toStdString());
  };
  struct Case {
    const char *name;
    bool afterWindows; // else at once, before the configuration is first read
    std::function<void(const QString &)> change;
  };
  const Case cases[] = {
      {"deleted as it starts", false, remove},
      {"replaced as it starts", false, replace},
      {"deleted before the directory load", true, remove},
      {"replaced before the directory load", true, replace},
  };
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own title so the cases do not share settings or a single running
    // instance.
    const QString title = QStringLiteral("自有配置%1").arg(++run);
    QJsonObject config = DemoConfig(title);
    config["ServerListURL"] = ownAddress;
    const QString path = PackedLauncher(config);
    auto launcher = StartLauncher(path);
    QString trace;
    const auto waitFor = [&](const QString &text) {
      const bool seen = WaitForOutput(*launcher, text);
      trace += QString::fromUtf8(launcher->property("seen").toByteArray());
      return seen;
    };
    // Cases that change the file later wait until the window is ready; the others change it right
    // after the process starts.
    if (c.afterWindows) {
      ASSERT_TRUE(waitFor(kReady)) << trace.toStdString();
    }
    c.change(path);
    ASSERT_TRUE(waitFor(QStringLiteral("Print 服务器列表信息获取完毕"))) << trace.toStdString();
    EXPECT_TRUE(trace.contains(QStringLiteral("ServerListURL(%1)").arg(ownAddress)));
    EXPECT_FALSE(trace.contains(QStringLiteral("CheckServerInfo 7"))); // the built-in list
    terminate(*launcher);
    // Only the started launcher's title gets settings; settings under otherTitle would mean the
    // replacement's configuration was read.
    EXPECT_TRUE(QFile::exists(SettingsPath(title)));
    EXPECT_FALSE(QFile::exists(SettingsPath(otherTitle)));
  }
}
