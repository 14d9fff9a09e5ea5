/*
 * Tests the background window TSplashForm_Login_Vexa together with the TMainForm launcher it owns:
 * the once-a-second timer that prunes g_GameProcesses and shows both windows only while the client
 * limit is not reached, focus and frame flags, moving both windows as one, the window shapes in
 * layered and colour-keyed modes, and how closing either window affects the other. Real child
 * processes made by fork give process ids that are running, ended or gone. Every test begins from
 * reset shared variables because the tests write globals such as g_GameProcesses and g_sTitle.
 */
#include "SkinTestSupport.h"

#include "core/Globals.h"
#include "ui/windows/MainForm.h"
#include "ui/controls/SkinImage.h"
#include "ui/windows/SplashForm.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa {
namespace {

using namespace test;

// A child process that runs until it is killed.
pid_t StartSleeper() {
  // The child only pauses, so it runs until Reap kills it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;)
      ::pause();
  }
  return pid;
}

// A child process that has ended (not yet reaped).
pid_t EndedChild() {
  // WNOWAIT waits for the exit but leaves the child unreaped, so its id stays taken by an ended
  // process.
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(0);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  return pid;
}

// Killing an already-ended child does no harm; waitpid then collects it so no process is left
// behind.
void Reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Each image is 40 by 20 with only its left 20 columns opaque, which the mask tests below rely on.
forms::Object ImageComponent(const char *name, int left, int top, bool visible = true) {
  return Component(
      "TuImage", name,
      {Prop("Left", Int(left)), Prop("Top", Int(top)), Prop("Width", Int(40)),
       Prop("Height", Int(20)), Prop("Visible", Bool(visible)),
       Prop("Picture.Data",
            Binary(PictureData("TPngImage", ImageFile(HalfTransparent(40, 20), "PNG"))))});
}

class SplashFormTest : public ::testing::Test {
protected:
  void SetUp() override { ResetSharedVariables(); }
  // The launcher window belongs to the background window, which deletes it.
  TMainForm *launcherOver(TSplashForm_Login_Vexa &splash,
                          std::vector<forms::Object> children = {}) {
    // BuildWindow runs before any test code touches the launcher window's controls.
    auto *window = new TMainForm(&splash);
    window->BuildWindow(StoredSkin(MainFormTree(std::move(children))));
    return window;
  }
};

TEST_F(SplashFormTest, TimerDropsEndedGameClientsAndShowsTheWindows) {
  TSplashForm_Login_Vexa splash;
  // The timer runs from construction; the tests call TimerTimer directly instead of waiting for
  // it.
  EXPECT_EQ(splash.Timer.interval(), 1000);
  EXPECT_TRUE(splash.Timer.isActive());
  TMainForm *window = launcherOver(splash);
  window->hide();
  const pid_t running = StartSleeper();
  const pid_t ended = EndedChild();
  const pid_t gone = EndedChild();
  Reap(gone);
  // Only the running sleeper survives: the ended child, the non-numeric "junk", the reaped id and
  // "0" are all dropped.
  g_GameProcesses = {QString::number(running), QString::number(ended), QStringLiteral("junk"),
                     QString::number(gone), QStringLiteral("0")};
  splash.TimerTimer();
  EXPECT_EQ(g_GameProcesses, QStringList{QString::number(running)});
  EXPECT_TRUE(splash.isVisible());
  EXPECT_TRUE(window->isVisible());
  // The ended child is still there for whoever started it to collect.
  EXPECT_EQ(::waitpid(ended, nullptr, WNOHANG), ended);
  Reap(running);
}

TEST_F(SplashFormTest, WindowsStayHiddenWhileTheClientLimitIsReached) {
  TSplashForm_Login_Vexa splash;
  // With a limit of 1 the single running client is enough to keep both windows hidden; once the
  // list is empty they are shown again.
  splash.setMaxClientQuery([] { return 1; });
  TMainForm *window = launcherOver(splash);
  window->hide();
  const pid_t running = StartSleeper();
  const pid_t ended = EndedChild();
  g_GameProcesses = {QString::number(running), QString::number(ended)};
  splash.TimerTimer();
  EXPECT_EQ(g_GameProcesses, QStringList{QString::number(running)});
  EXPECT_FALSE(splash.isVisible());
  EXPECT_FALSE(window->isVisible());
  Reap(running);
  Reap(ended);
  splash.TimerTimer();
  EXPECT_TRUE(g_GameProcesses.isEmpty());
  EXPECT_TRUE(splash.isVisible());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(SplashFormTest, BackgroundNeverTakesTheFocus) {
  TSplashForm_Login_Vexa splash;
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(splash.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  g_sTitle = QStringLiteral("维克萨传奇");
  // The title is read from g_sTitle when the window is constructed, so only this second window
  // carries it.
  TSplashForm_Login_Vexa titled;
  EXPECT_EQ(titled.windowTitle(), QStringLiteral("维克萨传奇"));
}

TEST_F(SplashFormTest, BothWindowsMoveTogether) {
  TSplashForm_Login_Vexa splash;
  TMainForm *window = launcherOver(
      splash, {Component("TuLable", "title", {Prop("Width", Int(100)), Prop("Height", Int(20))})});
  splash.show();
  // Showing the background window shows the launcher over it at the same geometry.
  EXPECT_EQ(splash.geometry(), window->geometry());
  EXPECT_EQ(splash.mainWindow(), window);

  // Dragging the background.
  const QPoint start = splash.pos();
  const QPoint grab = splash.mapToGlobal(QPoint(300, 300));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 300), QPointF(grab), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&splash, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 300), QPointF(grab + QPoint(-40, 25)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&splash, &move);
  // Lets any queued move of the other window happen before positions are compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(splash.pos(), start + QPoint(-40, 25));
  EXPECT_EQ(window->pos(), splash.pos());

  // Dragging the launcher window by one of its labels.
  QWidget *label = window->components().at(0);
  const QPoint labelGrab = label->mapToGlobal(QPoint(5, 5));
  QMouseEvent press2(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(labelGrab), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(label, &press2);
  QMouseEvent move2(QEvent::MouseMove, QPointF(5, 5), QPointF(labelGrab + QPoint(70, 10)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(label, &move2);
  QCoreApplication::processEvents();
  // The two drags add up: (-40, 25) then (70, 10) gives (30, 35) from the start.
  EXPECT_EQ(window->pos(), start + QPoint(30, 35));
  EXPECT_EQ(splash.pos(), window->pos());
}

TEST_F(SplashFormTest, LayeredBackgroundDrawsTheMarkedImages) {
  TSplashForm_Login_Vexa splash(TSplashForm_Login_Vexa::Background::Layered);
  ASSERT_TRUE(splash.isLayered());
  TMainForm *window = launcherOver(
      splash, {ImageComponent("shown", 100, 50), ImageComponent("hidden", 200, 50, false),
               Component("TuLable", "label", {Prop("Left", Int(300))})});
  ASSERT_TRUE(g_boTrueColor);
  const auto images = window->backgroundImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->objectName(), QStringLiteral("shown"));
  EXPECT_EQ(images[0]->tag(), kBackgroundImageTag);
  // The image is hidden in the launcher window because the background window draws it.
  EXPECT_FALSE(images[0]->isVisibleTo(window));
  // Only the opaque half of the picture belongs to the background window's shape.
  EXPECT_EQ(splash.mask().boundingRect(), QRect(100, 50, 20, 20));
  // The launcher window keeps its controls and lets the rest through.
  EXPECT_TRUE(window->mask().contains(QPoint(305, 5)));
  // The label sits at x 300, so (305, 5) is inside; (105, 55) lies in the image and passes
  // through.
  EXPECT_FALSE(window->mask().contains(QPoint(105, 55)));
}

TEST_F(SplashFormTest, WithoutCompositingTheLauncherDrawsTheImagesItself) {
  TSplashForm_Login_Vexa splash(TSplashForm_Login_Vexa::Background::ColourKeyed);
  ASSERT_FALSE(splash.isLayered());
  TMainForm *window = launcherOver(splash, {ImageComponent("picture", 100, 50)});
  EXPECT_TRUE(window->backgroundImages().empty());
  EXPECT_TRUE(window->components().at(0)->isVisibleTo(window));
  // The colour key: the picture's opaque half is part of the window, the rest is cut out.
  EXPECT_TRUE(window->mask().contains(QPoint(105, 55)));
  // (135, 55) falls in the image's transparent right half, x 120 to 139, and (5, 5) is outside
  // every control.
  EXPECT_FALSE(window->mask().contains(QPoint(135, 55)));
  EXPECT_FALSE(window->mask().contains(QPoint(5, 5)));
  // The background window hides exactly behind it.
  EXPECT_EQ(splash.mask(), window->mask());
}

TEST_F(SplashFormTest, ClosingTheLauncherWindowClosesTheBackgroundToo) {
  TSplashForm_Login_Vexa splash;
  TMainForm *window = launcherOver(splash);
  splash.show();
  window->close();
  // Closing the launcher window also hides the background window.
  EXPECT_FALSE(splash.isVisible());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(SplashFormTest, ClosingTheBackgroundHidesTheLauncher) {
  TSplashForm_Login_Vexa splash;
  TMainForm *window = launcherOver(splash);
  splash.show();
  // Closing the background window hides the launcher window as well.
  splash.close();
  EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace vexa
