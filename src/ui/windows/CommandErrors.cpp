#include "ui/windows/CommandErrors.h"

#include "core/Trace.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace vexa {
namespace {
CommandErrorHandler &handler() {
  static CommandErrorHandler h;
  return h;
}
} // namespace

void SetCommandErrorHandler(CommandErrorHandler h) {
  handler() = std::move(h);
}

void ReportCommandError(const QString &message) {
  Log(QStringLiteral("command error: %1").arg(message));
  if (handler()) {
    handler()(message);
    return;
  }
  QMessageBox::critical(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(),
                        message);
}

void RunReportingErrors(const std::function<void()> &command) {
  try {
    command();
  } catch (const std::exception &e) {
    ReportCommandError(QString::fromUtf8(e.what()));
  } catch (...) {
    ReportCommandError(QStringLiteral("Unknown error"));
  }
}

} // namespace vexa
