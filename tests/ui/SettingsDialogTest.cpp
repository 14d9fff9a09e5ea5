// The settings dialog and the game-directory dialog as the player uses them: the window-size
// list a display's modes give, what opening shows, and what each way of closing takes.
#include "core/Globals.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "ui/dialogs/FrmSelPath.h"
#include "ui/dialogs/FrmSetting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vexa {
namespace {

using platform::DisplayMode;
using namespace test;

// A display that reports a fixed mode list, as a display device enumerates it.
class RecordedDisplay : public platform::IDisplayModes {
public:
  // Takes the list by value and moves it into the member, so the caller's vector is copied once
  // and the display keeps its own copy for its whole life.
  explicit RecordedDisplay(std::vector<DisplayMode> modes) : modes_(std::move(modes)) {}
  // Returns the same list in the same order on every call, so the dialog sees one fixed
  // enumeration however often it asks.
  std::vector<DisplayMode> modes() override { return modes_; }

private:
  std::vector<DisplayMode> modes_;
};

// Every size at 8, 16 and 32 bits and the rates the device offers for it.
std::vector<DisplayMode> AtDepthsAndRates(const std::vector<std::pair<int, int>> &sizes,
                                          const std::vector<int> &rates) {
  // Depth is the outer loop, then size, then rate, so every size recurs once per depth and rate.
  // For example, three sizes at four rates give 3 x 3 x 4 = 36 modes with each size repeated
  // twelve times, which is what the listing test relies on to see repeats collapse.
  std::vector<DisplayMode> modes;
  for (int bits : {8, 16, 32})
    for (const auto &[width, height] : sizes)
      for (int rate : rates)
        modes.push_back({width, height, bits, rate});
  return modes;
}

// A 1920x1080 laptop panel with an analogue output, in its driver's enumeration order.
std::vector<DisplayMode> LaptopPanel() {
  // 17 sizes at two rates and three depths make 102 modes, in order of increasing width.
  std::vector<DisplayMode> modes = AtDepthsAndRates({{640, 480},
                                                     {720, 480},
                                                     {720, 576},
                                                     {800, 600},
                                                     {1024, 768},
                                                     {1152, 864},
                                                     {1280, 720},
                                                     {1280, 768},
                                                     {1280, 800},
                                                     {1280, 960},
                                                     {1280, 1024},
                                                     {1360, 768},
                                                     {1366, 768},
                                                     {1440, 900},
                                                     {1600, 900},
                                                     {1680, 1050},
                                                     {1920, 1080}},
                                                    {60, 75});
  // Appended out of order: two sizes already listed come back at extra rates, and 320x200 at 8
  // bits is narrower than any other size. The expected list must still show 1920x1080 and 1280x720
  // once and leave out 320x200.
  modes.push_back({1920, 1080, 32, 48});
  modes.push_back({1280, 720, 32, 50});
  modes.push_back({320, 200, 8, 70});
  return modes;
}

// Collects the items in index order, so a comparison checks order and repeats as well as content.
QStringList Items(const QComboBox &box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i)
    items << box.itemText(i);
  return items;
}

// The expectations give the rule: sizes 640 wide or narrower are dropped, repeats across depths
// and rates appear once, the rest are ordered by width and then height, and when nothing is left
// the list is 800x600 and 1024x768. In "heights out of order", 1280x1024, 720 and 800 come out as
// 720, 800, 1024 after 1024x768.
TEST(SettingsWindowSizes, ListEachQualifyingSizeOnceInOrder) {
  const struct {
    const char *display;
    std::vector<DisplayMode> modes;
    QStringList sizes;
  } cases[] = {
      {"three sizes at several depths and rates",
       AtDepthsAndRates({{640, 480}, {800, 600}, {1024, 768}}, {60, 72, 75, 85}),
       {"800x600", "1024x768"}},
      {"laptop panel",
       LaptopPanel(),
       {"720x480", "720x576", "800x600", "1024x768", "1152x864", "1280x720", "1280x768", "1280x800",
        "1280x960", "1280x1024", "1360x768", "1366x768", "1440x900", "1600x900", "1680x1050",
        "1920x1080"}},
      {"heights out of order",
       {{1280, 1024, 32, 60}, {1280, 720, 32, 60}, {1024, 768, 32, 60}, {1280, 800, 32, 60}},
       {"1024x768", "1280x720", "1280x800", "1280x1024"}},
      {"only 640 wide and narrower",
       AtDepthsAndRates({{320, 240}, {640, 480}}, {60}),
       {"800x600", "1024x768"}},
      {"nothing known", {}, {"800x600", "1024x768"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.display);
    RecordedDisplay display(c.modes);
    // A new dialog for each case, so items from an earlier case cannot carry over into the next
    // list.
    TFrmSetting dialog;
    dialog.FormCreate(display);
    EXPECT_EQ(Items(*dialog.cbbScreenSize), c.sizes);
  }
}

// The tests write the shared g_ variables, so they are reset both before and after each test to
// keep one test's values out of the next.
class SettingsDialog : public ::testing::Test {
protected:
  void SetUp() override { ResetSharedVariables(); }
  void TearDown() override { ResetSharedVariables(); }

  // Opens the dialog as the launcher does (modal), without blocking the test.
  void openWith(const std::vector<DisplayMode> &modes) {
    RecordedDisplay display(modes);
    dialog.FormCreate(display);
    dialog.PrepareSettings();
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  TFrmSetting dialog;
};

// Traced through the cases: 1280x720 is listed, so it is selected; 1920x1200 is not, so the
// 1024x768 default is selected; with only 1600x900 and 1280x720 neither the stored size nor the
// default is listed, so the first item, 1280x720, is selected; 640x480 alone leaves only the
// fallback list, which holds the default.
TEST_F(SettingsDialog, OpensWithTheStoredSizeElseTheDefaultElseTheFirst) {
  const struct {
    int width, height;
    std::vector<DisplayMode> modes;
    QString selected;
  } cases[] = {
      {1280, 720, LaptopPanel(), "1280x720"},
      {1920, 1200, LaptopPanel(), "1024x768"},
      {1024, 768, {{1600, 900, 32, 60}, {1280, 720, 32, 60}}, "1280x720"},
      {640, 480, {{640, 480, 32, 60}}, "1024x768"},
  };
  for (const auto &c : cases) {
    // The cases have no names, so the expected selection labels each one in failure output.
    SCOPED_TRACE(c.selected.toStdString());
    g_nScreenWidth = c.width;
    g_nScreenHeight = c.height;
    RecordedDisplay display(c.modes);
    TFrmSetting fresh;
    fresh.FormCreate(display);
    fresh.PrepareSettings();
    EXPECT_EQ(fresh.cbbScreenSize->currentText(), c.selected);
  }
}

// Runs with both values so that a box that never follows its variable fails in one of the two
// rounds. The window box is the inverse of full screen, while the vertical-sync and 3D boxes
// follow their variables directly. The classic-interface box is ticked and disabled whatever the
// variables hold.
TEST_F(SettingsDialog, ShowsTheSharedVariables) {
  for (bool on : {true, false}) {
    g_boFullScreen = on;
    g_boVSync = !on;
    g_bo3D = on;
    dialog.PrepareSettings();
    EXPECT_EQ(dialog.chkWindow->isChecked(), !on);
    EXPECT_EQ(dialog.chkVBlank->isChecked(), !on);
    EXPECT_EQ(dialog.chk3D->isChecked(), on);
    EXPECT_TRUE(dialog.chkMainI->isChecked());
    EXPECT_FALSE(dialog.chkMainI->isEnabled());
  }
}

// After the reset the expectations show the game starting windowed with vertical sync on, so one
// click on each box flips both. BitBtn1 is the button captioned 确定 in the caption test; clicking
// it must hide the dialog, accept it and write every choice back, including the width and height
// parsed from "1680x1050".
TEST_F(SettingsDialog, OkTakesWhatThePlayerChose) {
  openWith(LaptopPanel());
  QTest::mouseClick(dialog.chkWindow, Qt::LeftButton);
  QTest::mouseClick(dialog.chkVBlank, Qt::LeftButton);
  dialog.cbbScreenSize->setCurrentText(QStringLiteral("1680x1050"));
  QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);

  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(g_boFullScreen);
  EXPECT_FALSE(g_boVSync);
  EXPECT_TRUE(g_bo3D);
  EXPECT_FALSE(g_boNonClassicUI); // the classic box stays ticked
  EXPECT_EQ(g_nScreenWidth, 1680);
  EXPECT_EQ(g_nScreenHeight, 1050);
}

// Each round sets g_boNonClassicUI to true first, so a close that wrote the ticked classic box
// back would be caught. Every other change made in the round, full screen, 3D and 800x600, must
// also be discarded, leaving the reset values.
TEST_F(SettingsDialog, EveryOtherWayOfClosingChangesNothing) {
  const std::vector<std::pair<const char *, std::function<void(TFrmSetting &)>>> ways = {
      {"cancel button", [](TFrmSetting &d) { QTest::mouseClick(d.BitBtn2, Qt::LeftButton); }},
      {"escape key", [](TFrmSetting &d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"window closed", [](TFrmSetting &d) { d.close(); }},
  };
  for (const auto &[way, closeDialog] : ways) {
    SCOPED_TRACE(way);
    // Resetting inside the loop gives each way of closing the same starting values, whatever an
    // earlier round did.
    ResetSharedVariables();
    g_boNonClassicUI = true;
    // The fixture's dialog is reopened each round after being closed in the one before.
    openWith(LaptopPanel());
    QTest::mouseClick(dialog.chkWindow, Qt::LeftButton);
    QTest::mouseClick(dialog.chk3D, Qt::LeftButton);
    dialog.cbbScreenSize->setCurrentText(QStringLiteral("800x600"));
    closeDialog(dialog);

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(g_boFullScreen);
    EXPECT_TRUE(g_bo3D);
    EXPECT_TRUE(g_boNonClassicUI);
    EXPECT_EQ(g_nScreenWidth, 1024);
    EXPECT_EQ(g_nScreenHeight, 768);
  }
}

// Both the fixed size and the captions are checked. Only direct children are tested against the
// client rectangle, because their geometry is relative to the dialog.
TEST_F(SettingsDialog, HasItsDesignSizeAndCaptions) {
  openWith(LaptopPanel());
  EXPECT_EQ(dialog.size(), QSize(258, 169));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("游戏设置"));
  const QStringList captions = {
      dialog.chkMainI->text(),  dialog.chkWindow->text(), dialog.LabelDisplaySize->text(),
      dialog.chkVBlank->text(), dialog.chk3D->text(),     dialog.BitBtn1->text(),
      dialog.BitBtn2->text()};
  EXPECT_EQ(captions,
            QStringList({"经典界面", "窗口模式", "分辨率", "垂直同步", "3D加速", "确定", "取消"}));
  // Every control lies inside the client area.
  for (QWidget *control : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    EXPECT_TRUE(dialog.rect().contains(control->geometry())) << control->objectName().toStdString();
}

// A pixel counts when each of its channels differs from the given colour by at most 39, so the
// antialiased edges of text still count.
int PixelsNear(const QImage &image, QRgb colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAbs(qRed(p) - qRed(colour)) < 40 && qAbs(qGreen(p) - qGreen(colour)) < 40 &&
          qAbs(qBlue(p) - qBlue(colour)) < 40)
        ++count;
    }
  return count;
}

// Counts of more than five pixels are used rather than one, so a few stray tinted pixels cannot
// pass as coloured text. The click on the window box that follows must not raise homePathClicked,
// which is why the count must be exactly one.
TEST_F(SettingsDialog, DirectoryLabelTurnsBlueUnderTheMouseAndReportsClicks) {
  openWith(LaptopPanel());
  QWidget &label = *dialog.LabHomePath;
  EXPECT_EQ(PixelsNear(label.grab().toImage(), qRgb(0, 0, 255)), 0);

  // A synthetic enter event with local, window and global positions makes the label react as if
  // hovered, without moving the real cursor.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), label.mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(&label, &enter);
  EXPECT_GT(PixelsNear(label.grab().toImage(), qRgb(0, 0, 255)), 5);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&label, &leave);
  const QImage left = label.grab().toImage();
  EXPECT_EQ(PixelsNear(left, qRgb(0, 0, 255)), 0);
  EXPECT_GT(PixelsNear(left, qRgb(0, 0, 0)), 5);

  int clicks = 0;
  QObject::connect(&dialog, &TFrmSetting::homePathClicked, [&clicks] { ++clicks; });
  QTest::mouseClick(&label, Qt::LeftButton);
  QTest::mouseClick(dialog.chkWindow, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

// Channel 7 is set so that the default directory's name shows which channel was used. Each test
// gets a fresh scratch base with a trailing separator, and the channel is set back to 0 on
// teardown.
class GameDirectoryDialog : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    g_ExeInfo.nGMChannel = 7;
    base = NewScratchSubdir(QStringLiteral("home")) + '/';
    dialog.setBaseDirectory(base);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }
  void TearDown() override {
    g_ExeInfo.nGMChannel = 0;
    ResetSharedVariables();
  }

  // Answers the folder browser when it comes up: `answer` gets it, or nullptr after 10 s.
  void whenFolderBrowserOpens(std::function<void(QFileDialog *)> answer) {
    auto *poll = new QTimer(&dialog);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, answer] {
      auto *browser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!browser && ++*waited < 500)
        return;
      poll->stop();
      poll->deleteLater();
      answer(browser);
    });
    poll->start(20);
  }

  TFrmSelPath dialog;
  QString base;
  // Collects the launcher.debug output so the tests can look for the path line each button writes.
  LogCapture debugOutput{"launcher.debug"};
};

// Besides the path, the test checks the window stays on top and has no close button. The default
// button must create base + "GameClient7/" on disk, store it in g_sGamePath, pass the same string
// through gameDirectoryChosen, log it and hide the dialog.
TEST_F(GameDirectoryDialog, DefaultButtonTakesTheChannelDirectoryBesideTheLauncher) {
  EXPECT_EQ(dialog.size(), QSize(517, 163));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("游戏目录选择"));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  QString chosen;
  QObject::connect(&dialog, &TFrmSelPath::gameDirectoryChosen,
                   [&chosen](const QString &directory) { chosen = directory; });

  QTest::mouseClick(dialog.btndefault, Qt::LeftButton);

  const QString expected = base + "GameClient7/";
  EXPECT_EQ(g_sGamePath, expected);
  EXPECT_EQ(chosen, expected);
  EXPECT_TRUE(QDir(expected).exists());
  EXPECT_TRUE(debugOutput.saw(" TFrmSelPath.btndefaultClick g_sGamePath = " + expected));
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(GameDirectoryDialog, ChosenFolderGetsATrailingSeparator) {
  // A name with a space and CJK characters shows that the path reaches g_sGamePath unaltered apart
  // from the added separator.
  const QString folder = NewScratchSubdir(QStringLiteral("游戏 目录"));
  QString title;
  whenFolderBrowserOpens([&](QFileDialog *browser) {
    // ASSERT_NE in the lambda returns only from the lambda; the failure is still recorded, and the
    // test's own checks then fail as well.
    ASSERT_NE(browser, nullptr);
    title = browser->windowTitle();
    browser->setDirectory(folder);             // the player goes into the folder and takes it
    static_cast<QDialog *>(browser)->accept(); // as its OK button does
  });
  QTest::mouseClick(dialog.btnselpath, Qt::LeftButton);

  EXPECT_EQ(title, QStringLiteral("请选择下载客户端的目录"));
  EXPECT_EQ(g_sGamePath, folder + '/');
  EXPECT_TRUE(debugOutput.saw(" TFrmSelPath.btnselpathClick g_sGamePath = " + folder + '/'));
  EXPECT_FALSE(dialog.isVisible());
}

// A cancelled browser must leave the earlier path in place, log no path line and keep the dialog
// open for another choice.
TEST_F(GameDirectoryDialog, CancelledFolderBrowserKeepsTheDirectoryAndTheDialog) {
  g_sGamePath = base + "Kept/";
  whenFolderBrowserOpens([](QFileDialog *browser) {
    ASSERT_NE(browser, nullptr);
    browser->reject();
  });
  QTest::mouseClick(dialog.btnselpath, Qt::LeftButton);

  EXPECT_EQ(g_sGamePath, base + "Kept/");
  EXPECT_FALSE(debugOutput.saw("btnselpathClick"));
  EXPECT_TRUE(dialog.isVisible());
}

} // namespace
} // namespace vexa
