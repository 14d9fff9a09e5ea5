// A real self-replacement: a running packed launcher is replaced by a newer packed launcher
// served by demo-operator, and the newer one starts once the old one has ended.
#include "update/SelfUpdate.h"

#include "LauncherProcess.h"
#include "support/DemoOperatorProcess.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace vexa::update {
namespace {

using namespace vexa::test;

struct NoWindow : IUpdateProgressHost {
  void setOverallTotal(std::int64_t) override {}
  void itemStarted() override {}
  void progress(std::int64_t maximum, std::int64_t position) override {
    if (maximum > 0 && position == maximum)
      ++wholeFiles;
  }
  void downloadBegan(std::int64_t) override {}
  void downloadEnded() override {}
  void itemFinished() override {}
  void statusText(const QString &) override {}
  int wholeFiles = 0;
};

// A process that has ended may stay a zombie until someone reaps it.
bool processEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return true;
  const QByteArray text = stat.readAll();
  const int close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The live processes running the program at path.
QList<qint64> processesRunning(const QString &path) {
  QList<qint64> found;
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    if (isPid && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == path && !processEnded(pid))
      found << pid;
  }
  return found;
}

QString md5Of(const QByteArray &bytes) {
  return QString::fromLatin1(
      QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

TEST(SelfReplacement, ARunningPackedLauncherIsReplacedByTheServedOneWhichThenStarts) {
  // The script starts the new launcher with this process's environment.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString path = PackedLauncher(DemoConfig(QStringLiteral("雾港旧版")));
  const QByteArray newer = ReadFileBytes(PackedLauncher(DemoConfig(QStringLiteral("雾港新版"))));
  const QString site = NewScratchSubdir("site");
  WriteFileBytes(site + "/VexaLauncher", newer);
  DemoOperatorProcess operatorSite(site);
  ASSERT_TRUE(operatorSite.started()) << operatorSite.errors().toStdString();

  auto old = StartLauncher(path);
  ASSERT_TRUE(WaitForOutput(*old, "windows created"))
      << old->property("seen").toByteArray().constData();

  TServerInfo info;
  info.LoginVerURL = operatorSite.url("/VexaLauncher");
  info.LoginVerFile = QStringLiteral("VexaLauncher");
  info.LoginVerMD5 = md5Of(newer);
  NoWindow host;
  ASSERT_TRUE(CheckLauncherUpdate(info, {path, old->processId()}, host));
  EXPECT_EQ(host.wholeFiles, 1);
  EXPECT_NE(ReadFileBytes(path), newer) << "replaced while the old launcher still runs";

  ::kill(static_cast<pid_t>(old->processId()), SIGTERM);
  ASSERT_TRUE(old->waitForFinished(20000));

  QList<qint64> started;
  ASSERT_TRUE(WaitUntil([&] { return !(started = processesRunning(path)).isEmpty(); }, 30000))
      << "the new launcher was not started";
  EXPECT_EQ(ReadFileBytes(path), newer);
  EXPECT_TRUE(QFileInfo(path).isExecutable());
  EXPECT_TRUE(
      WaitUntil([] { return QDir::temp().entryList({"*.sh"}, QDir::Files).isEmpty(); }, 30000))
      << "the script did not remove itself";
  EXPECT_TRUE(QDir::temp().entryList({"tmp*"}, QDir::Files).isEmpty())
      << "the download was left in the temporary folder";
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
            QStringList{"VexaLauncher"});

  // The started program is the new one: it holds the new title, so a second start of that
  // title only asks it to come forward and leaves without windows of its own.
  ASSERT_EQ(started.size(), 1);
  auto second = StartLauncher(path);
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_FALSE(QString::fromUtf8(second->readAllStandardError()).contains("windows created"));
  ::kill(static_cast<pid_t>(started.first()), SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return processEnded(started.first()); }, 30000));
}

} // namespace
} // namespace vexa::update
