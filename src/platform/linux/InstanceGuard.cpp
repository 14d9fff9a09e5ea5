#include "platform/linux/InstanceGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexa::platform::linux_backend {
namespace {

const QString kPrefix = QStringLiteral("vexa-launcher-");
const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "ok\n";
constexpr int kAnswerWaitMs = 2000;

QString tempPath(const QString &name) {
  return QDir(QDir::tempPath()).filePath(name);
}

} // namespace

InstanceGuard::InstanceGuard() = default;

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

bool InstanceGuard::claim(const std::string &name) {
  const QString stem = endpointStem(QString::fromStdString(name));
  const QByteArray lockPath = QFile::encodeName(tempPath(stem + ".lock"));
  lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0)
    return true; // cannot lock at all: better run than refuse to start
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  // We own the name; a socket left by a crashed predecessor is stale.
  const QString socketPath = tempPath(stem + ".sock");
  QLocalServer::removeServer(socketPath);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_.get(), &QLocalServer::newConnection, this, &InstanceGuard::onConnection);
  server_->listen(socketPath);
  return true;
}

int InstanceGuard::activateRunningInstances() {
  int answered = 0;
  const QDir dir(QDir::tempPath());
  const auto entries = dir.entryInfoList({kPrefix + "*.sock"}, QDir::System | QDir::Files);
  for (const QFileInfo &entry : entries) {
    QLocalSocket socket;
    socket.connectToServer(entry.absoluteFilePath());
    if (!socket.waitForConnected(kAnswerWaitMs))
      continue;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerWaitMs);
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
  pendingActivation_ = !handler_;
  if (handler_)
    handler_();
}

} // namespace vexa::platform::linux_backend
