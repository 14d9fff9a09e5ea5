#pragma once
// Packs and runs real launcher executables for whole-program tests.
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vexa::test {

QJsonObject DemoConfig(const QString &title);
// Writes a packed launcher into a new scratch folder and returns its path.
QString PackedLauncher(const QJsonObject &config, const QByteArray &skinStream = {});
QString BareLauncher();

// A started launcher with the test's isolated environment and every trace category on.
std::unique_ptr<QProcess> StartLauncher(const QString &path);
// Waits until the process's stderr contains the text; false on time-out.
bool WaitForOutput(QProcess &process, const QString &text, int timeoutMs = 20000);
QString SettingsPath(const QString &title);
// The settings files in the temporary directory, hidden ones too.
QStringList TempIniFiles();

// Trace lines of a start: the windows exist; the start-up sequence has begun (a second later).
inline const QString kReady = QStringLiteral("windows created");
inline const QString kStartupRan = QStringLiteral("载入游戏列表-开始");

struct ToolRun {
  int exitCode;
  QString out, err;
};
// Runs the built launcher-pack with the arguments and waits for it.
ToolRun RunPackTool(const QStringList &args);

} // namespace vexa::test
