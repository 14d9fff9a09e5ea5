#pragma once
// The program's one error boundary: an error that escapes an event handler, a timer, a queued
// call or a control's command is reported in a message box, and the event loop goes on.
#include <QApplication>
#include <QString>

#include <functional>

namespace vexa {

using CommandErrorHandler = std::function<void(const QString &message)>;

// Replaces the report (by default the message in a message box captioned "提示", shown once
// the current event has been handled). An empty handler restores the default.
void SetCommandErrorHandler(CommandErrorHandler handler);
// Any thread; the report itself is made on the UI thread.
void ReportCommandError(const QString &message);
// The message of the exception being handled (call inside a catch block).
QString CurrentErrorMessage();

// Runs `command`; an exception it throws is reported instead of leaving the event handler.
void RunReportingErrors(const std::function<void()> &command);

// The launcher's application object: every event delivery runs inside the error boundary.
class GuardedApplication : public QApplication {
public:
  GuardedApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace vexa
