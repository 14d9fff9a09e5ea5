#pragma once
// Trace hook, debugger output and the status line.
#include <QLoggingCategory>
#include <QString>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcTrace)

namespace vexa {

enum StatusKind : int { StatusInfo = 0, StatusFailure = 1, StatusAction = 2 };

// Main-flow trace lines ("launcher.trace", silent unless enabled). Any thread.
void Log(const QString &text);
// One line to the system debugger output ("launcher.debug"). Any thread.
void DebugOut(const QString &text);

// The status line. Runs the registered sink on the UI thread; from a worker thread the
// call is queued there. Before a sink is registered only the trace line is written.
void Print(int kind, const QString &text);
using StatusSink = std::function<void(int kind, const QString &text)>;
void SetStatusSink(StatusSink sink);

// Current date and time in the locale's short date and long time format.
QString NowText();

} // namespace vexa
