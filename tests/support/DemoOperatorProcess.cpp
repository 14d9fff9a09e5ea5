/*
 * Loopback helpers for tests: DemoOperatorProcess runs the demo-operator tool on a port it picks
 * and stops it on destruction. RefusingLoopbackPort holds a bound port that nothing listens on.
 * RawHttpExchange sends raw bytes to a port and collects the reply.
 */
#include "support/DemoOperatorProcess.h"

#include "support/LoopbackTool.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexa::test {

DemoOperatorProcess::DemoOperatorProcess(const QString &root, const QStringList &extraArguments) {
  // Port 0 lets the tool choose a free port, which StartLoopbackTool returns.
  port_ = StartLoopbackTool(process_, QStringLiteral("tools/demo-operator/demo-operator"),
                            QStringList{"--root", root, "--port", "0"} + extraArguments);
}

DemoOperatorProcess::~DemoOperatorProcess() {
  StopLoopbackTool(process_);
}

QString DemoOperatorProcess::base() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

// Takes what the tool has written to stderr since the previous read.
QString DemoOperatorProcess::errors() {
  return QString::fromUtf8(process_.readAllStandardError());
}

RefusingLoopbackPort::RefusingLoopbackPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 makes the kernel choose and getsockname reads back which; with no listen, connections
  // to it are refused while the socket keeps the port taken.
  if (::bind(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    ADD_FAILURE() << "binding a loopback port: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

RefusingLoopbackPort::~RefusingLoopbackPort() {
  if (socket_ >= 0)
    ::close(socket_);
}

QString RefusingLoopbackPort::url(const QString &path) const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
}

QByteArray RawHttpExchange(int port, const QByteArray &request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  // Empty result if no connection within 5 s.
  if (!socket.waitForConnected(5000))
    return {};
  socket.write(request);
  socket.waitForBytesWritten(5000);
  QByteArray answer;
  // Reads until the peer closes or 5 s pass with no data; the last readAll takes bytes that came
  // with the close.
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
    answer += socket.readAll();
  answer += socket.readAll();
  return answer;
}

} // namespace vexa::test
