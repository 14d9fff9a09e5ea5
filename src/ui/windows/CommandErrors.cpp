#include "ui/windows/CommandErrors.h"

#include "core/Trace.h"

#include <QMessageBox>
#include <QThread>

#include <exception>

namespace vexa {
namespace {

CommandErrorHandler &handler() {
  static CommandErrorHandler h;
  return h;
}

bool g_boxOpen = false; // UI thread only

// One box at a time: a handler that throws on every tick must not stack modal loops without
// end, so what fails while a box is open is traced only.
void showErrorBox(const QString &message) {
  if (g_boxOpen) {
    Log(QStringLiteral("error not shown, another error box is open: %1").arg(message));
    return;
  }
  g_boxOpen = true;
  try {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("提示"), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  } catch (...) {
    // Reporting must not raise a new error to report.
    Log(QStringLiteral("error box failed: %1").arg(CurrentErrorMessage()));
  }
  g_boxOpen = false;
}

void report(const QString &message) {
  if (handler())
    handler()(message);
  else
    showErrorBox(message);
}

} // namespace

void SetCommandErrorHandler(CommandErrorHandler h) {
  handler() = std::move(h);
}

void ReportCommandError(const QString &message) {
  Log(QStringLiteral("error: %1").arg(message));
  QCoreApplication *app = QCoreApplication::instance();
  if (!app)
    return;
  const bool uiThread = QThread::currentThread() == app->thread();
  if (uiThread && handler()) {
    handler()(message);
    return;
  }
  // The box waits until the event that failed has been handled: a modal loop inside a paint
  // or a mouse grab would run the rest of the program in the middle of it.
  QMetaObject::invokeMethod(
      app, [message] { report(message); }, Qt::QueuedConnection);
}

QString CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

void RunReportingErrors(const std::function<void()> &command) {
  try {
    command();
  } catch (...) {
    ReportCommandError(CurrentErrorMessage());
  }
}

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportCommandError(CurrentErrorMessage());
    return false;
  }
}

} // namespace vexa
