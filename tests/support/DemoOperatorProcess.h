#pragma once
// The real demo-operator program, run on a free loopback port for the length of a test.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vexa::test {

class DemoOperatorProcess {
public:
  explicit DemoOperatorProcess(const QString &root, const QStringList &extraArguments = {});
  ~DemoOperatorProcess();
  DemoOperatorProcess(const DemoOperatorProcess &) = delete;
  DemoOperatorProcess &operator=(const DemoOperatorProcess &) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  QString base() const;
  QString url(const QString &path) const { return base() + path; }
  QProcess &process() { return process_; }
  // What the program printed on its standard error so far (for failure messages).
  QString errors();

private:
  QProcess process_;
  int port_ = 0;
};

// A TCP socket bound to a loopback port but never listening, for the object's life:
// connections to the port are refused, and no other process can take the port meanwhile.
class RefusingLoopbackPort {
public:
  RefusingLoopbackPort();
  ~RefusingLoopbackPort();
  RefusingLoopbackPort(const RefusingLoopbackPort &) = delete;
  RefusingLoopbackPort &operator=(const RefusingLoopbackPort &) = delete;

  // 0 when no port could be bound (the test has then failed).
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  QString url(const QString &path) const;

private:
  int socket_ = -1;
  int port_ = 0;
};

// Sends one raw request and returns the whole answer (the server closes the connection).
QByteArray RawHttpExchange(int port, const QByteArray &request);

} // namespace vexa::test
