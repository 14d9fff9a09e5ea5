/*
 * Builds and runs launcher executables for whole-program tests. DemoConfig gives a configuration
 * as JSON, and PackedLauncher packs it, with an optional skin, onto the bare launcher binary.
 * StartLauncher runs the result offscreen with the launcher trace categories switched on.
 * WaitForOutput then polls the process's stderr for a trace line and stores what it read in the
 * "seen" property for failure messages. RunPackTool runs the separate packing tool, and
 * SettingsPath and TempIniFiles point at the settings files a launcher leaves in the temporary
 * directory.
 */
#include "LauncherProcess.h"

#include "Pack.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

namespace vexa::test {

QJsonObject DemoConfig(const QString &title) {
  return QJsonObject{{"sTitle", title},         {"ServerListURL", "local"},
                     {"ServerListURL2", ""},    {"ServerListURL3", ""},
                     {"sAppName", "VexaLogin"}, {"sHomePage", ""},
                     {"sConfigAddress", ""},    {"sGameAddress", "mod_tarn"},
                     {"sSignKey", "k"},         {"nGMNum", 1},
                     {"nGMChannel", 2}};
}

QString BareLauncher() {
  return BuiltProgram("src/app/launcher");
}

QString PackedLauncher(const QJsonObject &config, const QByteArray &skinStream) {
  const QString dir = NewScratchSubdir("launcher");
  const QString path = dir + "/VexaLauncher";
  const QByteArray packed =
      pack::PackLauncher(ReadFileBytes(BareLauncher()), pack::RecordFromJson(config), skinStream);
  WriteFileBytes(path, packed);
  // Copying the base binary's permissions keeps the packed file executable.
  QFile::setPermissions(path, QFile::permissions(BareLauncher()));
  return path;
}

std::unique_ptr<QProcess> StartLauncher(const QString &path) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Offscreen, with the test's own screen when it configured one.
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  // Any platform value that begins with "offscreen" is kept, so options the test added survive;
  // any other value is replaced, so no real display is ever needed.
  env.insert("QT_QPA_PLATFORM", platform.startsWith(QLatin1String("offscreen"))
                                    ? platform
                                    : QStringLiteral("offscreen"));
  env.insert("QT_LOGGING_RULES", "launcher.*=true");
  process->setProcessEnvironment(env);
  process->setProgram(path);
  process->start();
  process->waitForStarted();
  return process;
}

bool WaitForOutput(QProcess &process, const QString &text, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  QByteArray seen;
  while (timer.elapsed() < timeoutMs) {
    process.waitForReadyRead(100);
    // The bytes build up over the whole wait, so a text that arrives split across two reads still
    // matches.
    seen += process.readAllStandardError();
    if (QString::fromUtf8(seen).contains(text)) {
      process.setProperty("seen", seen);
      return true;
    }
    // The state is checked after the last read, so output written just before the process ended is
    // still searched.
    if (process.state() == QProcess::NotRunning)
      break;
  }
  process.setProperty("seen", seen);
  return false;
}

ToolRun RunPackTool(const QStringList &args) {
  QProcess p;
  p.start(BuiltProgram("tools/launcher-pack/launcher-pack"), args);
  p.waitForFinished(60000);
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

QString SettingsPath(const QString &title) {
  return QDir::tempPath() + '/' + title + ".ini";
}

QStringList TempIniFiles() {
  return QDir::temp().entryList({"*.ini"}, QDir::Files | QDir::Hidden);
}

} // namespace vexa::test
