/*
 * Checks the launcher's client-side helpers one at a time: the ciphered env.json the game client
 * reads, the reader for such files, the game-directory entry in the emulated registry, version
 * texts and version comparison, the test for a game client directory, wildcard file listing,
 * desktop shortcuts and the firewall call. EnvJsonTest fills the shared globals the writer reads
 * (game path, channel, GM number, mod list address, sign key, server id) and resets them before
 * and after each test, so no test sees another's values. readEnv then takes the written file apart
 * the way the game client would.
 */
#include "launch/ClientEnvironment.h"
#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "common/Xxtea.h"
#include "core/Globals.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstring>

using namespace vexa;
using namespace vexa::test;

namespace {

class EnvJsonTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    game = NewScratchSubdir("GameClient") + "/";
    g_sGamePath = game;
    g_ExeInfo.nGMChannel = 3;
    g_ExeInfo.nGMNum = 12;
    g_ExeInfo.sGameAddress.assign("http://127.0.0.1:8080/modlist/");
    g_ExeInfo.sSignKey.assign("sk-Lantern-77");
    g_nSrvID = 41;
  }
  void TearDown() override { ResetSharedVariables(); }

  // The members of env.json as the game client would read them: strip the prefix, decipher
  // with the file key, parse.
  QJsonObject readEnv() {
    const QByteArray file = ReadFileBytes(game + "env.json");
    // Every env.json must begin with the prefix bytes; only what follows them is deciphered with
    // the file key.
    EXPECT_TRUE(file.startsWith(keys::envFilePrefix));
    const auto text = DecryptTextFile(file.toStdString(), keys::envFilePrefix, keys::envFileKey);
    // A failed decipher returns an empty object, so the member checks that follow fail instead of
    // crashing.
    if (!text) {
      ADD_FAILURE() << "env.json does not decipher";
      return {};
    }
    // The writer emits no space, tab or line break anywhere, so none of the values used in these
    // tests may contain one.
    EXPECT_EQ(text->find_first_of("\n\r\t "), std::string::npos) << "compact JSON: " << *text;
    const QByteArray utf8 = QByteArray::fromStdString(*text);
    // The file is a fixed 8 bytes plus the text padded to whole 4-byte words and one word more:
    // for 100 bytes of JSON, (100 + 3) / 4 = 25, plus 1 is 26 words, so 8 + 104 = 112 bytes.
    EXPECT_EQ(file.size(), 8 + 4 * ((utf8.size() + 3) / 4 + 1));
    return QJsonDocument::fromJson(utf8).object();
  }

  QString game;
};

} // namespace

// Three resolutions: none chosen falls back to 1024x768, a chosen one is kept, and one written
// with '*' comes out with 'x' (1280*720 becomes 1280x720). The other six members come from the
// globals SetUp fills.
TEST_F(EnvJsonTest, FullFormCarriesTheSevenMembers) {
  struct Case {
    QString chosen, written;
  };
  for (const Case &c :
       {Case{"", "1024x768"}, Case{"1366x768", "1366x768"}, Case{"1280*720", "1280x720"}}) {
    g_sResolution = c.chosen;
    WriteEnvJson();
    const QJsonObject env = readEnv();
    EXPECT_EQ(env.size(), 7);
    EXPECT_EQ(env.value("resolution").toString(), c.written);
    // The channel must be a JSON number, not a text holding digits.
    EXPECT_TRUE(env.value("channel").isDouble());
    EXPECT_EQ(env.value("channel").toInt(), 3);
    EXPECT_EQ(env.value("gm").toInt(), 12);
    EXPECT_EQ(env.value("serverId").toInt(), 41);
    // SetUp sets nothing for oper_mode, yet it must be 1.
    EXPECT_EQ(env.value("oper_mode").toInt(), 1);
    EXPECT_EQ(env.value("modlist").toString(), "http://127.0.0.1:8080/modlist/");
    EXPECT_EQ(env.value("signkey").toString(), "sk-Lantern-77");
  }
}

TEST_F(EnvJsonTest, TextsOutsideAsciiTravelAsUtf8) {
  // The key is held in the local 8-bit encoding; the writer must turn it into UTF-8, so it reads
  // back as the same two characters, and the whole deciphered text must equal the full reference
  // text.
  ASSERT_TRUE(g_ExeInfo.sSignKey.assign(ToAnsi(QStringLiteral("雾港")))); // held as GBK
  WriteEnvJson();
  EXPECT_EQ(readEnv().value("signkey").toString(), QStringLiteral("雾港"));
  EXPECT_EQ(ReadEncryptedFile(game + "env.json"), FullEnvJsonText());
}

TEST_F(EnvJsonTest, AGameDirectoryThatCannotHoldTheFileIsSkippedQuietly) {
  // The game directory does not exist: the writer neither throws nor creates the directory or the
  // file.
  g_sGamePath = game + "missing/";
  EXPECT_NO_THROW(WriteEnvJson());
  EXPECT_FALSE(QFileInfo::exists(g_sGamePath));
  EXPECT_FALSE(QFileInfo::exists(g_sGamePath + "env.json"));
}

TEST_F(EnvJsonTest, AnEnvJsonThatCannotBeReplacedRaisesAnErrorNamingIt) {
  // A directory stands where the file should be: it exists, but nothing can replace it.
  ASSERT_TRUE(QDir().mkpath(game + "env.json"));
  try {
    WriteEnvJson();
    FAIL() << "no error raised";
  } catch (const EnvFileError &e) {
    // The error's text must contain the full path of the file that could not be replaced.
    EXPECT_NE(QString::fromUtf8(e.what()).indexOf(game + "env.json"), -1) << e.what();
  }
  EXPECT_TRUE(QFileInfo(game + "env.json").isDir());
  // After the failure no regular file, hidden or not, may remain in the game directory.
  EXPECT_EQ(QDir(game).entryList(QDir::Files | QDir::Hidden), QStringList())
      << "no temporary file left behind";
}

TEST_F(EnvJsonTest, RefreshRewritesOnlyAnExistingFileInItsShortForm) {
  // With no env.json yet, a refresh creates nothing at all, not even a hidden file.
  RefreshEnvJson();
  EXPECT_FALSE(QFileInfo::exists(game + "env.json"));
  EXPECT_EQ(QDir(game).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList());

  WriteEnvJson();
  g_ExeInfo.nGMChannel = 9;
  // After a full write, the refresh reads the globals again (channel now 9) and keeps only
  // channel, gm and oper_mode, dropping the other four members.
  RefreshEnvJson();
  const QJsonObject env = readEnv();
  EXPECT_EQ(env, (QJsonObject{{"channel", 9}, {"gm", 12}, {"oper_mode", 1}}));
}

TEST_F(EnvJsonTest, ALinkAtEnvJsonIsReplacedNotWrittenThrough) {
  const QString victim = ScratchDir() + "/victim-env.txt";
  WriteFileBytes(victim, "keep me");
  // env.json is a symbolic link to a file outside the game directory; the write must replace the
  // link itself, so the target keeps its bytes and a regular file with all seven members takes the
  // link's place.
  ASSERT_TRUE(QFile::link(victim, game + "env.json"));
  WriteEnvJson();
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_FALSE(QFileInfo(game + "env.json").isSymLink());
  EXPECT_EQ(readEnv().size(), 7);
}

// The debug trace names the file path and the server id and carries a Key(10) entry, while neither
// the file key nor the prefix text ever appears in it.
TEST_F(EnvJsonTest, TracesNameTheFileButNeverTheBuildKeys) {
  LogCapture debug("launcher.debug");
  WriteEnvJson();
  EXPECT_TRUE(debug.saw(QStringLiteral("写入文件 ") + game + "env.json"));
  EXPECT_TRUE(debug.saw(" serverid 41"));
  EXPECT_TRUE(debug.saw("Key(10)"));
  EXPECT_FALSE(debug.saw(keys::envFileKey));
  EXPECT_FALSE(debug.saw(keys::envFilePrefix));
}

TEST(EncryptedFile, ReaderRefusesForeignAndOversizedFiles) {
  const QString dir = NewScratchSubdir("encrypted");
  WriteEncryptedFile(dir + "/a.json", QStringLiteral("{\"x\":\"雾\"}"));
  EXPECT_EQ(ReadEncryptedFile(dir + "/a.json"), QStringLiteral("{\"x\":\"雾\"}"));
  // An empty text is written as the prefix alone and reads back as an empty text, not as a
  // failure.
  WriteEncryptedFile(dir + "/empty.json", QString());
  EXPECT_EQ(ReadFileBytes(dir + "/empty.json"), QByteArray(keys::envFilePrefix));
  EXPECT_EQ(ReadEncryptedFile(dir + "/empty.json"), QString());

  // A file without the prefix is refused, even when it holds valid JSON.
  WriteFileBytes(dir + "/plain.json", "{\"channel\":1}   ");
  EXPECT_EQ(ReadEncryptedFile(dir + "/plain.json"), std::nullopt);
  QByteArray huge(keys::envFilePrefix);
  // 2 << 20 is 2,097,152 bytes of body after the prefix, which the reader refuses as too large.
  huge.append(QByteArray(2 << 20, 'A'));
  WriteFileBytes(dir + "/huge.json", huge);
  EXPECT_EQ(ReadEncryptedFile(dir + "/huge.json"), std::nullopt);
  EXPECT_EQ(ReadEncryptedFile(dir + "/missing.json"), std::nullopt);
}

TEST(RegistryValues, GameDirectoryEntryRoundTripsUnderLocalMachine) {
  ResetSharedVariables();
  g_ExeInfo.nGMChannel = 1;
  // The value name is Path followed by the channel number, so channel 1 gives Path1.
  EXPECT_EQ(GamePathValueName(), "Path1");
  QString text = "stale";
  EXPECT_FALSE(ReadRegValue(kGamePathKey, GamePathValueName(), text));
  // A failed read still empties the out text, so the stale value does not survive.
  EXPECT_EQ(text, "");
  // The registry is emulated in one file per root key under XDG_CONFIG_HOME, and a read alone
  // creates the key's section there.
  const QString store =
      QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/vexa-launcher/HKEY_LOCAL_MACHINE.reg";
  EXPECT_NE(ReadFileBytes(store).indexOf("[SOFTWARE\\DEDivivo\\ExePath]"), -1)
      << "reading opens the key, creating it";

  ASSERT_TRUE(WriteRegValue(kGamePathKey, "Path1", "  /srv/雾港/GameClient1/ "));
  EXPECT_TRUE(ReadRegValue(kGamePathKey, "Path1", text));
  // Surrounding spaces are stored as written but trimmed when read.
  EXPECT_EQ(text, "/srv/雾港/GameClient1/") << "trimmed";
  EXPECT_FALSE(ReadRegValue(kGamePathKey, "Path2", text)) << "each channel its own entry";
  ASSERT_TRUE(WriteRegValue(kGamePathKey, "Path2", "   "));
  // A value of only spaces trims to empty and reads as absent.
  EXPECT_FALSE(ReadRegValue(kGamePathKey, "Path2", text)) << "blank counts as not found";
}

TEST(VersionTexts, OurLauncherAndARealWindowsLibrary) {
  const QString launcher = QStringLiteral(VEXA_LAUNCHER_PROGRAM);
  // The built launcher carries its own description and the project version; a file that does not
  // exist gives an empty description.
  EXPECT_EQ(GetFileDescription(launcher), kLauncherDescription);
  EXPECT_EQ(GetFileVersion(launcher), QStringLiteral(VEXA_LAUNCHER_VERSION));
  EXPECT_EQ(GetFileDescription(ScratchDir() + "/none.exe"), "");

  const QString dll = FixturePath("pe/libwinpthread-1_i686.dll");
  // The Windows library is an optional fixture; without it the rest of the test is skipped.
  SKIP_WITHOUT_FIXTURE(dll);
  EXPECT_EQ(GetFileDescription(dll), "POSIX WinThreads for Windows");
  EXPECT_EQ(GetFileVersion(dll), "1, 0, 0, 0");
}

TEST(CompareVersion, PartByPartAsNumbers) {
  struct Case {
    const char *a, *b;
    int result;
  };
  // Parts compare as numbers, so 1.10.0 is above 1.9.0 and 2.0 below 10.0. The table also fixes
  // the results for parts that are not numbers and for unequal part counts: 1.2.3 against 1.2
  // gives -2, while 3 against an empty text gives 1.
  const Case cases[] = {
      {"1.2.3", "1.2", -2}, {"1.10.0", "1.9.0", 1}, {"1.a", "1.0", -1}, {"1.0.0.0", "1.0.0.0", 0},
      {"2.0", "10.0", -1},  {"1.a", "1.b", 0},      {"1.-1", "1.x", 0}, {"", "", 0},
      {"3", "", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(GameClientDir, NeedsBothModuleFoldersAndTheEngineLibrary) {
  // Each call builds a fresh directory. A missing module folder is replaced by a file of that name
  // and a missing library by a folder of that name, so only the right kind of entry counts.
  const auto make = [](bool launcherDir, bool tarnDir, bool library) {
    const QString dir = NewScratchSubdir("client") + "/";
    if (launcherDir)
      QDir().mkpath(dir + "mod_launcher");
    if (tarnDir)
      QDir().mkpath(dir + "mod_tarn");
    else
      WriteFileBytes(dir + "mod_tarn", "a file, not a folder");
    if (library)
      WriteFileBytes(dir + "libcocos2d.dll", "MZ");
    else
      QDir().mkpath(dir + "libcocos2d.dll");
    return dir;
  };
  EXPECT_TRUE(IsGameClientDir(make(true, true, true)));
  EXPECT_FALSE(IsGameClientDir(make(false, true, true)));
  EXPECT_FALSE(IsGameClientDir(make(true, false, true)));
  EXPECT_FALSE(IsGameClientDir(make(true, true, false)));
  // A directory that does not exist is never a game client directory.
  EXPECT_FALSE(IsGameClientDir(ScratchDir() + "/nowhere/"));
}

TEST(ListFiles, MatchesFilesLikeWindowsWildcards) {
  const QString dir = NewScratchSubdir("list");
  for (const char *name : {"Game.exe", "TOOL.EXE", "x[1].exe", "readme.txt", "noext", ".hidden"})
    WriteFileBytes(dir + "/" + name, "x");
  QDir().mkpath(dir + "/folder.exe");
  const auto sorted = [](QStringList list) {
    list.sort();
    return list;
  };
  // Matching ignores case (TOOL.EXE), takes square brackets literally and leaves out the folder
  // named folder.exe.
  EXPECT_EQ(sorted(ListFiles(dir + "/*.exe")),
            (QStringList{dir + "/Game.exe", dir + "/TOOL.EXE", dir + "/x[1].exe"}));
  EXPECT_EQ(ListFiles(dir + "/x[1].exe"), QStringList{dir + "/x[1].exe"});
  // ? matches exactly one character: readme has six, so four question marks find nothing and six
  // find it.
  EXPECT_EQ(ListFiles(dir + "/????.txt"), QStringList()) << "? stands for one character";
  EXPECT_EQ(ListFiles(dir + "/??????.txt"), QStringList{dir + "/readme.txt"});
  // *.* matches all six files, noext and .hidden included.
  EXPECT_EQ(ListFiles(dir + "/*.*").size(), 6) << "every file, with or without a dot";
  EXPECT_EQ(ListFiles(dir + "/missing/*.exe"), QStringList());
}

TEST(DesktopShortcut, APlayerFindsTheLauncherOnTheDesktop) {
  const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
  // The shortcut is written to $HOME/Desktop under the title; Exec quotes the program path, and
  // Path is its directory without the trailing slash.
  CreateDesktopShortcut("/srv/games/GameClient1/Lantern.exe", QStringLiteral("灯岭"));
  const QByteArray entry = ReadFileBytes(home + QStringLiteral("/Desktop/灯岭.desktop"));
  EXPECT_TRUE(entry.contains("Exec=\"/srv/games/GameClient1/Lantern.exe\"\n"));
  EXPECT_TRUE(entry.contains("Path=/srv/games/GameClient1\n"));
}

TEST(Firewall, TheCallLeavesATraceAndNeverThrows) {
  LogCapture debug("launcher.debug");
  // The call only has to leave the rule's name in the trace and must not throw.
  EXPECT_NO_THROW(AddFirewallException("VexaLogin", "/srv/games/launcher"));
  EXPECT_TRUE(debug.saw("VexaLogin"));
}
