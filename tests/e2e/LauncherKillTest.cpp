// The packed launcher killed with SIGKILL at random points of its first run (the game-module
// update in the "自动更新" window and the file updates after it) and of its self-update. Every
// kill leaves a whole Game.exe (or none yet) and a whole launcher, and the next start finishes
// the work. VEXA_KILL_SEED=N repeats a run; the seed is printed.
#include "TypicalRun.h"

#include "LauncherProcess.h"
#include "launch/ClientEnvironment.h"
#include "support/EventWait.h"
#include "support/StandInProcess.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <random>

using namespace vexa::test;

namespace {

const QString kCriticalDone = QStringLiteral("Print 关键更新已完成,可以进入游戏了");
const QString kBackgroundDone = QStringLiteral("Print 所有后台文件更新完成...");
const QString kSelfUpdated = QStringLiteral("Print 登陆器更新完成，请重新打开登陆器");
constexpr int kRunMs = 90000;
constexpr int kKills = 8;
constexpr qint64 kKillBudgetMs = 40000; // per scenario: no new kill is started after this

QByteArray md5Of(const QString &path) {
  return QCryptographicHash::hash(ReadFileBytes(path), QCryptographicHash::Md5).toHex();
}

std::uint32_t KillSeed() {
  const QByteArray fixed = qgetenv("VEXA_KILL_SEED");
  const std::uint32_t seed = fixed.isEmpty() ? std::random_device{}() : fixed.toUInt();
  std::printf("kill seed %u (VEXA_KILL_SEED=%u repeats it)\n", seed, seed);
  return seed;
}

// Names below dir that only an unfinished update leaves: staging folders and partial copies.
QStringList UnfinishedWork(const QString &dir) {
  QStringList found;
  QDirIterator it(dir, {".unpack-*", ".*.vexa-*"},
                  QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    found << it.next();
  return found;
}

// Replacement scripts of this machine that still run.
bool ScriptRunning(const QString &machineRoot) {
  const QByteArray tempDir = (machineRoot + "/tmp/").toUtf8();
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool isPid = false;
    entry.toLongLong(&isPid);
    if (isPid && ReadFileBytes("/proc/" + entry + "/cmdline").contains(tempDir))
      return true;
  }
  return false;
}

class LauncherKill : public DemoSiteSuite {
protected:
  void SetUp() override {
    DemoSiteSuite::SetUp();
    if (HasFatalFailure())
      return;
  }

  // Serves the site with its downloads slowed down, so that kills land inside them.
  void serve(const QString &slowPrefix, int bytesPerSecond) {
    site_ = std::make_unique<OperatorSite>(
        template_,
        QStringList{"--rate", QString::number(bytesPerSecond), "--rate-prefix", slowPrefix});
    ASSERT_TRUE(site_->started());
    packed_ = NewScratchSubdir("packed") + '/';
    ASSERT_TRUE(PackDemoLauncher(site_->base(), BareLauncher(), packed_ + "VexaLauncher"));
  }

  // A clean machine with the packed launcher (and what the packer put beside it).
  void newMachine() {
    machine_ = std::make_unique<Machine>();
    for (const QString &name : QDir(packed_).entryList(QDir::Files))
      ASSERT_TRUE(QFile::copy(packed_ + name, machine_->apps() + name));
    QFile::setPermissions(launcher(), QFile::permissions(packed_ + "VexaLauncher"));
  }

  QString launcher() const { return machine_->apps() + "VexaLauncher"; }
  QString gameDir() const {
    return machine_->apps() + QStringLiteral("GameClient%1/").arg(kChannel);
  }

  std::unique_ptr<LauncherRun> start() {
    return std::make_unique<LauncherRun>(launcher(), machine_->environment(*site_));
  }

  // Lets a replacement script end (it starts the new launcher), then ends every launcher.
  void settle() {
    EXPECT_TRUE(WaitUntil([&] { return !ScriptRunning(machine_->root()); }, 60000));
    for (const qint64 pid : ProcessesRunning(launcher()))
      ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesRunning(launcher()).isEmpty(); }, 20000));
  }

  // What must hold at every moment: a game program is whole when there, and so is a launcher.
  void expectNothingHalfWritten(const QList<QByteArray> &launchers) {
    const QString gameExe = gameDir() + "Game.exe";
    if (QFileInfo::exists(gameExe)) {
      EXPECT_EQ(md5Of(gameExe), md5Of(BuiltProgram("tools/game-standin/game-standin")))
          << "a half-written Game.exe";
    }
    EXPECT_TRUE(launchers.contains(md5Of(launcher()))) << "the launcher is not whole";
    const QString copy = gameDir() + kCopyName;
    if (QFileInfo::exists(copy)) {
      EXPECT_TRUE(launchers.contains(md5Of(copy))) << "the launcher copy is not whole";
    }
  }

  // What the finished first run leaves.
  void expectFinished(const QByteArray &launcherMd5) {
    EXPECT_EQ(vexa::GetFileDescription(gameDir() + "Game.exe"), QStringLiteral("game Module"));
    EXPECT_EQ(md5Of(gameDir() + "Game.exe"),
              md5Of(BuiltProgram("tools/game-standin/game-standin")));
    EXPECT_EQ(ReadFileBytes(gameDir() + "mod_tarn_version.txt"),
              ReadFileBytes(site_->work() + "/site/mod/mod_tarn_version.txt"));
    EXPECT_EQ(md5Of(launcher()), launcherMd5);
    EXPECT_EQ(UnfinishedWork(machine_->apps()), QStringList());
  }

  // How long an uninterrupted run takes to the moment `ended` says it is done.
  qint64 measure(const std::function<bool(LauncherRun &)> &ended) {
    newMachine();
    QElapsedTimer timer;
    timer.start();
    auto run = start();
    EXPECT_TRUE(WaitUntil([&] { return ended(*run); }, kRunMs)) << run->trace().toStdString();
    const qint64 ms = timer.elapsed();
    std::printf("uninterrupted: %lld ms\n", static_cast<long long>(ms));
    return ms;
  }

  // Kills a run on a new machine at random points up to about fullMs; `after` judges each.
  void killRepeatedly(qint64 fullMs, const std::function<void()> &after) {
    std::mt19937 random(KillSeed());
    QElapsedTimer budget;
    budget.start();
    int kills = 0;
    for (; kills < kKills && budget.elapsed() < kKillBudgetMs; ++kills) {
      const int delay = std::uniform_int_distribution<int>(0, int(fullMs + fullMs / 10))(random);
      SCOPED_TRACE(testing::Message() << "kill " << kills << " after " << delay << " ms");
      newMachine();
      {
        auto run = start();
        QThread::msleep(delay);
        ::kill(static_cast<pid_t>(run->process().processId()), SIGKILL);
        run->process().waitForFinished(10000);
      }
      after();
      if (HasFailure())
        break;
    }
    std::printf("%d kills in %lld ms\n", kills, static_cast<long long>(budget.elapsed()));
  }

  std::unique_ptr<OperatorSite> site_;
  std::unique_ptr<Machine> machine_;
  QString packed_;
};

TEST_F(LauncherKill, FirstRunKilledAnywhereInItsUpdatesIsFinishedByTheNextStart) {
  serve("/mod/", 4 << 20);
  const QByteArray packedMd5 = md5Of(packed_ + "VexaLauncher");
  const qint64 fullMs =
      measure([](LauncherRun &run) { return run.trace().contains(kCriticalDone); });
  killRepeatedly(fullMs, [&] {
    expectNothingHalfWritten({packedMd5});
    auto next = start();
    EXPECT_TRUE(next->waitForTrace(kBackgroundDone, kRunMs)) << next->trace().toStdString();
    EXPECT_TRUE(next->terminate());
    expectFinished(packedMd5);
    EXPECT_EQ(md5Of(gameDir() + kCopyName), packedMd5);
  });
}

TEST_F(LauncherKill, SelfUpdateKilledAnywhereLeavesARunnableLauncherAndTheNextStartFinishes) {
  serve("/launcher/", 16 << 20);
  const QString newer = NewScratchSubdir("newer") + "/VexaLauncher";
  ASSERT_TRUE(
      PackDemoLauncher(site_->base(), BuiltProgram("demo/next-launcher/launcher-next"), newer));
  ASSERT_TRUE(site_->rebuild({"--launcher", newer, "--launcher-file", "VexaLauncher"}));
  const QByteArray oldMd5 = md5Of(packed_ + "VexaLauncher"), newMd5 = md5Of(newer);
  const QString newVersion = vexa::GetFileVersion(newer);

  // The old launcher hands over to the replacement script and ends.
  const qint64 fullMs =
      measure([](LauncherRun &run) { return run.process().state() == QProcess::NotRunning; });
  settle();
  killRepeatedly(fullMs, [&] {
    settle();
    expectNothingHalfWritten({oldMd5, newMd5});
    // An old launcher fetches the new one again and ends; the new one runs to its end.
    bool finished = false;
    for (int start = 0; start < 2 && !finished && !HasFailure(); ++start) {
      auto next = this->start();
      EXPECT_TRUE(WaitUntil(
          [&] {
            return next->process().state() == QProcess::NotRunning ||
                   next->trace().contains(kBackgroundDone);
          },
          kRunMs))
          << next->trace().toStdString();
      finished = next->trace().contains(kBackgroundDone);
      if (finished) {
        EXPECT_TRUE(next->terminate());
      } else {
        EXPECT_TRUE(next->trace().contains(kSelfUpdated)) << next->trace().toStdString();
      }
      settle();
    }
    EXPECT_TRUE(finished) << "the new launcher never ran to its end";
    expectFinished(newMd5);
    EXPECT_EQ(vexa::GetFileVersion(launcher()), newVersion);
  });
}

} // namespace
