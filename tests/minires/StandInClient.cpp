/*
 * Runs the game-standin program as a child process, parses each line it prints on standard output
 * as JSON, and answers test queries from those lines. Lines are collected only when Qt delivers
 * readyReadStandardOutput, so lines_ grows only while events are being processed during the waits.
 * The first line is the report, and notices are lines that carry a "notice" object. FreePortRun
 * stands apart from the rest: it probes for a block of consecutive ports that can be listened on.
 */
#include "StandInClient.h"

#include "launch/StartRecord.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <memory>

namespace vexa::test {

QString StartRecordArgument(quint16 channelPort) {
  TStartRecordInput input;
  input.serverName = QStringLiteral("Amberfall");
  input.channelPort = channelPort;
  return EncodeStartRecord(BuildStartRecord(input));
}

GameStandIn::GameStandIn(const QStringList &arguments, int lifetimeMs) {
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(BuiltProgram("tools/game-standin/game-standin"),
                 QStringList{"--lifetime", QString::number(lifetimeMs)} + arguments);
}

GameStandIn::~GameStandIn() {
  stop();
}

void GameStandIn::stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void GameStandIn::readLines() {
  // Only whole lines are parsed, so a partial line stays buffered until its newline arrives. A
  // line that is not valid JSON is stored as an empty object.
  while (process_.canReadLine())
    lines_.push_back(QJsonDocument::fromJson(process_.readLine()).object());
}

QJsonObject GameStandIn::report(int timeoutMs) {
  WaitUntil([this] { return !lines_.empty(); }, timeoutMs);
  // On timeout with no line yet, this returns an empty object rather than failing.
  return lines_.empty() ? QJsonObject{} : lines_.front();
}

std::vector<QJsonObject> GameStandIn::notices() const {
  std::vector<QJsonObject> result;
  for (const QJsonObject &line : lines_)
    if (line.contains("notice"))
      result.push_back(line["notice"].toObject());
  return result;
}

bool GameStandIn::waitForNotices(size_t count, int timeoutMs) {
  // Every poll rebuilds the whole notice list, so each check costs time in proportion to the lines
  // received so far.
  return WaitUntil([&] { return notices().size() >= count; }, timeoutMs);
}

quint16 FreePortRun(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // The upper bound is exclusive, so the last port, first + count - 1, stays below 60000. For
    // example, count 3 gives first at most 59996 and last at most 59998.
    const auto first =
        static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 60000 - count));
    std::vector<std::unique_ptr<QTcpServer>> probes;
    for (int i = 0; i < count; ++i) {
      auto probe = std::make_unique<QTcpServer>();
      // One unavailable port abandons this block; the probes already opened close when the vector
      // leaves scope.
      if (!probe->listen(QHostAddress::AnyIPv4, static_cast<quint16>(first + i)))
        break;
      probes.push_back(std::move(probe));
    }
    // All probes close on return, so the ports were free at that moment but are not reserved.
    if (static_cast<int>(probes.size()) == count)
      return first;
  }
  // 0 means 200 random blocks all failed.
  return 0;
}

} // namespace vexa::test
