#pragma once
// The real login-standin program on a free loopback port, driven over its standard input and
// read through the JSON events on its standard output.
#include "support/EventWait.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace vexa::test {

class StandInProcess {
public:
  explicit StandInProcess(const QStringList &arguments = {});
  ~StandInProcess();
  StandInProcess(const StandInProcess &) = delete;
  StandInProcess &operator=(const StandInProcess &) = delete;

  quint16 port() const { return port_; }
  void command(const QString &line);
  void stop();

  const std::vector<QJsonObject> &events() const { return events_; }
  // Events named so (e.g. "answer"), in the order they came.
  std::vector<QJsonObject> events(const QString &name) const;
  // Waits until there are at least count events of that name.
  bool waitForEvents(const QString &name, size_t count, int timeoutMs = 10000);
  // The event log as text, for failure messages.
  std::string transcript() const;

private:
  void readEvents();

  QProcess process_;
  quint16 port_ = 0;
  std::vector<QJsonObject> events_;
};

// A loopback port whose listener takes no more connections: its accept queue is full, so a
// connection attempt gets no answer at all, as from a host that has gone silent.
class SilentLoopbackPort {
public:
  SilentLoopbackPort();
  ~SilentLoopbackPort();
  SilentLoopbackPort(const SilentLoopbackPort &) = delete;
  SilentLoopbackPort &operator=(const SilentLoopbackPort &) = delete;

  quint16 port() const { return port_; }

private:
  int listener_ = -1;
  std::vector<int> fillers_;
  quint16 port_ = 0;
};

} // namespace vexa::test
