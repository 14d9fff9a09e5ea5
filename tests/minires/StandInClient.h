#pragma once
// The real game-standin program and the small helpers the channel and launch tests share.
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include "support/EventWait.h"

#include <functional>
#include <vector>

namespace vexa::test {

// A start record for the given channel port, enciphered as the launcher passes it on.
QString StartRecordArgument(quint16 channelPort);

class GameStandIn {
public:
  // Starts game-standin with these arguments; it stays up for lifetimeMs after reporting.
  explicit GameStandIn(const QStringList &arguments, int lifetimeMs = 60000);
  ~GameStandIn();
  GameStandIn(const GameStandIn &) = delete;
  GameStandIn &operator=(const GameStandIn &) = delete;

  // Waits for the report (the first line) and returns it; empty when none came.
  QJsonObject report(int timeoutMs = 10000);
  // Whether the report says the stand-in reached the channel.
  bool channelConnected() { return report()["channel"].toObject()["connected"].toBool(); }
  // Waits until at least count notices have been printed.
  bool waitForNotices(size_t count, int timeoutMs = 10000);
  std::vector<QJsonObject> notices() const;
  void stop();

private:
  void readLines();
  QProcess process_;
  std::vector<QJsonObject> lines_;
};

// Consecutive TCP ports, free on every address when this returns, in [20000, 60000).
quint16 FreePortRun(int count);

} // namespace vexa::test
