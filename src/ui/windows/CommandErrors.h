#pragma once
// Errors that escape a control's command: they are reported, and the event loop goes on.
#include <QString>

#include <functional>

namespace vexa {

using CommandErrorHandler = std::function<void(const QString &message)>;

// Replaces the report (by default the message in a message box captioned with the
// application's display name). An empty handler restores the default.
void SetCommandErrorHandler(CommandErrorHandler handler);
void ReportCommandError(const QString &message);

// Runs `command`; an exception it throws is reported instead of leaving the event handler.
void RunReportingErrors(const std::function<void()> &command);

} // namespace vexa
