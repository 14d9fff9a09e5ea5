// The settings command as the player meets it: the configuration button opens the settings
// dialog over the launcher window; OK saves the settings file, anything else leaves it alone;
// the directory label leads to the game-directory dialog.
#include "LauncherHarness.h"
#include "app/ClientApp.h"
#include "core/Application.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "launch/ClientEnvironment.h"
#include "support/TestEnvironment.h"
#include "ui/dialogs/FrmSelPath.h"
#include "ui/dialogs/FrmSetting.h"
#include "ui/windows/MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vexa {
namespace {

using namespace test;

class SettingsCommand : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    QFile::remove(SettingsFileName());
    launcher = std::make_unique<TestLauncher>(QStringList{QStringLiteral("local")});
    ASSERT_TRUE(WaitUntil([this] { return !launcher->app().busy; }));
    ASSERT_NE(launcher->app().settingsDialog, nullptr);
    // The controls reach the application object through its command interface.
    g_IuApplication = std::shared_ptr<IuApplication>(&launcher->app(), [](IuApplication *) {});
  }
  void TearDown() override {
    g_IuApplication.reset();
    launcher.reset();
    ResetSharedVariables();
  }

  TFrmSetting &dialog() { return *launcher->app().settingsDialog; }

  // Clicks the configuration button and lets `play` act on the dialog once it shows; the
  // click returns when the dialog has closed. Answers whether the dialog showed at all.
  bool openSettings(const std::function<void(TFrmSetting &)> &play) {
    bool shown = false, ran = false;
    QTimer::singleShot(0, [this, &shown, &ran, play] {
      ran = true;
      shown = WaitUntil([this] { return dialog().isVisible(); }, 10000);
      if (shown)
        play(dialog());
      if (dialog().isVisible())
        dialog().reject(); // never leave the test waiting in the dialog
    });
    QTest::mouseClick(&launcher->component(QStringLiteral("btnConfig")), Qt::LeftButton);
    WaitUntil([&ran] { return ran; }); // a click that opened nothing still runs the check
    return shown;
  }

  std::unique_ptr<TestLauncher> launcher;
};

// Whether the window's frame is centred over the owner's. Until a window has shown once, the
// frame it will get is unknown and centring goes by its inner size: a frame's width apart.
bool CentredOverOwner(const QWidget &owner, const QWidget &window) {
  const QRect frame = window.frameGeometry();
  const QPoint exact = CentredOver(owner.frameGeometry(), frame.size());
  const QMargins border(window.geometry().left() - frame.left(),
                        window.geometry().top() - frame.top(), 0, 0);
  const bool centred = window.isVisible() && qAbs(frame.left() - exact.x()) <= border.left() &&
                       qAbs(frame.top() - exact.y()) <= border.top();
  if (!centred)
    ADD_FAILURE() << "owner at " << owner.frameGeometry().x() << "," << owner.frameGeometry().y()
                  << ", window at " << frame.x() << "," << frame.y() << ", centred at " << exact.x()
                  << "," << exact.y();
  return centred;
}

TEST_F(SettingsCommand, OkAfterUntickingWindowModeWritesFullScreen) {
  ASSERT_FALSE(g_boFullScreen);
  ASSERT_FALSE(QFile::exists(SettingsFileName()));

  ASSERT_TRUE(openSettings([](TFrmSetting &d) {
    EXPECT_TRUE(d.isModal());
    EXPECT_TRUE(d.chkWindow->isChecked());
    QTest::mouseClick(d.chkWindow, Qt::LeftButton);
    QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
  }));

  EXPECT_TRUE(g_boFullScreen);
  const QString saved = QString::fromUtf8(ReadFileBytes(SettingsFileName()));
  EXPECT_TRUE(saved.contains(QStringLiteral("[客户端]"))) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QStringLiteral("窗口化=1"))) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QStringLiteral("垂直同步=1"))) << saved.toStdString();
}

// The second place puts the dialog partly off the screen: it stays centred over the launcher
// rather than being pulled onto the screen.
TEST_F(SettingsCommand, OpensCentredOverTheLauncherWindow) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QPoint launcherAt : {QPoint(40, 30), screen.bottomRight() - QPoint(400, 300)}) {
    launcher->window().move(launcherAt);
    ASSERT_TRUE(openSettings([this](TFrmSetting &d) {
      EXPECT_TRUE(CentredOverOwner(launcher->window(), d));
      EXPECT_EQ(d.size(), QSize(258, 169));
    }));
  }
}

TEST_F(SettingsCommand, CancelChangesNothingAndWritesNothing) {
  const auto changeEverything = [](TFrmSetting &d) {
    QTest::mouseClick(d.chkWindow, Qt::LeftButton);
    QTest::mouseClick(d.chkVBlank, Qt::LeftButton);
    QTest::mouseClick(d.chk3D, Qt::LeftButton);
    d.cbbScreenSize->setCurrentIndex(d.cbbScreenSize->count() - 1);
  };
  for (bool fileBefore : {false, true}) {
    SCOPED_TRACE(fileBefore ? "settings file present" : "no settings file");
    QFile::remove(SettingsFileName());
    if (fileBefore)
      WriteSettingsFile({QStringLiteral("窗口化=0"), QStringLiteral("备注=保留")});
    const QByteArray before = fileBefore ? ReadFileBytes(SettingsFileName()) : QByteArray();

    ASSERT_TRUE(openSettings([&](TFrmSetting &d) {
      changeEverything(d);
      QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
    }));

    EXPECT_FALSE(g_boFullScreen);
    EXPECT_TRUE(g_boVSync);
    EXPECT_TRUE(g_bo3D);
    EXPECT_EQ(g_nScreenWidth, 1024);
    EXPECT_EQ(g_nScreenHeight, 768);
    EXPECT_EQ(QFile::exists(SettingsFileName()), fileBefore);
    if (fileBefore) {
      EXPECT_EQ(ReadFileBytes(SettingsFileName()), before);
    }
  }
}

TEST_F(SettingsCommand, DirectoryLabelOpensTheGameDirectoryDialogAndItsChoiceIsRecorded) {
  uHomePath = NewScratchSubdir(QStringLiteral("launcher-home")) + '/';
  g_ExeInfo.nGMChannel = 7;
  bool chooserShown = false, chooserCentred = false;
  ASSERT_TRUE(openSettings([&](TFrmSetting &d) {
    TFrmSelPath &chooser = *launcher->app().gameDirectoryDialog;
    QTimer::singleShot(0, [&] {
      chooserShown = WaitUntil([&] { return chooser.isVisible(); }, 10000);
      chooserCentred = CentredOverOwner(d, chooser);
      if (chooserShown)
        QTest::mouseClick(chooser.btndefault, Qt::LeftButton);
      if (chooser.isVisible())
        chooser.reject();
    });
    QTest::mouseClick(d.LabHomePath, Qt::LeftButton);
    EXPECT_TRUE(d.isVisible()); // the settings dialog stays open behind it
    QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
  }));

  EXPECT_TRUE(chooserShown);
  EXPECT_TRUE(chooserCentred);
  EXPECT_EQ(g_sGamePath, uHomePath + "GameClient7/");
  EXPECT_TRUE(QDir(g_sGamePath).exists());
  // The registry entry the next start reads names it.
  QString recorded;
  EXPECT_TRUE(ReadRegValue(QString::fromLatin1(kGamePathKey), QStringLiteral("Path7"), recorded));
  EXPECT_EQ(recorded, uHomePath + "GameClient7/");
}

} // namespace
} // namespace vexa
