#include "app/Entry.h"

#include "app/ClientApp.h"
#include "app/SignalBridge.h"
#include "core/ExeInfo.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "platform/Platform.h"
#include "ui/windows/CommandErrors.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/SplashForm.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <unistd.h>

namespace vexa {
namespace {

// Puts the display into 32-bit colour; a refusal is reported and start-up goes on.
void CheckColourDepth() {
  platform::IDisplay &display = platform::platform().display;
  const int depth = display.colourDepth();
  if (depth == 0 || depth == 32)
    return;
  const int result = display.setColourDepth(32);
  if (result == platform::DispChangeSuccessful)
    return;
  QMessageBox box(QMessageBox::NoIcon, QString(),
                  QStringLiteral("由于您的显示器颜色位数被非法篡改,且尝试修正失败,游戏无法开启\r\n"
                                 "请您手动修改颜色位数为32位真彩色!\r\n错误原因:%1")
                      .arg(result));
  box.exec();
}

// A pending activation request is delivered while the handler is being set, outside the
// event loop's error boundary.
std::function<void()> reportingErrors(std::function<void()> handler) {
  return [handler = std::move(handler)] { RunReportingErrors(handler); };
}

// Relative paths used later rest on the executable's directory.
void EnterExecutableDirectory() {
  const QString exeDir =
      QFileInfo(QString::fromStdString(platform::platform().paths.executablePath().string()))
          .absolutePath() +
      '/';
  const QString current = QDir::currentPath() + '/';
  if (current != exeDir)
    QDir::setCurrent(exeDir);
}

} // namespace

int RunLauncher(int argc, char **argv) {
  if (::geteuid() == 0)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the web engine refuses its sandbox as root
  GuardedApplication application(argc, argv);
  DebugOut(QStringLiteral("程序启动 %1").arg(NowText()));

  TExeInfo scratch{};
  if (!ReadExeInfo(scratch))
    return 1; // the reason is on stderr; no window, no settings file
  g_sTitle = scratch.sTitle.text();
  g_sMutexName = QStringLiteral("_Vexa_LOGIN_%1").arg(g_sTitle);

  platform::IInstanceGuard &instance = platform::platform().instance;
  if (!instance.claim(g_sMutexName.toStdString())) {
    instance.activateRunningInstances();
    return 0;
  }

  CheckColourDepth();
  auto *app = new TuClientApp;
  g_App = app;
  g_IuApplication.reset(app); // the only counted reference
  g_GameProcesses.clear();
  QApplication::setApplicationDisplayName(g_sTitle);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  EnterExecutableDirectory();

  int exitCode = 0;
  {
    TSplashForm_Login_Vexa background;
    auto *launcher = new TMainForm(&background); // a child window: the background owns it
    launcher->FormCreate();
    app->SetLauncherWindow(launcher, &background);
    platform::platform().firewall.addException("VexaLogin",
                                               platform::platform().paths.executablePath());

    instance.setActivationHandler(reportingErrors([&background] {
      Log(QStringLiteral("activation request: bringing the windows forward"));
      background.Reactivate();
    }));
    SignalBridge terminationSignals;
    QObject::connect(&terminationSignals, &SignalBridge::terminationRequested, &background,
                     [&background](int) { background.close(); });
    background.show();
    Log(QStringLiteral("windows created"));
    exitCode = QApplication::exec();
    instance.setActivationHandler(nullptr);
    SetStatusSink(nullptr);
  }

  g_App = nullptr;
  g_IuApplication.reset(); // saves the settings file
  g_GameProcesses.clear();
  return exitCode;
}

} // namespace vexa
