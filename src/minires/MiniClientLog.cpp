/*
 * Appends timestamped lines to the micro-client log in the game directory, one writer at a time
 * under a shared mutex, opening and closing the file for each line.
 */
#include "minires/MiniClientLog.h"

#include "common/Ansi.h"
#include "core/Globals.h"
#include "core/Trace.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace vexa {
namespace {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation.
std::mutex &LogLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

QString MiniClientLogPath() {
  return GameDirectory() + QString::fromLatin1(kMiniClientLogName);
}

void MiniClientLog(const QString &text, int level) {
  if (level > 3)
    return;
  // The line is built before the lock is taken.
  const QByteArray line = ToAnsi(QStringLiteral("[%1] %2").arg(NowText(), text)) + "\r\n";
  std::lock_guard guard(LogLock());
  const QString path = MiniClientLogPath();
  // Appending through a link would write wherever it points.
  if (QFileInfo(path).isSymLink())
    throw MiniClientLogError("the micro-client log is a link: " + path.toStdString());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
    throw MiniClientLogError("cannot write the micro-client log " + path.toStdString() + ": " +
                             file.errorString().toStdString());
}

} // namespace vexa
