#include "core/Settings.h"
#include "core/Globals.h"
#include "core/IniFile.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vexa;

namespace {

class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    g_sTitle = QStringLiteral("设置测试%1").arg(++counter_);
  }
  void TearDown() override { ResetSharedVariables(); }
  static QString fileText() { return QString::fromUtf8(test::ReadFileBytes(SettingsFileName())); }
  static void writeFile(const QByteArray &bytes) {
    test::WriteFileBytes(SettingsFileName(), bytes);
  }
  static inline int counter_ = 0;
};

} // namespace

TEST_F(Settings, FirstRunKeepsInitialValuesAndWritesAllSixKeysReadably) {
  LoadSettings();
  EXPECT_FALSE(g_boFullScreen);
  EXPECT_TRUE(g_boVSync);
  EXPECT_TRUE(g_bo3D);
  EXPECT_FALSE(g_boHighQuality);
  EXPECT_EQ(g_nResolution, 0);
  EXPECT_EQ(g_nDefaultServer, 0);
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(SettingsFileName(), test::ScratchDir() + "/tmp/" + g_sTitle + ".ini");
  EXPECT_EQ(fileText(), QStringLiteral("[客户端]\n默认服务器=0\n分辨率=0\n窗口化=0\n垂直同步=1\n"
                                       "3D加速=1\n高画质=0\n"));
}

TEST_F(Settings, ReadsOnlyTheKeysPresent) {
  writeFile("[客户端]\n分辨率=3\n");
  LoadSettings();
  EXPECT_EQ(g_nResolution, 3);
  EXPECT_FALSE(g_boFullScreen);
  EXPECT_TRUE(g_boVSync);
}

TEST_F(Settings, RoundTripsEveryKeyAndKeepsForeignEntries) {
  writeFile("; written by hand\n[其他]\nx=1\n[客户端]\n备注=保留\n");
  g_nDefaultServer = 4;
  g_nResolution = 8;
  g_boFullScreen = true;
  g_boVSync = false;
  g_bo3D = false;
  g_boHighQuality = true;
  ASSERT_TRUE(SaveSettings());
  ResetSharedVariables();
  g_sTitle = QStringLiteral("设置测试%1").arg(counter_);
  LoadSettings();
  EXPECT_EQ(g_nDefaultServer, 4);
  EXPECT_EQ(g_nResolution, 8);
  EXPECT_TRUE(g_boFullScreen);
  EXPECT_FALSE(g_boVSync);
  EXPECT_FALSE(g_bo3D);
  EXPECT_TRUE(g_boHighQuality);
  EXPECT_TRUE(fileText().startsWith("; written by hand\n[其他]\nx=1\n[客户端]\n备注=保留\n"));
}

TEST_F(Settings, MalformedFilesLeaveTheValuesAndAreRewrittenWhole) {
  const QByteArray cases[] = {
      QByteArray("[客户端]\n分辨率=5\nthis line is garbage\n"),
      QByteArray("[\xC7\xB0\xBB\xA7]\n\xB7\xD6=5\n"), // GBK, not UTF-8
      QByteArray("\x00\x01\x02\xFF", 4),
  };
  for (const QByteArray &bytes : cases) {
    writeFile(bytes);
    g_nResolution = 2;
    LoadSettings();
    EXPECT_EQ(g_nResolution, 2);
    ASSERT_TRUE(SaveSettings());
    EXPECT_TRUE(fileText().startsWith("[客户端]\n默认服务器=0\n分辨率=2\n"))
        << fileText().toStdString();
  }
}

TEST_F(Settings, ValuesThatAreNoNumbersAreIgnoredKeyByKey) {
  writeFile("[客户端]\n分辨率=abc\n窗口化=true\n垂直同步=0\n3D加速=\n");
  LoadSettings();
  EXPECT_EQ(g_nResolution, 0);
  EXPECT_TRUE(g_boFullScreen);
  EXPECT_FALSE(g_boVSync);
  EXPECT_TRUE(g_bo3D);
}

TEST_F(Settings, TitlesKeepSeparateFilesAndNeverBecomePaths) {
  g_sTitle = "a/b";
  EXPECT_EQ(SettingsFileName(), test::ScratchDir() + "/tmp/a_b.ini");
  g_sTitle = "one";
  g_nResolution = 1;
  SaveSettings();
  g_sTitle = "two";
  g_nResolution = 6;
  SaveSettings();
  g_sTitle = "one";
  LoadSettings();
  EXPECT_EQ(g_nResolution, 1);
}

TEST(IniFile, ParsesCrLfBomAndCommentsAndWritesThemBack) {
  IniFile ini;
  ASSERT_TRUE(ini.parse(QStringLiteral("\uFEFF[S]\r\n; c\r\nk = v \r\n\r\n")));
  EXPECT_EQ(ini.value("s", "K").value_or("?"), "v");
  ini.setInt("T", "n", -5);
  EXPECT_EQ(ini.toText(), "[S]\n; c\nk=v\n\n[T]\nn=-5\n");
  EXPECT_FALSE(IniFile().parse("[S]\nno equals sign\n"));
}
