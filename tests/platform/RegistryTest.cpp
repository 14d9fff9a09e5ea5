/*
 * Checks Registry, which keeps registry-style values in one text file per root inside a folder and
 * writes them through PrivateFiles. The fixture gives each test a fresh scratch folder and a
 * Registry over it. Tests open a second Registry on the same folder to see what a later run would
 * read, and fileText shows the exact file form. Other cases cover case-insensitive names, lenient
 * parsing of hand-edited files, links and oversized files at the file path, an unwritable folder
 * and two writers at once.
 */
#include "platform/linux/Registry.h"
#include "platform/linux/PrivateFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace vexa::platform;
using namespace vexa::platform::linux_backend;
using namespace vexa::test;

namespace {

// Each root has its own file, HKEY_LOCAL_MACHINE.reg or HKEY_CURRENT_USER.reg, in the store's
// folder.
constexpr auto HKLM = RegistryRoot::LocalMachine;
constexpr auto HKCU = RegistryRoot::CurrentUser;
// The leading separator is not kept: the file's header line shows the key without it.
const std::string kExePath = "\\SOFTWARE\\DEDivivo\\ExePath";

class RegistryTest : public ::testing::Test {
protected:
  // Raw contents of a root's file, at the path the Registry itself reports.
  std::string fileText(RegistryRoot root) {
    return ReadFileBytes(QString::fromStdString(registry.filePath(root).string())).toStdString();
  }
  PrivateFiles files;
  QString dir = NewScratchSubdir("registry");
  Registry registry{files, dir.toStdString()};
};

} // namespace

TEST_F(RegistryTest, ValuesPersistInOneReadableFilePerRoot) {
  ASSERT_TRUE(registry.writeString(HKLM, kExePath, "Path1", "/games/Lantern Ridge/"));
  ASSERT_TRUE(registry.writeString(HKLM, kExePath, "Path2", "/games/Second/"));
  ASSERT_TRUE(registry.writeString(HKCU, "Software\\Vexa", "Desktop", "/home/player/Desktop"));

  Registry again(files, dir.toStdString()); // a later run reads what this one wrote
  EXPECT_EQ(again.readString(HKLM, kExePath, "Path1"), "/games/Lantern Ridge/");
  EXPECT_EQ(again.readString(HKCU, "Software\\Vexa", "Desktop"), "/home/player/Desktop");
  EXPECT_EQ(again.readString(HKCU, kExePath, "Path1"), std::nullopt) << "roots are apart";
  // A comment line, a blank line and the key line, then one quoted name=value line per value in
  // the order written.
  EXPECT_EQ(fileText(HKLM), "; HKEY_LOCAL_MACHINE of the Vexa launcher\n"
                            "\n"
                            "[SOFTWARE\\DEDivivo\\ExePath]\n"
                            "\"Path1\"=\"/games/Lantern Ridge/\"\n"
                            "\"Path2\"=\"/games/Second/\"\n");
  EXPECT_TRUE(QFile::exists(dir + "/HKEY_CURRENT_USER.reg"));
}

TEST_F(RegistryTest, KeyPathsAndNamesCompareAsWindowsDoes) {
  ASSERT_TRUE(registry.writeString(HKLM, kExePath, "Path7", "/a/"));
  EXPECT_EQ(registry.readString(HKLM, "software\\dedivivo\\exepath", "PATH7"), "/a/");
  // Doubled and trailing separators are dropped before comparing.
  EXPECT_EQ(registry.readString(HKLM, "SOFTWARE\\\\DEDivivo\\ExePath\\", "path7"), "/a/");
  ASSERT_TRUE(registry.writeString(HKLM, "Software\\DEDIVIVO\\ExePath", "PATH7", "/b/"));
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path7"), "/b/");
  // Writing under a differently cased key and name replaces the one value rather than adding a
  // second.
  EXPECT_EQ(fileText(HKLM).find("/a/"), std::string::npos) << "one value, replaced";
  // Names match whole: Path70 does not find Path7.
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path70"), std::nullopt);
  // A parent key does not see its child key's values.
  EXPECT_EQ(registry.readString(HKLM, "SOFTWARE\\DEDivivo", "Path7"), std::nullopt);
}

TEST_F(RegistryTest, OpeningCreatesTheKeyOnlyWhenAsked) {
  EXPECT_FALSE(registry.openKey(HKLM, kExePath, false));
  EXPECT_FALSE(QFile::exists(dir + "/HKEY_LOCAL_MACHINE.reg")) << "nothing written yet";
  EXPECT_TRUE(registry.openKey(HKLM, kExePath, true));
  EXPECT_TRUE(registry.openKey(HKLM, kExePath, false));
  EXPECT_NE(fileText(HKLM).find("[SOFTWARE\\DEDivivo\\ExePath]"), std::string::npos);
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path1"), std::nullopt) << "an empty key";
  EXPECT_FALSE(registry.openKey(HKLM, "bad\nkey", true));
}

TEST_F(RegistryTest, AwkwardTextsSurviveTheFileForm) {
  const std::string awkward[] = {
      "C:\\Games\\Lantern\\", "say \"hi\"", "two\nlines\r\tand tab", "雾港客户端", "",
      "[Not a key]",          "\"=\""};
  // Each value name starts with its index, so even the empty text gets a distinct name, e.g. "v4".
  for (std::size_t i = 0; i < std::size(awkward); ++i)
    ASSERT_TRUE(
        registry.writeString(HKLM, "Awkward", "v" + std::to_string(i) + awkward[i], awkward[i]));
  Registry again(files, dir.toStdString());
  for (std::size_t i = 0; i < std::size(awkward); ++i)
    EXPECT_EQ(again.readString(HKLM, "Awkward", "v" + std::to_string(i) + awkward[i]), awkward[i]);
  const std::string text = fileText(HKLM);
  // Comment, blank and key lines make 3, plus one line for each of the 7 values, so line breaks
  // inside values must be escaped rather than written raw.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 7) << text;
}

TEST(RegistryFile, HandEditedFilesAreReadLeniently) {
  // Lines before any key, lines that are not "name"="value", and unterminated quotes are dropped;
  // the second header names the same key in other case, so both sections merge into the first
  // spelling.
  const RegistryHive hive = ParseRegistryFile("; comment\r\n"
                                              "\"orphan\"=\"before any key\"\n"
                                              "[\\Software\\\\Vexa\\]\r\n"
                                              "\"A\"=\"1\"\r\n"
                                              "garbage line\n"
                                              "\"B\"=unquoted\n"
                                              "\"C\"=\"unterminated\n"
                                              "[software\\vexa]\n"
                                              "\"a\"=\"2\"\n");
  ASSERT_EQ(hive.size(), 1u);
  EXPECT_EQ(hive[0].path, "Software\\Vexa");
  ASSERT_EQ(hive[0].values.size(), 1u);
  // "A" and "a" are one name, so one value remains, holding the later text.
  EXPECT_EQ(hive[0].values[0].second, "2") << "the later duplicate wins";
}

TEST_F(RegistryTest, ALinkAtTheFileIsReplacedNotWrittenThrough) {
  const QString victim = ScratchDir() + "/victim.txt";
  WriteFileBytes(victim, "keep me");
  // The root's file is made a link to a file outside the store.
  ASSERT_TRUE(QFile::link(victim, dir + "/HKEY_LOCAL_MACHINE.reg"));
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path1"), std::nullopt);
  ASSERT_TRUE(registry.writeString(HKLM, kExePath, "Path1", "/x/"));
  // The write replaced the link instead of writing through it, so the target keeps its text.
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_FALSE(QFileInfo(dir + "/HKEY_LOCAL_MACHINE.reg").isSymLink());
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path1"), "/x/");
}

TEST_F(RegistryTest, AnOversizedFileIsNotReadAndTheNextWriteReplacesIt) {
  // A 5 MiB value (5 << 20 bytes) makes the file larger than the reader accepts.
  WriteFileBytes(dir + "/HKEY_LOCAL_MACHINE.reg",
                 "[SOFTWARE\\DEDivivo\\ExePath]\n\"Path1\"=\"" + QByteArray(5 << 20, 'x') + "\"\n");
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path1"), std::nullopt);
  ASSERT_TRUE(registry.writeString(HKLM, kExePath, "Path2", "/y/"));
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path2"), "/y/");
  // The rewrite holds only the new value; the oversized content was dropped.
  EXPECT_LT(QFileInfo(dir + "/HKEY_LOCAL_MACHINE.reg").size(), 1000);
}

TEST(RegistryStore, AStoreThatCannotBeWrittenFailsCleanly) {
  PrivateFiles files;
  // A regular file stands where the store's folder should be, so the folder can't be made.
  const QString blocker = NewScratchSubdir("blocked") + "/not-a-directory";
  WriteFileBytes(blocker, "a file where the registry folder should be");
  Registry registry(files, blocker.toStdString());
  EXPECT_FALSE(registry.writeString(HKLM, kExePath, "Path1", "/x/"));
  EXPECT_FALSE(registry.openKey(HKLM, kExePath, true));
  EXPECT_EQ(registry.readString(HKLM, kExePath, "Path1"), std::nullopt);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  // Each thread uses its own Registry on the shared folder and writes 40 names, so all 80 must be
  // in the file after both finish.
  const auto writer = [this](const std::string &prefix) {
    Registry own(files, dir.toStdString());
    for (int i = 0; i < 40; ++i)
      own.writeString(HKCU, "Shared", prefix + std::to_string(i), std::to_string(i));
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(registry.readString(HKCU, "Shared", "a" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(registry.readString(HKCU, "Shared", "b" + std::to_string(i)), std::to_string(i));
  }
}

TEST(RegistryStore, LivesUnderXdgConfigHome) {
  PrivateFiles files;
  // Without a folder argument the store goes to $XDG_CONFIG_HOME/vexa-launcher.
  Registry registry(files);
  const QString config = QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME"));
  ASSERT_FALSE(config.isEmpty());
  ASSERT_TRUE(registry.writeString(HKLM, kExePath, "Path3", "/z/"));
  EXPECT_TRUE(QFile::exists(config + "/vexa-launcher/HKEY_LOCAL_MACHINE.reg"));
  // 0x0077 covers the group and other bits of QFile::Permissions, so all must be clear.
  EXPECT_EQ(QFileInfo(config + "/vexa-launcher").permissions() & 0x0077, 0)
      << "the folder is the user's alone";
}
