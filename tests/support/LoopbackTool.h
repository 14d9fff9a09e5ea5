#pragma once
// Our loopback tools (demo-operator, login-standin, …) print "listening on 127.0.0.1:PORT"
// first; tests start them on port 0 and read the port from that line.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace vexa::test {

// Starts the built program with the arguments; returns its port, or 0 after recording a test
// failure when it did not start or printed something else first. Never waits more than 30 s.
int StartLoopbackTool(QProcess &process, const QString &builtProgram, const QStringList &arguments);
// Ends a tool: asks it to terminate, and kills it when it does not.
void StopLoopbackTool(QProcess &process);

} // namespace vexa::test
