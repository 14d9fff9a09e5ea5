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

// A loopback port nothing listens on.
int ClosedLoopbackPort();

// Sends one raw request and returns the whole answer (the server closes the connection).
QByteArray RawHttpExchange(int port, const QByteArray &request);

} // namespace vexa::test
