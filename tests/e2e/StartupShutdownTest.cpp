#include "LauncherProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>

using namespace vexa::test;

namespace {

const QString kReady = QStringLiteral("windows created");

QStringList iniFiles() {
  return QDir::temp().entryList({"*.ini"}, QDir::Files);
}

void terminate(QProcess &p) {
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

} // namespace

TEST(LauncherStartup, WithoutConfigurationEndsWithAnExplanationAndNoWindowOrSettings) {
  QByteArray damaged = ReadFileBytes(PackedLauncher(DemoConfig("damaged")));
  damaged.chop(3);
  const QString damagedPath = NewScratchSubdir("damaged") + "/VexaLauncher";
  WriteFileBytes(damagedPath, damaged);
  QFile::setPermissions(damagedPath, QFile::permissions(BareLauncher()));

  for (const QString &path : {BareLauncher(), damagedPath}) {
    const QStringList before = iniFiles();
    auto p = StartLauncher(path);
    ASSERT_TRUE(p->waitForFinished(20000));
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_NE(p->exitCode(), 0);
    EXPECT_TRUE(err.contains("carries no launcher configuration")) << err.toStdString();
    EXPECT_TRUE(err.contains("launcher-pack --base"));
    EXPECT_FALSE(err.contains(kReady));
    EXPECT_EQ(iniFiles(), before);
  }
}

TEST(LauncherStartup, SecondStartWithTheSameTitleActivatesTheFirstAndLeaves) {
  const QString title = QStringLiteral("单实例");
  const QString launcher = PackedLauncher(DemoConfig(title));
  auto first = StartLauncher(launcher);
  ASSERT_TRUE(WaitForOutput(*first, kReady)) << first->property("seen").toByteArray().constData();

  auto second = StartLauncher(PackedLauncher(DemoConfig(title)));
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_FALSE(QString::fromUtf8(second->readAllStandardError()).contains(kReady));
  EXPECT_TRUE(WaitForOutput(*first, "activation request"));
  EXPECT_EQ(first->state(), QProcess::Running);

  // Started from another folder, the launcher works in its own.
  EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(first->processId())).symLinkTarget(),
            QFileInfo(launcher).absolutePath());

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
