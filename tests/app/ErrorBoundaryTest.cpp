// Errors that escape the launcher's handlers, under the launcher's own application class: each
// is shown in a message box, and the program goes on.
#include "LauncherHarness.h"
#include "SkinTestSupport.h"
#include "app/ClientApp.h"
#include "core/Application.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "support/MessageBoxReader.h"
#include "support/TestEnvironment.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/TreeView.h"
#include "ui/windows/CommandErrors.h"
#include "ui/windows/MainForm.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexa {
namespace {

using namespace test;

// Registering during static initialisation makes the tests run under a GuardedApplication instead
// of a plain QApplication; the flag keeps the registration's result for the test to assert.
const bool kUnderTheLaunchersApplication =
    SetApplicationFactory([](int &argc, char **argv) -> std::unique_ptr<QApplication> {
      return std::make_unique<GuardedApplication>(argc, argv);
    });

TEST(ErrorBoundary, ErrorsEscapingHandlersAreShownAndTheLauncherGoesOn) {
  ASSERT_TRUE(kUnderTheLaunchersApplication);
  ResetSharedVariables();
  g_sTitle = kLauncherTitle;
  // Removing the settings file lets the last check prove the file is written while the launcher
  // shuts down, not left over from before.
  QFile::remove(SettingsFileName());
  auto commands = std::make_shared<RecordingApplication>();
  // Any command routed through `during` throws, so clicking the start button raises the error
  // inside the button's handler.
  commands->during = [](const QString &) { throw std::runtime_error("开始游戏出错"); };
  g_IuApplication = commands;

  auto launcher = std::make_unique<TestLauncher>(QStringList{"local"}); // start-up in a second
  QWidget &window = launcher->window();
  MessageBoxReader boxes;
  struct Case {
    const char *name;
    std::function<void()> raise;
    QString shown;
  };
  // Each case reaches the event loop by a different route: a timer callback, a button's click
  // handler, and a call posted from another thread.
  const Case cases[] = {
      {"timer handler",
       [&] { QTimer::singleShot(0, &window, [] { throw std::runtime_error("定时器出错"); }); },
       "定时器出错"},
      {"button command",
       [&] {
         // A disabled QAbstractButton ignores click(), so the account buttons are enabled first.
         launcher->window().SetAccountButtons(true);
         dynamic_cast<QAbstractButton &>(launcher->component("btnStart")).click();
       },
       "开始游戏出错"},
      {"call queued by a worker thread",
       [&] {
         // The worker only queues the call and is joined at once; the throw happens later, on the
         // GUI thread, when the event loop runs the queued lambda.
         std::thread([&window] {
           QMetaObject::invokeMethod(
               &window, [] { throw std::logic_error("工作线程转交出错"); }, Qt::QueuedConnection);
         }).join();
       },
       "工作线程转交出错"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Counting first lets the wait spot a new box rather than one left by an earlier case.
    const std::size_t before = boxes.shown().size();
    c.raise();
    ASSERT_TRUE(WaitUntil([&] { return boxes.shown().size() > before; }, 5000));
    EXPECT_EQ(boxes.shown().back(),
              (ShownBox{QStringLiteral("提示"), c.shown, QMessageBox::Critical}));
  }

  // The start-up timer still fires: the sequence runs to its end and fills the tree.
  EXPECT_TRUE(WaitUntil([&] { return !launcher->app().busy; }));
  EXPECT_EQ(launcher->tree().topLevelItemCount(), 1);
  // Exactly three boxes means the start-up sequence itself raised none.
  EXPECT_EQ(boxes.shown().size(), std::size(cases));
  // Destroying the launcher saves the settings file, and this must happen before the recorder is
  // released.
  launcher.reset();
  g_IuApplication.reset();
  EXPECT_TRUE(QFile::exists(SettingsFileName())); // saved at the end as usual
}

} // namespace
} // namespace vexa
