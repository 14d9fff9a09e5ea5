/*
 * Routes launcher messages. Log writes to lcTrace at debug level, which the QtWarningMsg default
 * keeps silent. DebugOut goes to the platform's debugger writer. Print logs and then passes the
 * text to the single sink stored by SetStatusSink.
 */
#include "core/Trace.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QThread>

Q_LOGGING_CATEGORY(lcTrace, "launcher.trace", QtWarningMsg)

namespace vexa {
namespace {
StatusSink &statusSink() {
  // A function-local static exists on first use, before or without any SetStatusSink call.
  static StatusSink sink;
  return sink;
}
} // namespace

void Log(const QString &text) {
  qCDebug(lcTrace).noquote() << text;
}

void DebugOut(const QString &text) {
  platform::platform().debug.write(text.toStdString());
}

void SetStatusSink(StatusSink sink) {
  statusSink() = std::move(sink);
}

void Print(int kind, const QString &text) {
  QCoreApplication *app = QCoreApplication::instance();
  // Without an application, Print runs on the calling thread. Otherwise it re-posts itself with
  // copies of kind and text, so the sink only runs on the application's thread.
  if (app && QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(
        app, [kind, text] { Print(kind, text); }, Qt::QueuedConnection);
    return;
  }
  Log(QStringLiteral("Print %1").arg(text));
  if (statusSink())
    statusSink()(kind, text);
}

QString NowText() {
  const QLocale locale;
  const QDateTime now = QDateTime::currentDateTime();
  return locale.toString(now.date(), QLocale::ShortFormat) + ' ' +
         locale.toString(now.time(), QLocale::LongFormat);
}

} // namespace vexa
