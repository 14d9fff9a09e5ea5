/*
 * Runs the built demo-operator program for a test. It asks for port 0, learns the real port from
 * the first line the program prints, and stops the program on destruction. Two socket helpers give
 * a loopback port with no listener and send one raw request, collecting the answer until the
 * server closes. If starting or reading that first line fails, port_ stays 0, which started()
 * reports.
 */
#include "DemoOperatorProcess.h"

#include "support/TestEnvironment.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace vexa::test {

DemoOperatorProcess::DemoOperatorProcess(const QString &root, const QStringList &extraArguments) {
  process_.setProgram(BuiltProgram(QStringLiteral("tools/demo-operator/demo-operator")));
  process_.setArguments(QStringList{"--root", root, "--port", "0"} + extraArguments);
  process_.start();
  if (!process_.waitForStarted(10000))
    return;
  // Waits until a whole line is ready, and stops waiting once the program is no longer running.
  while (!process_.canReadLine() && process_.state() == QProcess::Running)
    process_.waitForReadyRead(10000);
  const QString first = QString::fromUtf8(process_.readLine()).trimmed();
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)")).match(first);
  if (match.hasMatch())
    port_ = match.captured(1).toInt();
}

DemoOperatorProcess::~DemoOperatorProcess() {
  if (process_.state() == QProcess::NotRunning)
    return;
  process_.terminate();
  // Gives the program ten seconds to exit after terminate, then kills it.
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString DemoOperatorProcess::base() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QString DemoOperatorProcess::errors() {
  return QString::fromUtf8(process_.readAllStandardError());
}

int ClosedLoopbackPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0))
    return 0;
  const int port = probe.serverPort();
  // The port was free a moment ago and is released here, so nothing listens on it unless something
  // else takes it.
  probe.close();
  return port;
}

QByteArray RawHttpExchange(int port, const QByteArray &request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!socket.waitForConnected(5000))
    return {};
  socket.write(request);
  socket.waitForBytesWritten(5000);
  QByteArray answer;
  // Reads until the server closes or stays silent for five seconds; the readAll after the loop
  // picks up bytes that arrived with the close.
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
    answer += socket.readAll();
  answer += socket.readAll();
  return answer;
}

} // namespace vexa::test
