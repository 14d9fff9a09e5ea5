/*
 * Starts a loopback tool as a child process and reads its port from the first line it prints,
 * recording a gtest failure and returning 0 on any problem. StopLoopbackTool ends the same
 * process, asking it to terminate before killing it.
 */
#include "support/LoopbackTool.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace vexa::test {

int StartLoopbackTool(QProcess &process, const QString &builtProgram,
                      const QStringList &arguments) {
  const QString name = QFileInfo(builtProgram).fileName();
  process.setProgram(BuiltProgram(builtProgram));
  process.setArguments(arguments);
  process.start();
  if (!process.waitForStarted(10000)) {
    ADD_FAILURE() << name.toStdString()
                  << " did not start: " << process.errorString().toStdString();
    return 0;
  }
  // A child that runs but never prints its address must not hang the test.
  const QDeadlineTimer deadline(20000);
  // Waits in pieces until a full line is ready, the child exits or 20 s pass; waitForReadyRead can
  // return on partial output, so the loop checks canReadLine again.
  while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
    process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
  if (!process.canReadLine()) {
    ADD_FAILURE() << name.toStdString()
                  << (process.state() == QProcess::Running ? " printed no address within 20 s"
                                                           : " ended before printing its address")
                  << "; its errors: " << process.readAllStandardError().toStdString();
    return 0;
  }
  const QString first = QString::fromUtf8(process.readLine()).trimmed();
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)")).match(first);
  if (!match.hasMatch()) {
    ADD_FAILURE() << name.toStdString() << " printed \"" << first.toStdString()
                  << "\", not its address; its errors: "
                  << process.readAllStandardError().toStdString();
    return 0;
  }
  return match.captured(1).toInt();
}

void StopLoopbackTool(QProcess &process) {
  if (process.state() == QProcess::NotRunning)
    return;
  process.terminate();
  // Ten seconds after terminate the child is killed and given five more seconds to end.
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

} // namespace vexa::test
