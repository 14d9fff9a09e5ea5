/*
 * Keeps one launcher per instance name and lets a later start bring the running one forward.
 * claim() picks a private folder, hashes the name into a stem and takes an exclusive flock on
 * <stem>.lock; the holder then listens on <stem>.sock. A later start whose claim fails calls
 * activateRunningInstances(), which sends the show request to every matching socket in the folder
 * and counts the answers. A request that arrives before setActivationHandler() is kept and
 * delivered once a handler is set.
 */
#include "platform/linux/InstanceGuard.h"

#include "platform/linux/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexa::platform::linux_backend {
namespace {

Q_LOGGING_CATEGORY(lcInstance, "launcher.instance", QtWarningMsg)

const QString kPrefix = QStringLiteral("vexa-launcher-");
const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "ok\n";
constexpr int kAnswerWaitMs = 2000;
// sun_path counts its terminating NUL, so a path may have at most 107 bytes where it holds 108, as
// on Linux.
constexpr qsizetype kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Whether the folder leaves room for a socket path the kernel accepts.
bool fitsSocketPaths(const QString &folder) {
  // Every stem is 38 characters (a 14-character prefix and 24 hex digits) and ".lock" is as long
  // as ".sock", so measuring the empty name covers all; with 107 bytes the folder may take up to
  // 63.
  const QString longest = folder + '/' + InstanceGuard::endpointStem(QString()) + ".sock";
  return QFile::encodeName(longest).size() <= kLongestSocketPath;
}

std::filesystem::path fsPath(const QString &path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Without a lock the launcher cannot tell whether it is the first; it runs rather than
// refusing to start, and says why.
bool runUnguarded(const QString &why) {
  qCWarning(lcInstance).noquote() << "starting without the single-instance check:" << why;
  return true;
}

} // namespace

InstanceGuard::InstanceGuard(QString fallbackRoot) : fallbackRoot_(std::move(fallbackRoot)) {}

// Closing the descriptor drops the flock, so a later launcher can claim the name.
InstanceGuard::~InstanceGuard() {
  if (server_)
    server_->close();
  if (lockFd_ >= 0)
    ::close(lockFd_);
}

QString InstanceGuard::endpointStem(const QString &instanceName) {
  const QByteArray hash =
      QCryptographicHash::hash(instanceName.toUtf8(), QCryptographicHash::Sha1).toHex();
  return kPrefix + QString::fromLatin1(hash.left(24));
}

// $XDG_RUNTIME_DIR is used only when absolute, short enough and private; otherwise
// <fallbackRoot>/vexa-<euid>. Returns empty, with the reason in whyNot, when neither fits.
QString InstanceGuard::endpointDirectory(QString &whyNot) const {
  std::string error;
  const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
  if (QDir::isAbsolutePath(runtime) && fitsSocketPaths(runtime) &&
      IsPrivateDirectory(fsPath(runtime), error))
    return runtime;
  if (!runtime.isEmpty())
    qCDebug(lcInstance).noquote() << "not using XDG_RUNTIME_DIR" << runtime << error.c_str();

  const QString own = QDir(fallbackRoot_).filePath(QStringLiteral("vexa-%1").arg(::geteuid()));
  if (!fitsSocketPaths(own)) {
    whyNot = own + ": too long for a local socket";
    return {};
  }
  // An existing folder passes here; the ownership and mode check below decides whether it is
  // usable.
  if (::mkdir(fsPath(own).c_str(), 0700) != 0 && errno != EEXIST) {
    whyNot = own + ": " + QString::fromStdString(ErrnoText(errno));
    return {};
  }
  if (!IsPrivateDirectory(fsPath(own), error)) {
    whyNot = own + ": " + QString::fromStdString(error);
    return {};
  }
  return own;
}

// False only when another process holds the lock; a setup failure still returns true.
bool InstanceGuard::claim(const std::string &name) {
  QString whyNot;
  const QString folder = endpointDirectory(whyNot);
  if (folder.isEmpty())
    return runUnguarded(whyNot);
  const QString stem = QDir(folder).filePath(endpointStem(QString::fromStdString(name)));
  switch (lock(stem + ".lock", whyNot)) {
  case Lock::Taken:
    return false;
  case Lock::Failed:
    return runUnguarded(whyNot);
  case Lock::Held:
    break;
  }
  listen(stem + ".sock");
  return true;
}

// Only "would block" means another launcher holds the name; any other error is a failure.
InstanceGuard::Lock InstanceGuard::lock(const QString &lockPath, QString &whyNot) {
  std::string error;
  lockFd_ = OpenOwnRegularFile(fsPath(lockPath), O_RDWR | O_CREAT, error);
  if (lockFd_ < 0) {
    whyNot = lockPath + ": " + QString::fromStdString(error);
    return Lock::Failed;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
  int rc = 0;
  do
    rc = ::flock(lockFd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0)
    return Lock::Held;
  // Saved before close(), which may change errno.
  const int lockError = errno;
  ::close(lockFd_);
  lockFd_ = -1;
  if (lockError == EWOULDBLOCK)
    return Lock::Taken;
  whyNot = lockPath + ": " + QString::fromStdString(ErrnoText(lockError));
  return Lock::Failed;
}

void InstanceGuard::listen(const QString &socketPath) {
  // We hold the lock, so a socket already there was left by a launcher that crashed.
  QLocalServer::removeServer(socketPath);
  server_ = std::make_unique<QLocalServer>();
  connect(server_.get(), &QLocalServer::newConnection, this, &InstanceGuard::onConnection);
  if (!server_->listen(socketPath)) {
    qCWarning(lcInstance).noquote()
        << "a second start cannot bring this launcher forward:" << socketPath
        << server_->errorString();
    server_.reset();
  }
}

// Each socket may cost up to three waits of kAnswerWaitMs, about six seconds for one that accepts
// but never answers; one left by a crashed launcher fails to connect and is skipped.
int InstanceGuard::activateRunningInstances() {
  QString whyNot;
  const QString folder = endpointDirectory(whyNot);
  if (folder.isEmpty()) {
    qCWarning(lcInstance).noquote() << "cannot reach the running launchers:" << whyNot;
    return 0;
  }
  int answered = 0;
  // QDir::System is needed because sockets are not regular files.
  const auto entries = QDir(folder).entryInfoList({kPrefix + "*.sock"}, QDir::System | QDir::Files);
  for (const QFileInfo &entry : entries) {
    QLocalSocket socket;
    socket.connectToServer(entry.absoluteFilePath());
    if (!socket.waitForConnected(kAnswerWaitMs))
      continue;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerWaitMs);
    // The answer is matched without its newline.
    if (socket.waitForReadyRead(kAnswerWaitMs) &&
        socket.readAll().startsWith(kShowAnswer.trimmed()))
      ++answered;
    socket.disconnectFromServer();
  }
  return answered;
}

void InstanceGuard::setActivationHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
  if (handler_ && pendingActivation_)
    deliverActivation();
}

void InstanceGuard::onConnection() {
  while (QLocalSocket *socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A partial line waits for the next readyRead; any complete line other than kShowRequest
      // only closes the connection.
      if (!socket->canReadLine())
        return;
      if (socket->readLine() == kShowRequest) {
        socket->write(kShowAnswer);
        socket->flush();
        deliverActivation();
      }
      socket->disconnectFromServer();
    });
  }
}

void InstanceGuard::deliverActivation() {
  // With no handler the request is kept; several such requests collapse into one delivery.
  pendingActivation_ = !handler_;
  if (handler_)
    handler_();
}

} // namespace vexa::platform::linux_backend
