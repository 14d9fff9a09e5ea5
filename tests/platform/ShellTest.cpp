/*
 * Checks that Shell finds the desktop folder and writes .desktop launchers there. Each test gets a
 * fresh HOME and XDG_CONFIG_HOME, saved in SetUp and restored in TearDown, so the desktop folder
 * and user-dirs.dirs are under the test's control.
 */
#include "platform/linux/Shell.h"
#include "platform/linux/PrivateFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace vexa::platform::linux_backend;
using namespace vexa::test;

namespace {

class DesktopLinkTest : public ::testing::Test {
protected:
  // shell is built before SetUp runs, so these values take effect only because Shell reads them
  // when called.
  void SetUp() override {
    // A fresh home per test, with no desktop folder yet.
    home = NewScratchSubdir("home");
    config = NewScratchSubdir("config");
    oldHome = std::getenv("HOME");
    oldConfig = std::getenv("XDG_CONFIG_HOME");
    ::setenv("HOME", qPrintable(home), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(config), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
  }
  PrivateFiles files;
  Shell shell{files};
  QString home, config;
  std::string oldHome, oldConfig;
};

} // namespace

TEST_F(DesktopLinkTest, DesktopFolderComesFromUserDirsElseHomeDesktop) {
  EXPECT_EQ(QString::fromStdString(shell.desktopDirectory().string()), home + "/Desktop");
  // user-dirs.dirs names the desktop folder with $HOME, which is expanded to the test's home.
  WriteFileBytes(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(QString::fromStdString(shell.desktopDirectory().string()), home + "/Schreibtisch");
}

TEST_F(DesktopLinkTest, MakesAnExecutableLauncherOnceAndKeepsAnExistingOne) {
  const std::string target = "/opt/Lantern Ridge/GameClient1/雾港.exe";
  // The Desktop folder does not exist yet, so this call has to make it.
  ASSERT_TRUE(shell.createDesktopShortcut(target, "雾港登陆器"));
  const QString link = home + "/Desktop/雾港登陆器.desktop";
  // Exec quotes the full target, Path is the target's folder, and Name and Comment both carry the
  // title.
  EXPECT_EQ(ReadFileBytes(link).toStdString(), "[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Version=1.0\n"
                                               "Name=雾港登陆器\n"
                                               "Comment=雾港登陆器\n"
                                               "Exec=\"/opt/Lantern Ridge/GameClient1/雾港.exe\"\n"
                                               "Path=/opt/Lantern Ridge/GameClient1\n"
                                               "Terminal=false\n");
  struct stat st {};
  ASSERT_EQ(::stat(qPrintable(link), &st), 0);
  // Owner read, write and execute; group and others read and execute.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // An existing launcher of that title is kept: the call returns false and leaves the file
  // unchanged.
  EXPECT_FALSE(shell.createDesktopShortcut("/elsewhere/other.exe", "雾港登陆器"));
  EXPECT_NE(ReadFileBytes(link).indexOf("GameClient1"), -1) << "not rewritten";
}

TEST_F(DesktopLinkTest, ReservedCharactersAreEscapedAndTitlesMadeFileNames) {
  ASSERT_TRUE(shell.createDesktopShortcut("/g/a \"q\" $HOME `x` 100%\\b.exe", "Ash/Vale\nII"));
  const QByteArray text = ReadFileBytes(home + "/Desktop/Ash_Vale_II.desktop");
  // Inside the quoted Exec value, the quote, $, backtick and backslash each take a backslash, and
  // every backslash is then doubled by the file's string escaping, so a quote becomes \\" and a
  // backslash \\\\; % becomes %%.
  EXPECT_NE(text.indexOf("Exec=\"/g/a \\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\` 100%%\\\\\\\\b.exe\"\n"),
            -1)
      << text.toStdString();
  // The file name turns slash and newline into _, while Name keeps the slash and writes the
  // newline as \n.
  EXPECT_NE(text.indexOf("Name=Ash/Vale\\nII\n"), -1) << text.toStdString();
}

TEST_F(DesktopLinkTest, ADanglingLinkOfThatNameCountsAsExisting) {
  QDir().mkpath(home + "/Desktop");
  ASSERT_TRUE(QFile::link(home + "/nowhere", home + "/Desktop/Vale.desktop"));
  // The link is not followed, so no file appears at its target.
  EXPECT_FALSE(shell.createDesktopShortcut("/g/Vale.exe", "Vale"));
  EXPECT_FALSE(QFile::exists(home + "/nowhere"));
}
