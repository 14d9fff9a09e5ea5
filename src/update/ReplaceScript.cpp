#include "update/ReplaceScript.h"

#include "common/Ansi.h"
#include "common/TempFiles.h"
#include "core/Trace.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace vexa::update {
namespace {

QString batchQuoted(const QString &path) {
  for (const QChar c : path)
    if (c == QChar('"') || c.unicode() < 0x20)
      throw ScriptError("a path in the replacement script cannot be quoted: " + path.toStdString());
  return QChar('"') + QString(path).replace(QChar('%'), QLatin1String("%%")) + QChar('"');
}

QString withBackslash(const QString &dir) {
  return dir.endsWith(QChar('\\')) ? dir : dir + QChar('\\');
}

void checkPairs(const ReplacePlan &plan) {
  if (plan.sources.size() > plan.destinations.size())
    throw ScriptError("a replacement source has no destination");
}

void appendDeleteLoop(QStringList &lines, const QString &label, const QString &path) {
  lines << QChar(':') + label << QStringLiteral("del ") + batchQuoted(path)
        << QStringLiteral("if exist ") + batchQuoted(path) + QStringLiteral(" goto ") + label;
}

bool sameDirectory(const QString &a, const QString &b) {
  return QDir::cleanPath(a) == QDir::cleanPath(b);
}

QByteArray shellLine(std::initializer_list<QByteArray> words) {
  QByteArray line;
  for (const QByteArray &word : words)
    line += (line.isEmpty() ? "" : " ") + word;
  return line + '\n';
}

// Copies the source into a new file beside the destination and renames it over the
// destination, so the destination is never half written and a link there is replaced.
QByteArray placeFileLine(const QString &source, const QString &destination) {
  const QByteArray from = ShellQuote(source), to = ShellQuote(destination);
  return "mkdir -p -- " + ShellQuote(QFileInfo(destination).absolutePath()) + " && t=$(mktemp -- " +
         ShellQuote(PartialCopyTemplate(destination)) + ") && nice -n 19 cp -p -- " + from +
         " \"$t\" && mv -f -- \"$t\" " + to + " && rm -f -- " + from + " || rm -f -- \"$t\"\n";
}

bool startDetached(const QString &script) {
  int error = 0;
  platform::platform().processes.startDetached("/bin/sh", {QFile::encodeName(script).toStdString()},
                                               QFileInfo(script).absolutePath().toStdString(),
                                               error);
  if (error != 0)
    DebugOut(QStringLiteral("replacement script not started: ") +
             QString::fromLocal8Bit(strerror(error)));
  return error == 0;
}

} // namespace

QStringList BatchScriptLines(const ReplacePlan &plan) {
  checkPairs(plan);
  QStringList lines;
  if (!plan.runningLauncher.isEmpty())
    appendDeleteLoop(lines, QStringLiteral("DelMySelf"), plan.runningLauncher);
  if (!plan.oldLauncher.isEmpty())
    appendDeleteLoop(lines, QStringLiteral("DelMyOldExe"), plan.oldLauncher);
  for (int i = 0; i < plan.destinations.size(); ++i)
    appendDeleteLoop(lines, QStringLiteral("DeleteDest%1").arg(i), plan.destinations[i]);
  for (int i = 0; i < plan.sources.size(); ++i) {
    const QString label = QStringLiteral("moveFile%1").arg(i);
    lines << QChar(':') + label
          << QStringLiteral("move ") + batchQuoted(plan.sources[i]) + QChar(' ') +
                 batchQuoted(plan.destinations[i])
          << QStringLiteral("if exist ") + batchQuoted(plan.sources[i]) + QStringLiteral(" goto ") +
                 label;
  }
  if (!plan.unpackDir.isEmpty() && withBackslash(plan.unpackDir) != withBackslash(plan.tempDir))
    lines << QStringLiteral("rd/s/q ") + batchQuoted(plan.unpackDir);
  lines << batchQuoted(plan.newLauncher) << QStringLiteral("del %0");
  return lines;
}

QByteArray BatchScriptBytes(const ReplacePlan &plan) {
  QByteArray bytes;
  for (const QString &line : BatchScriptLines(plan))
    bytes += ToAnsi(line) + "\r\n";
  return bytes;
}

QByteArray ShellQuote(const QString &text) {
  return '\'' + QFile::encodeName(text).replace('\'', "'\\''") + '\'';
}

QByteArray ShellScriptText(const ReplacePlan &plan) {
  checkPairs(plan);
  if (plan.launcherPid <= 0)
    throw ScriptError("the replacement script needs the launcher's process id");
  QByteArray text = "#!/bin/sh\n"
                    "# Replaces the launcher once its process has ended, then starts it anew.\n";
  text +=
      "while kill -0 " + QByteArray::number(plan.launcherPid) + " 2>/dev/null; do sleep 1; done\n";
  for (int i = 0; i < plan.sources.size(); ++i)
    text += placeFileLine(plan.sources[i], plan.destinations[i]);
  // A destination is replaced by a rename, so only an old launcher that no file replaces is
  // deleted, and only once the new one is in place: a script killed before that leaves the
  // old launcher, which fetches the update again.
  const QByteArray launcher = ShellQuote(plan.newLauncher);
  for (const QString &old : {plan.runningLauncher, plan.oldLauncher})
    if (!old.isEmpty() && old != plan.newLauncher && !plan.destinations.contains(old))
      text += "[ -f " + launcher + " ] && " + shellLine({"rm", "-f", "--", ShellQuote(old)});
  if (!plan.unpackDir.isEmpty() && !sameDirectory(plan.unpackDir, plan.tempDir))
    text += shellLine({"rm", "-rf", "--", ShellQuote(plan.unpackDir)});
  text += shellLine({"chmod", "u+x", "--", launcher});
  text += launcher + " </dev/null >/dev/null 2>&1 &\n";
  text += "rm -f -- \"$0\"\n";
  return text;
}

bool WriteReplaceScript(const ReplacePlan &plan) {
  const QByteArray text = ShellScriptText(plan);
  const QString path = UserTempDirectory() + QChar('/') + NewGuidHex() + QStringLiteral(".sh");
  RecordTempName(path);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    DebugOut(QStringLiteral("replacement script not written: ") + path);
    return false;
  }
  if (startDetached(path))
    return true;
  QFile::remove(path);
  return false;
}

} // namespace vexa::update
