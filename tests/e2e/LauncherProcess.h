#pragma once
// Packs and runs real launcher executables for whole-program tests.
#include <QJsonObject>
#include <QProcess>
#include <QString>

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

struct ToolRun {
  int exitCode;
  QString out, err;
};
// Runs the built launcher-pack with the arguments and waits for it.
ToolRun RunPackTool(const QStringList &args);

} // namespace vexa::test
