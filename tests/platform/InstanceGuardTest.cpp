/*
 * Checks that InstanceGuard lets one process claim each launcher name, that a later start can ask
 * every running claimant to come forward, and where its lock and socket files go. The flock
 * override below lets a case make locking fail. ScopedEnv swaps an environment variable for one
 * scope. activateFromASecondStart runs the asking guard on another thread while this thread pumps
 * its Qt event loop, so the claiming guards can answer. Paths are built with the guard's own
 * endpointStem, so the checks look for files by the names the guard uses.
 */
#include "platform/linux/InstanceGuard.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using vexa::platform::linux_backend::InstanceGuard;
using namespace vexa::test;

namespace {
// Errno to inject into every flock call in the process; zero lets calls reach the kernel.
std::atomic<int> flockFailure{0};
} // namespace

// Stands in for the C library's flock(), so that a test can make locking fail the way a file
// system without locks does; otherwise the kernel's own call.
extern "C" int flock(int fd, int operation) noexcept {
  if (const int error = flockFailure.load()) {
    errno = error;
    return -1;
  }
  // Goes to the system call directly because this definition replaces the library's flock, so
  // calling ::flock here would call itself.
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

// Runs the event loop until the future is ready, so the claiming guards can answer.
template <typename T> T pumpUntil(std::future<T> &future) {
  // Polls every 5 ms and processes events between polls; after 10 s it stops pumping and simply
  // waits in get().
  QElapsedTimer timer;
  timer.start();
  while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         timer.elapsed() < 10000)
    QCoreApplication::processEvents();
  return future.get();
}

// What a second start does, run beside this process's event loop.
int activateFromASecondStart(const QString &fallbackRoot = QStringLiteral("/tmp")) {
  // The asking guard runs on another thread because it waits for answers, and those answers need
  // this thread's event loop, which pumpUntil keeps turning.
  auto answered = std::async(std::launch::async, [fallbackRoot] {
    return InstanceGuard(fallbackRoot).activateRunningInstances();
  });
  return pumpUntil(answered);
}

// Sets or unsets a variable for its own lifetime, then restores the earlier value, or removes the
// variable if it was unset, when destroyed. Copying is deleted so the restore runs once. name_
// keeps the pointer, so the name must outlive the object, as a string literal does.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const std::optional<QString> &value) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = QString::fromLocal8Bit(old);
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  // nullopt removes the variable instead of setting it empty, which the "unset" case relies on.
  void set(const std::optional<QString> &value) {
    if (value)
      ::setenv(name_, QFile::encodeName(*value).constData(), 1);
    else
      ::unsetenv(name_);
  }
  const char *name_;
  std::optional<QString> old_;
};

// Read at each call, so it follows any ScopedEnv in force.
QString runtimeDir() {
  return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

// Path of a lock (".lock") or socket (".sock") file, e.g. folder "/r" gives "/r/" +
// endpointStem(name) + ".sock".
QString endpoint(const QString &folder, const QString &name, const char *suffix) {
  return folder + '/' + InstanceGuard::endpointStem(name) + suffix;
}

// Fresh scratch folder whose mode defaults to owner-only (0700); a case passes extra bits to open
// it to others.
QString privateSubdir(const QString &stem, QFile::Permissions mode = QFile::ReadOwner |
                                                                     QFile::WriteOwner |
                                                                     QFile::ExeOwner) {
  const QString path = NewScratchSubdir(stem);
  QFile::setPermissions(path, mode);
  return path;
}

// The 120-character last component alone is longer than the 108-byte sun_path of sockaddr_un, so
// no socket can be bound under this folder even though it is private.
QString longPath(const QString &stem) {
  const QString path = NewScratchSubdir(stem) + '/' + QString(120, 'd');
  QDir().mkpath(path);
  ::chmod(QFile::encodeName(path).constData(), 0700);
  return path;
}

// lstat so a link reports its own mode, not its target's; the 07777 mask drops the file type bits,
// so a private folder gives 0700.
unsigned modeOf(const QString &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
  return st.st_mode & 07777;
}

// Hidden and system entries count too, so a stray dotfile or socket makes the folder non-empty.
bool isEmptyDir(const QString &path) {
  return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

// The name is claimed once, and a second start brings the claiming launcher forward.
void expectGuardedAndReachable(const QString &name,
                               const QString &fallbackRoot = QStringLiteral("/tmp")) {
  InstanceGuard first(fallbackRoot), second(fallbackRoot);
  ASSERT_TRUE(first.claim(name.toStdString()));
  EXPECT_FALSE(second.claim(name.toStdString()));
  int shown = 0;
  first.setActivationHandler([&] { ++shown; });
  // At least one, since other guards alive in this process may also answer; this handler must
  // still run exactly once.
  EXPECT_GE(activateFromASecondStart(fallbackRoot), 1);
  EXPECT_EQ(shown, 1);
}

} // namespace

TEST(InstanceGuard, OneClaimPerNameAndNamesAreIndependent) {
  InstanceGuard first, second, other;
  EXPECT_TRUE(first.claim("_Vexa_LOGIN_甲"));
  EXPECT_FALSE(second.claim("_Vexa_LOGIN_甲"));
  EXPECT_TRUE(other.claim("_Vexa_LOGIN_乙"));
}

TEST(InstanceGuard, ReleasedWithItsOwnerAndStaleSocketsDoNotBlock) {
  {
    // The claim ends with the guard's destruction, so a later guard can take the same name.
    InstanceGuard first;
    EXPECT_TRUE(first.claim("_Vexa_LOGIN_released"));
  }
  InstanceGuard again;
  EXPECT_TRUE(again.claim("_Vexa_LOGIN_released"));

  // A crashed launcher leaves its socket bound with nobody listening.
  const QByteArray stale = QFile::encodeName(endpoint(runtimeDir(), "_Vexa_LOGIN_stale", ".sock"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most sizeof - 1 into the zeroed address keeps a terminating NUL.
  std::strncpy(address.sun_path, stale.constData(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind creates the socket file; closing without listen leaves that file on disk with nobody
  // accepting.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::close(fd);

  InstanceGuard afterCrash;
  ASSERT_TRUE(afterCrash.claim("_Vexa_LOGIN_stale"));
  int shown = 0;
  afterCrash.setActivationHandler([&] { ++shown; });
  activateFromASecondStart();
  EXPECT_EQ(shown, 1);
}

TEST(InstanceGuard, ActivationReachesEveryRunningLauncherAndWaitsForItsHandler) {
  InstanceGuard a, b;
  ASSERT_TRUE(a.claim("_Vexa_LOGIN_one"));
  ASSERT_TRUE(b.claim("_Vexa_LOGIN_two"));
  int shownA = 0, shownB = 0;
  a.setActivationHandler([&] { ++shownA; });

  EXPECT_GE(activateFromASecondStart(), 2);
  EXPECT_EQ(shownA, 1);
  EXPECT_EQ(shownB, 0); // no handler yet: the request waits
  b.setActivationHandler([&] { ++shownB; });
  // Setting the handler delivers the waiting request at once, with no event pumping in between.
  EXPECT_EQ(shownB, 1);
}

TEST(InstanceGuard, ALongTemporaryDirectoryDoesNotStopActivation) {
  const ScopedEnv tmp("TMPDIR", longPath("tmp"));
  expectGuardedAndReachable("_Vexa_LOGIN_long-tmp");
}

// $XDG_RUNTIME_DIR is used only when it is a short folder private to us; otherwise a 0700
// folder of our own holds the lock and the socket.
TEST(InstanceGuard, EndpointsLiveInAPrivateShortFolder) {
  // Each case builds its XDG_RUNTIME_DIR value when run; used says whether the guard should put
  // its files there.
  const struct {
    const char *what;
    std::function<std::optional<QString>()> runtime;
    bool used;
  } cases[] = {
      {"private", [] { return privateSubdir("rt"); }, true},
      {"unset", [] { return std::nullopt; }, false},
      {"relative", [] { return QStringLiteral("runtime"); }, false},
      {"open to others",
       [] {
         return privateSubdir("rt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther);
       },
       false},
      {"a link to a private folder",
       [] {
         const QString link = NewScratchSubdir("rt-link") + "/link";
         QFile::link(privateSubdir("rt-target"), link);
         return link;
       },
       false},
      {"too long for a socket path", [] { return longPath("rt-long"); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<QString> runtime = c.runtime();
    const bool absolute = runtime && QDir::isAbsolutePath(*runtime);
    // Resolved before the variable is set; for the link case this is the private target folder,
    // which must stay empty because the link is refused.
    const QString target = absolute ? QFileInfo(*runtime).canonicalFilePath() : QString();
    // A fresh fallback root per case, so the own folder checked below belongs to this case alone.
    const QString fallbackRoot = NewScratchSubdir("fallback");
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    const QString name = QStringLiteral("_Vexa_LOGIN_folder-%1").arg(c.what);
    expectGuardedAndReachable(name, fallbackRoot);
    // The fallback folder is vexa-<effective uid> under the root, e.g. vexa-1000 for uid 1000.
    const QString own = fallbackRoot + QStringLiteral("/vexa-%1").arg(::geteuid());
    EXPECT_TRUE(QFile::exists(endpoint(c.used ? *runtime : own, name, ".lock")));
    EXPECT_EQ(QFile::exists(own), !c.used);
    if (!c.used) {
      EXPECT_EQ(modeOf(own), 0700u);
      EXPECT_TRUE(target.isEmpty() || isEmptyDir(target));
    }
  }
}

// Where no lock can be trusted or taken, the launcher says why and runs; it never counts
// that as another launcher running, and nothing is written where it should not be.
TEST(InstanceGuard, ALockThatCannotBeTakenIsReportedAndTheLauncherRuns) {
  const QString ownName = QStringLiteral("vexa-%1").arg(::geteuid());
  const struct {
    const char *what;
    // prepare may lengthen the root, so it takes it by reference.
    std::function<QString(QString &fallbackRoot)> prepare; // the folder to leave alone
    int flockError;
    const char *reported;
  } cases[] = {
      {"our folder is a link",
       [&](QString &root) {
         const QString target = privateSubdir("link-target");
         QFile::link(target, root + '/' + ownName);
         return target;
       },
       0, "a symbolic link"},
      {"our folder is open to others",
       [&](QString &root) {
         const QString own = root + '/' + ownName;
         QDir().mkpath(own);
         ::chmod(QFile::encodeName(own).constData(), 0777);
         return own;
       },
       0, "mode is not 0700"},
      {"our folder's path is too long",
       [](QString &root) {
         // 100 extra characters push the own folder's socket path past the sun_path limit.
         root += '/' + QString(100, 'r');
         QDir().mkpath(root);
         return QString();
       },
       0, "too long"},
      {"the lock file is a link",
       [&](QString &root) {
         const QString own = root + '/' + ownName;
         QDir().mkpath(own);
         ::chmod(QFile::encodeName(own).constData(), 0700);
         const QString target = privateSubdir("lock-target");
         // The lock path is a link to a file in another private folder; that file must never be
         // created.
         QFile::link(target + "/victim", endpoint(own, "_Vexa_LOGIN_unlockable", ".lock"));
         return target;
       },
       0, "a symbolic link"},
      {"the file system has no locks", [](QString &) { return QString(); }, ENOLCK,
       "No locks available"},
  };
  // With no runtime folder, every guard must use the prepared fallback root.
  const ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QString root = NewScratchSubdir("untrusted");
    const QString leaveAlone = c.prepare(root);
    LogCapture warnings("launcher.instance");
    // Set before the guards are made and cleared right after both claims, since it affects every
    // flock in the process, including later cases.
    flockFailure = c.flockError;
    InstanceGuard first(root), second(root);
    EXPECT_TRUE(first.claim("_Vexa_LOGIN_unlockable"));
    // Both claims succeed: an unusable lock lets each launcher run, and neither counts the other
    // as running.
    EXPECT_TRUE(second.claim("_Vexa_LOGIN_unlockable"));
    flockFailure = 0;
    EXPECT_TRUE(warnings.saw("starting without the single-instance check"));
    // On failure the captured log lines are printed, to show what was reported instead.
    EXPECT_TRUE(warnings.saw(c.reported)) << warnings.lines().join('\n').toStdString();
    EXPECT_TRUE(leaveAlone.isEmpty() || isEmptyDir(leaveAlone));
  }
}
