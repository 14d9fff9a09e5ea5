// SIGKILL at random points of the real update steps: the game-module update and a file update
// (update-driver against demo-operator) and the launcher's replacement script. After every kill
// no file is half written, a launcher is always there, and the next run finishes the work.
// VEXA_KILL_SEED=N repeats a run; the seed is printed.
#include "UpdateTestSupport.h"
#include "support/DemoOperatorProcess.h"
#include "support/TestEnvironment.h"

#include "common/Hash.h"
#include "common/TempFiles.h"
#include "update/ReplaceScript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace vexa::update {
namespace {

using test::BuiltProgram;
using test::NewScratchSubdir;
using test::ReadFileBytes;
using test::WriteFileMakingFolders;

constexpr int kKillsPerStep = 12;
constexpr int kStepBudgetMs = 90'000; // no new kill is started after this

QByteArray Noise(int size, const QByteArray &seed) {
  QByteArray bytes;
  bytes.reserve(size + 64);
  QByteArray block = seed;
  while (bytes.size() < size) {
    block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
    bytes += block;
  }
  return bytes.left(size);
}

QByteArray VersionText(const char *version) {
  return QByteArray(R"({"version":")") + version + "\"}";
}

// A child in a process group of its own, so that a kill takes its children (cp, mv) too. Its
// output (with the launcher's traces) goes to `log` when one is given.
pid_t Spawn(const QString &program, const QStringList &arguments, const QString &log = {}) {
  std::vector<std::string> words{program.toStdString()};
  for (const QString &argument : arguments)
    words.push_back(argument.toStdString());
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string logPath = log.isEmpty() ? "/dev/null" : log.toStdString();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("QT_LOGGING_RULES", "launcher.*=true", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// The exit status, or -1 when it had to be killed after timeoutMs.
int WaitFor(pid_t pid, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (timer.elapsed() > timeoutMs) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the step to its end; what it printed is shown when it fails.
int RunStep(const QString &program, const QStringList &arguments, int timeoutMs = 60000) {
  const QString log = test::ScratchDir() + "/step.log";
  const int status = WaitFor(Spawn(program, arguments, log), timeoutMs);
  if (status != 0)
    std::fprintf(stderr, "%s\n", ReadFileBytes(log).constData());
  return status;
}

// Starts the step, kills its whole process group after `delay`, and reaps it.
void RunAndKill(const QString &program, const QStringList &arguments,
                std::chrono::microseconds delay) {
  const pid_t pid = Spawn(program, arguments);
  std::this_thread::sleep_for(delay);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // The script's last child may outlive the group leader for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(-pid, SIGKILL);
}

std::uint32_t KillSeed() {
  const QByteArray fixed = qgetenv("VEXA_KILL_SEED");
  const std::uint32_t seed = fixed.isEmpty() ? std::random_device{}() : fixed.toUInt();
  std::printf("kill seed %u (VEXA_KILL_SEED=%u repeats it)\n", seed, seed);
  return seed;
}

// Kills a step at random points over about its uninterrupted run time; after each kill
// `check` judges what was left and `finish` runs the next start.
class KillLoop {
public:
  explicit KillLoop(std::uint32_t seed) : random_(seed) {}

  template <class Prepare, class Start, class Check, class Finish>
  void Run(const char *step, Prepare prepare, Start start, Check check, Finish finish) {
    prepare();
    QElapsedTimer timer;
    timer.start();
    start(std::nullopt);
    const qint64 fullUs = std::max<qint64>(timer.nsecsElapsed() / 1000, 1000);
    SCOPED_TRACE(step);
    check(true);
    QElapsedTimer budget;
    budget.start();
    for (int kill = 0; kill < kKillsPerStep && budget.elapsed() < kStepBudgetMs; ++kill) {
      const auto delay = std::chrono::microseconds(
          std::uniform_int_distribution<qint64>(0, fullUs + fullUs / 10)(random_));
      SCOPED_TRACE(testing::Message() << "kill " << kill << " after " << delay.count() << " us");
      prepare();
      start(delay);
      check(false);
      finish();
      check(true);
      if (testing::Test::HasFailure())
        return;
    }
  }

private:
  std::mt19937 random_;
};

class CrashSafety : public ::testing::Test {
protected:
  void SetUp() override {
    module_ = ReadFileBytes(BuiltProgram("tests/update/module-stub"));
    ASSERT_FALSE(module_.isEmpty());
    site_ = NewScratchSubdir("site");
  }

  // Serves the site at about 16 MB/s, so that a kill can land in any part of a download.
  QString Serve(int bytesPerSecond = 16 << 20) {
    server_ = std::make_unique<test::DemoOperatorProcess>(
        site_, QStringList{"--rate", QString::number(bytesPerSecond)});
    EXPECT_TRUE(server_->started());
    return server_->url("/");
  }

  static QStringList Hidden(const QString &dir, const QString &pattern) {
    return QDir(dir).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QByteArray module_;
  QString site_;
  std::unique_ptr<test::DemoOperatorProcess> server_;
  KillLoop kills_{KillSeed()};
};

TEST_F(CrashSafety, GameModuleUpdateKilledAnywhereLeavesAWholeGameExeAndIsFinishedNextTime) {
  const QByteArray oldGame = "an old game module";
  const QByteArray newGame = module_ + Noise(3 << 20, "tarn"); // ELF ignores what trails it
  test::WriteZip(site_ + "/mods/mod_tarn.zip", {{"Tarn.exe", newGame}, {"maps/north.dat", "n"}});
  test::WriteZip(site_ + "/mods/mod_tarn_patch.zip",
                 {{"NewTarn.exe", newGame}, {"maps/deep.dat", Noise(1 << 20, "deep")}});
  WriteFileMakingFolders(site_ + "/mods/mod_tarn_version.txt", VersionText("1.1"));
  const QString winUrl = Serve() + "mods/";
  const QString driver = BuiltProgram("tests/update/update-driver");
  QString game;

  for (const bool patch : {false, true}) {
    kills_.Run(
        patch ? "patch" : "first install",
        [&] {
          game = NewScratchSubdir("game") + '/';
          if (patch) {
            WriteFileMakingFolders(game + "Game.exe", oldGame);
            WriteFileMakingFolders(game + "mod_tarn_version.txt", VersionText("1.0"));
          }
        },
        [&](std::optional<std::chrono::microseconds> delay) {
          const QStringList arguments{"module", winUrl, "?v=1", game};
          if (delay) {
            RunAndKill(driver, arguments, *delay);
          } else {
            EXPECT_EQ(RunStep(driver, arguments), 0);
          }
        },
        [&](bool finished) {
          const QString gameExe = game + "Game.exe";
          if (QFileInfo::exists(gameExe)) {
            const QByteArray bytes = ReadFileBytes(gameExe);
            EXPECT_TRUE(bytes == newGame || (patch && bytes == oldGame))
                << "Game.exe holds " << bytes.size() << " bytes of neither version";
          } else {
            EXPECT_FALSE(patch) << "the old Game.exe went missing";
          }
          if (finished) {
            EXPECT_EQ(ReadFileBytes(gameExe), newGame);
            EXPECT_EQ(ReadFileBytes(game + "mod_tarn_version.txt"), VersionText("1.1"));
            EXPECT_EQ(Hidden(game, ".unpack-*"), QStringList()) << "staging folders left behind";
          }
        },
        [&] {
          EXPECT_EQ(RunStep(driver, {"module", winUrl, "?v=1", game}), 0);
        });
  }
}

TEST_F(CrashSafety, FileUpdateKilledAnywhereLeavesTheOldOrTheNewFile) {
  const QByteArray oldGame = "the game program before";
  const QByteArray newGame = module_ + Noise(4 << 20, "kelp");
  WriteFileMakingFolders(site_ + "/files/Game.exe", newGame);
  const QString url = Serve() + "files/Game.exe";
  const QString md5 =
      QString::fromLatin1(QCryptographicHash::hash(newGame, QCryptographicHash::Md5).toHex());
  const QString driver = BuiltProgram("tests/update/update-driver");
  QString base;

  kills_.Run(
      "file update",
      [&] {
        base = NewScratchSubdir("base") + '/';
        WriteFileMakingFolders(base + "Game.exe", oldGame);
      },
      [&](std::optional<std::chrono::microseconds> delay) {
        const QStringList arguments{"file", url, md5, base, "Game.exe"};
        if (delay) {
          RunAndKill(driver, arguments, *delay);
        } else {
          EXPECT_EQ(RunStep(driver, arguments), 0);
        }
      },
      [&](bool finished) {
        const QByteArray bytes = ReadFileBytes(base + "Game.exe");
        EXPECT_TRUE(bytes == newGame || bytes == oldGame)
            << "Game.exe holds " << bytes.size() << " bytes of neither version";
        if (finished) {
          EXPECT_EQ(bytes, newGame);
        }
      },
      [&] {
        EXPECT_EQ(RunStep(driver, {"file", url, md5, base, "Game.exe"}), 0);
      });
}

void SetAge(const QString &path, qint64 seconds) {
  std::filesystem::last_write_time(path.toStdString(),
                                   std::filesystem::file_time_type::clock::now() -
                                       std::chrono::seconds(seconds));
}

TEST_F(CrashSafety, LeftoversOfAKilledUpdateAreRemovedByALaterRunAndNothingElse) {
  const QByteArray newGame = module_ + Noise(2 << 20, "reed");
  WriteFileMakingFolders(site_ + "/files/Game.exe", newGame);
  const QString url = Serve(512 << 10) + "files/Game.exe";
  const QString md5 =
      QString::fromLatin1(QCryptographicHash::hash(newGame, QCryptographicHash::Md5).toHex());
  const QString driver = BuiltProgram("tests/update/update-driver");
  const QString base = NewScratchSubdir("base") + '/';
  const QString temp = UserTempDirectory() + '/';
  WriteFileMakingFolders(base + "Game.exe", "the game program before");
  // What others keep there, and a partial copy as a copy killed before its rename leaves it.
  const QStringList foreign = {base + ".Game.exe.backup", base + "Game.exe.vexa-Ab3dE9",
                               temp + "tmp0B0B.tmp"};
  for (const QString &path : foreign)
    WriteFileMakingFolders(path, "not the launcher's");
  const QString partial = base + "data/.tide.pak.vexa-q7Rt2Z";
  WriteFileMakingFolders(partial, "half a copy");
  for (const QString &path : foreign + QStringList{partial})
    SetAge(path, 3600);

  // Killed while it downloads: its download stays in the temporary directory.
  const QStringList before = Hidden(temp, "tmp*.tmp");
  const pid_t pid = Spawn(driver, {"file", url, md5, base, "Game.exe"});
  QStringList downloads;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 20000) {
    downloads = Hidden(temp, "tmp*.tmp");
    for (const QString &name : before)
      downloads.removeAll(name);
    if (!downloads.isEmpty() && QFileInfo(temp + downloads[0]).size() > 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(downloads.size(), 1) << "no download under way";
  const QString download = temp + downloads[0];
  ASSERT_GT(QFileInfo(download).size(), 0);

  // The next run finishes; the download is too recent to be judged another launcher's or not.
  EXPECT_EQ(RunStep(driver, {"file", url, md5, base, "Game.exe"}), 0);
  EXPECT_EQ(ReadFileBytes(base + "Game.exe"), newGame);
  EXPECT_FALSE(QFileInfo::exists(partial));
  EXPECT_TRUE(QFileInfo::exists(download));

  // A run once it has been quiet for an hour removes it; what is not ours stays.
  SetAge(download, 3600);
  EXPECT_EQ(RunStep(driver, {"file", url, md5, base, "Game.exe"}), 0);
  EXPECT_FALSE(QFileInfo::exists(download));
  for (const QString &path : foreign)
    EXPECT_EQ(ReadFileBytes(path), "not the launcher's") << path.toStdString();
  EXPECT_EQ(Hidden(base, ".*.vexa-*"), QStringList());
}

TEST_F(CrashSafety, ReplacementScriptKilledAnywhereLeavesAWholeLauncher) {
  // Both launchers are real programs: the script starts the new one when it is done.
  const QByteArray oldLauncher =
      ReadFileBytes(BuiltProgram("tests/update/launcher-stub")) + Noise(6 << 20, "old");
  const QByteArray newLauncher = module_ + Noise(6 << 20, "new");
  const QByteArray oldData = "old data", newData = Noise(2 << 20, "data");
  const pid_t ended = Spawn("/bin/true", {});
  WaitFor(ended, 10000);
  QString dir, unpack;

  const auto writeScript = [&] {
    unpack = NewScratchSubdir("unpack") + '/';
    WriteFileMakingFolders(unpack + "vexa-launcher-2", newLauncher);
    WriteFileMakingFolders(unpack + "data/tide.pak", newData);
    ReplacePlan plan;
    plan.runningLauncher = dir + "vexa-launcher";
    plan.oldLauncher = dir + "vexa-launcher";
    plan.newLauncher = dir + "vexa-launcher-2";
    plan.sources = {unpack + "vexa-launcher-2", unpack + "data/tide.pak"};
    plan.destinations = {dir + "vexa-launcher-2", dir + "data/tide.pak"};
    plan.unpackDir = unpack;
    plan.tempDir = test::ScratchDir();
    plan.launcherPid = ended;
    const QString script = NewScratchSubdir("script") + "/replace.sh";
    WriteFileMakingFolders(script, ShellScriptText(plan));
    return script;
  };
  const auto launcherIsWhole = [&] {
    const bool oldThere = QFileInfo::exists(dir + "vexa-launcher");
    const bool newThere = QFileInfo::exists(dir + "vexa-launcher-2");
    if (oldThere) {
      EXPECT_EQ(ReadFileBytes(dir + "vexa-launcher"), oldLauncher);
    }
    if (newThere) {
      EXPECT_EQ(ReadFileBytes(dir + "vexa-launcher-2"), newLauncher);
    }
    EXPECT_TRUE(oldThere || newThere) << "no launcher left";
    const QByteArray data = ReadFileBytes(dir + "data/tide.pak");
    EXPECT_TRUE(data == oldData || data == newData) << "data file of neither version";
  };

  kills_.Run(
      "replacement script",
      [&] {
        dir = NewScratchSubdir("launcher") + '/';
        WriteFileMakingFolders(dir + "vexa-launcher", oldLauncher);
        WriteFileMakingFolders(dir + "data/tide.pak", oldData);
      },
      [&](std::optional<std::chrono::microseconds> delay) {
        const QString script = writeScript();
        if (delay) {
          RunAndKill("/bin/sh", {script}, *delay);
        } else {
          EXPECT_EQ(RunStep("/bin/sh", {script}), 0);
        }
      },
      [&](bool finished) {
        launcherIsWhole();
        if (finished) {
          EXPECT_FALSE(QFileInfo::exists(dir + "vexa-launcher"));
          EXPECT_EQ(ReadFileBytes(dir + "vexa-launcher-2"), newLauncher);
          EXPECT_EQ(ReadFileBytes(dir + "data/tide.pak"), newData);
          EXPECT_FALSE(QFileInfo::exists(unpack));
        }
      },
      // The next start: a launcher that is still the old one fetches the new one again.
      [&] {
        if (ReadFileBytes(dir + "vexa-launcher-2") == newLauncher &&
            !QFileInfo::exists(dir + "vexa-launcher") && !QFileInfo::exists(unpack))
          return;
        EXPECT_EQ(RunStep("/bin/sh", {writeScript()}), 0);
      });
}

} // namespace
} // namespace vexa::update
