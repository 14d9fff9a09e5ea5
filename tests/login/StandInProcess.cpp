/*
 * Runs the login-standin program as a child process and collects the JSON events on its standard
 * output. The constructor starts the program on port 0 and reads the first line to learn the real
 * port. Only after that does it hook readEvents to new output, and events() and waitForEvents()
 * read the collected list. SilentLoopbackPort fills a listener's accept queue with connections and
 * keeps them open until it is destroyed, so the port stops answering.
 */
#include "StandInProcess.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::test {

StandInProcess::StandInProcess(const QStringList &arguments) {
  process_.setProgram(BuiltProgram(QStringLiteral("tools/login-standin/login-standin")));
  // Port 0 lets the program choose a free port and print it.
  process_.setArguments(QStringList{"--port", "0"} + arguments);
  process_.start();
  if (!process_.waitForStarted(10000)) {
    ADD_FAILURE() << "login-standin did not start: " << process_.errorString().toStdString();
    return;
  }
  const QDeadlineTimer deadline(20000);
  // Waits up to 20 seconds in all for one whole line, and stops early if the program exits.
  while (!process_.canReadLine() && process_.state() == QProcess::Running && !deadline.hasExpired())
    process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
  const QString first = QString::fromUtf8(process_.readLine()).trimmed();
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)")).match(first);
  // On any other first line the port stays 0 and the test is failed, not aborted.
  if (!match.hasMatch()) {
    ADD_FAILURE() << "login-standin printed \"" << first.toStdString() << "\", not its address; "
                  << process_.readAllStandardError().toStdString();
    return;
  }
  port_ = static_cast<quint16>(match.captured(1).toUInt());
  // Connected only after the address line has been consumed, so that line is never parsed as an
  // event. The direct call then picks up any events already buffered.
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
  readEvents();
}

StandInProcess::~StandInProcess() {
  stop();
}

void StandInProcess::stop() {
  if (process_.state() == QProcess::NotRunning)
    return;
  // Asks the program to end first, and kills it only if it has not finished within 10 seconds.
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void StandInProcess::command(const QString &line) {
  process_.write(line.toUtf8() + '\n');
  // Blocks until the line has been written out, so a following wait can see the program react to
  // it.
  process_.waitForBytesWritten(5000);
}

void StandInProcess::readEvents() {
  while (process_.canReadLine()) {
    const QByteArray line = process_.readLine().trimmed();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // A bad line is reported and skipped, so the events after it still get through.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      ADD_FAILURE() << "login-standin printed a line that is no event: " << line.toStdString();
      continue;
    }
    events_.push_back(document.object());
  }
}

std::vector<QJsonObject> StandInProcess::events(const QString &name) const {
  std::vector<QJsonObject> named;
  for (const QJsonObject &event : events_)
    if (event.value("event").toString() == name)
      named.push_back(event);
  return named;
}

// events_ grows only through the readyRead connection, so the count changes only while events are
// being processed.
bool StandInProcess::waitForEvents(const QString &name, size_t count, int timeoutMs) {
  return WaitUntil([&] { return events(name).size() >= count; }, timeoutMs);
}

std::string StandInProcess::transcript() const {
  std::string text;
  for (const QJsonObject &event : events_)
    text += QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n";
  return text;
}

namespace {
// Starts a connection to the port and reports whether it completes within the time.
bool connectsWithin(quint16 port, int milliseconds, int &fd) {
  // A non-blocking socket makes connect return at once with EINPROGRESS, and poll then does the
  // timed wait.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS)
    return false;
  pollfd waiting{fd, POLLOUT, 0};
  // Anything but exactly one ready descriptor, a timeout included, counts as no connection.
  if (::poll(&waiting, 1, milliseconds) != 1)
    return false;
  // A socket can become writable even when the connection failed, so SO_ERROR tells whether the
  // handshake succeeded.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0;
}
} // namespace

SilentLoopbackPort::SilentLoopbackPort() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 0 keeps the accept queue short, so a few connections are enough to fill it.
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
      ::listen(listener_, 0) != 0) {
    ADD_FAILURE() << "cannot set up a loopback listener: " << std::strerror(errno);
    return;
  }
  const quint16 port = ntohs(address.sin_port);
  // Fill the accept queue; once an attempt goes unanswered, the port is silent.
  for (int i = 0; i < 8; ++i) {
    int fd = -1;
    const bool connected = connectsWithin(port, 1000, fd);
    if (!connected) {
      ::close(fd);
      // The port is recorded only here, so port() stays 0 whenever setup fails.
      port_ = port;
      return;
    }
    fillers_.push_back(fd);
  }
  ADD_FAILURE() << "the loopback listener keeps taking connections; no silent port";
}

SilentLoopbackPort::~SilentLoopbackPort() {
  // Closing the fillers and the listener frees the queue and the port.
  for (const int fd : fillers_)
    ::close(fd);
  if (listener_ >= 0)
    ::close(listener_);
}

} // namespace vexa::test
