/*
 * Checks loading and saving of the six client settings held in shared globals, and the IniFile
 * parser and writer underneath. The settings file is named after g_sTitle in the user temporary
 * directory, so each test picks a fresh title to get a fresh file. LoadSettings takes values only
 * from a regular file the user owns that parses completely; otherwise it logs the failure and
 * leaves the globals as they were. SaveSettings keeps foreign entries it could read and puts a
 * private regular file at the path instead of writing through whatever is there.
 */
#include "core/Settings.h"
#include "core/Globals.h"
#include "core/IniFile.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexa;

namespace {

class Settings : public ::testing::Test {
protected:
  // Globals are reset before and after each test, and the counter gives each test a title, and so
  // a file, of its own.
  void SetUp() override {
    ResetSharedVariables();
    g_sTitle = QStringLiteral("设置测试%1").arg(++counter_);
  }
  void TearDown() override { ResetSharedVariables(); }
  // The file is decoded as UTF-8, the encoding the expected texts are compared in.
  static QString fileText() { return QString::fromUtf8(test::ReadFileBytes(SettingsFileName())); }
  static void writeFile(const QByteArray &bytes) {
    test::WriteFileBytes(SettingsFileName(), bytes);
  }
  // Reads the saved file back as a fresh start would.
  static void restart() {
    // The title is kept across the reset because the file name depends on it; without it the
    // reload would look at another file.
    const QString title = g_sTitle;
    ResetSharedVariables();
    g_sTitle = title;
    LoadSettings();
  }
  // The counter is shared by every test in the run and only ever incremented, so no two titles
  // repeat.
  static inline int counter_ = 0;
};

// lstat describes a link itself rather than its target, so a link at the path fails the
// regular-file check.
struct stat lstatOf(const QString &path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st;
}

// A regular file of ours that only we may read: no link, nothing shared.
void expectPrivateRegularFile(const QString &path) {
  const struct stat st = lstatOf(path);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

TEST_F(Settings, FirstRunKeepsInitialValuesAndWritesAllSixKeysReadably) {
  LoadSettings();
  // These are the initial values of the globals; with no file, loading leaves them unchanged.
  EXPECT_FALSE(g_boFullScreen);
  EXPECT_TRUE(g_boVSync);
  EXPECT_TRUE(g_bo3D);
  EXPECT_FALSE(g_boHighQuality);
  EXPECT_EQ(g_nResolution, 0);
  EXPECT_EQ(g_nDefaultServer, 0);
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(SettingsFileName(), test::ScratchDir() + "/tmp/" + g_sTitle + ".ini");
  // Keys come in a fixed order under 客户端; 窗口化 carries g_boFullScreen, so false is written as 0.
  EXPECT_EQ(fileText(), QStringLiteral("[客户端]\n默认服务器=0\n分辨率=0\n窗口化=0\n垂直同步=1\n"
                                       "3D加速=1\n高画质=0\n"));
  expectPrivateRegularFile(SettingsFileName());
}

TEST_F(Settings, ReadsOnlyTheKeysPresent) {
  // Only 分辨率 is present, so every other global keeps its initial value.
  writeFile("[客户端]\n分辨率=3\n");
  LoadSettings();
  EXPECT_EQ(g_nResolution, 3);
  EXPECT_FALSE(g_boFullScreen);
  EXPECT_TRUE(g_boVSync);
}

TEST_F(Settings, RoundTripsEveryKeyAndKeepsForeignEntries) {
  // A comment, another section and an unknown key in our section stay in place, and our keys are
  // added after them.
  writeFile("; written by hand\n[其他]\nx=1\n[客户端]\n备注=保留\n");
  g_nDefaultServer = 4;
  g_nResolution = 8;
  g_boFullScreen = true;
  g_boVSync = false;
  g_bo3D = false;
  g_boHighQuality = true;
  ASSERT_TRUE(SaveSettings());
  restart();
  EXPECT_EQ(g_nDefaultServer, 4);
  EXPECT_EQ(g_nResolution, 8);
  EXPECT_TRUE(g_boFullScreen);
  EXPECT_FALSE(g_boVSync);
  EXPECT_FALSE(g_bo3D);
  EXPECT_TRUE(g_boHighQuality);
  EXPECT_TRUE(fileText().startsWith("; written by hand\n[其他]\nx=1\n[客户端]\n备注=保留\n"));
}

TEST_F(Settings, PresentKeysWithUnreadableValuesTakeTheirDefaults) {
  // Every value fails to parse: x, abc, an empty value, yes, 1.5 and 0x.
  writeFile("[客户端]\n默认服务器=x\n分辨率=abc\n窗口化=\n垂直同步=yes\n3D加速=1.5\n高画质=0x\n");
  g_nDefaultServer = 3;
  g_nResolution = 2;
  g_boFullScreen = g_boVSync = g_bo3D = g_boHighQuality = false;
  LoadSettings();
  EXPECT_EQ(g_nDefaultServer, 0);
  // The fallbacks differ from the initial values: 分辨率 falls back to 7, not to 0 or to the 2 set
  // above, and every flag falls back to true.
  EXPECT_EQ(g_nResolution, 7);
  EXPECT_TRUE(g_boFullScreen);
  EXPECT_TRUE(g_boVSync);
  EXPECT_TRUE(g_bo3D);
  EXPECT_TRUE(g_boHighQuality);
}

// Files the launcher must not take its values from: the failure is logged, the values stay,
// and the next save puts a private regular file of ours in its place (or logs why not).
TEST_F(Settings, UnusableFilesAreNeitherReadNorReportedAsRead) {
  // Each case says how to put something unusable at the path and whether a save can then replace
  // it.
  struct Case {
    const char *what;
    std::function<void(const QString &path)> make;
    bool saveSucceeds;
  };
  const auto bytes = [](QByteArray b) {
    return [b](const QString &path) { test::WriteFileBytes(path, b); };
  };
  std::vector<Case> cases = {
      {"a line that is no entry", bytes("[客户端]\n分辨率=5\nthis line is garbage\n"), true},
      {"GBK, not UTF-8", bytes("[\xC7\xB0\xBB\xA7]\n\xB7\xD6=5\n"), true},
      {"binary", bytes(QByteArray("\x00\x01\x02\xFF", 4)), true},
      {"a nameless section", bytes("[ ]\n分辨率=5\n"), true},
      {"longer than any settings file",
       bytes("[客户端]\n分辨率=5\n;" + QByteArray(1 << 20, 'x') + "\n"), true},
      {"a FIFO", [](const QString &path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
       true},
      {"a directory", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }, false},
  };
  // chown to 65534 needs root, so this case runs only as root; the file then belongs to another
  // user and must not be read.
  if (::geteuid() == 0)
    cases.push_back({"someone else's file",
                     [](const QString &path) {
                       test::WriteFileBytes(path, "[客户端]\n分辨率=5\n");
                       ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                     },
                     true});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_sTitle = QStringLiteral("设置测试%1").arg(++counter_);
    const QString path = SettingsFileName();
    c.make(path);
    g_nResolution = 2;
    // Captures the launcher.trace messages: 读取配置文件失败 marks a failed read, 读取配置文件成功 a successful
    // one, and 保存配置文件失败 a failed save.
    test::LogCapture trace("launcher.trace");
    LoadSettings();
    // The 2 set before loading survives, so nothing was taken from the unusable file.
    EXPECT_EQ(g_nResolution, 2);
    EXPECT_TRUE(trace.saw("读取配置文件失败 " + path));
    EXPECT_FALSE(trace.saw("读取配置文件成功"));

    // Only the directory cannot be replaced; every other case must end as a fresh file.
    EXPECT_EQ(SaveSettings(), c.saveSucceeds);
    EXPECT_EQ(trace.saw("保存配置文件失败 " + path), !c.saveSucceeds);
    if (c.saveSucceeds) {
      expectPrivateRegularFile(path);
      // The unusable content is not carried over: the file begins with our section and keys, with
      // 分辨率=2 taken from the globals.
      EXPECT_TRUE(fileText().startsWith("[客户端]\n默认服务器=0\n分辨率=2\n"))
          << fileText().toStdString();
    }
  }
}

TEST_F(Settings, ALinkAtTheSettingsPathIsReplacedNeverFollowed) {
  const QString folder = test::NewScratchSubdir("notes");
  const QString notes = folder + "/notes.txt";
  const QByteArray notesBytes = "[客户端]\n分辨率=5\n";
  test::WriteFileBytes(notes, notesBytes);
  const ino_t notesInode = lstatOf(notes).st_ino;
  const QString missing = folder + "/never-created.txt";

  // The link points once at an existing file and once at a missing one; neither may be read or
  // written through.
  for (const QString &target : {notes, missing}) {
    SCOPED_TRACE(target.toStdString());
    g_sTitle = QStringLiteral("设置测试%1").arg(++counter_);
    const QString path = SettingsFileName();
    ASSERT_TRUE(QFile::link(target, path));
    g_nResolution = 2;
    LoadSettings();
    EXPECT_EQ(g_nResolution, 2); // not read through the link either
    // Saving removes the link and writes a regular file in its place.
    ASSERT_TRUE(SaveSettings());
    expectPrivateRegularFile(path);
    EXPECT_TRUE(fileText().contains("分辨率=2\n"));
  }
  EXPECT_EQ(test::ReadFileBytes(notes), notesBytes);
  // The same bytes and the same inode show that the target was neither written through nor
  // replaced.
  EXPECT_EQ(lstatOf(notes).st_ino, notesInode);
  // A dangling link must not make the save create its target.
  EXPECT_FALSE(QFile::exists(missing));
}

// A file we save reads back to what we saved, whatever the player's file held beside our keys.
TEST_F(Settings, SavedFilesReadBackWithThePlayersOtherSections) {
  // Only the first BOM is a byte-order mark; the second starts a key named U+FEFF with the value
  // x. In 其他 a U+FEFF key with y and a key holding a NUL follow, and trimming spaces and the
  // trailing CRs gives "k\0z" = "v".
  writeFile(QByteArrayLiteral("\xEF\xBB\xBF\xEF\xBB\xBF=x\n[其他]\nx=1\n\xEF\xBB\xBF=y\n"
                              " k\x00z = v \r\r\n[客户端]\n分辨率=3\n"));
  LoadSettings();
  EXPECT_EQ(g_nResolution, 3);
  g_nResolution = 6;
  ASSERT_TRUE(SaveSettings());
  restart();
  EXPECT_EQ(g_nResolution, 6);
  IniFile saved;
  // The saved bytes must still parse, with the player's entries intact.
  ASSERT_TRUE(saved.parse(test::ReadFileBytes(SettingsFileName())));
  EXPECT_EQ(saved.value("其他", "x").value_or("?"), "1");
  EXPECT_EQ(saved.value("其他", QStringLiteral("\uFEFF")).value_or("?"), "y");
  EXPECT_EQ(saved.value("其他", QString::fromUtf8("k\0z", 3)).value_or("?"), "v");
  // The first line keeps both BOM byte runs, so the U+FEFF key is not taken for a byte-order mark
  // when the file is read again.
  EXPECT_TRUE(test::ReadFileBytes(SettingsFileName()).startsWith("\xEF\xBB\xBF\xEF\xBB\xBF=x\n"));
}

TEST_F(Settings, TitlesKeepSeparateFilesAndNeverBecomePaths) {
  g_sTitle = "a/b";
  // A slash in the title becomes an underscore, so the title cannot name another folder.
  EXPECT_EQ(SettingsFileName(), test::ScratchDir() + "/tmp/a_b.ini");
  g_sTitle = "one";
  g_nResolution = 1;
  SaveSettings();
  g_sTitle = "two";
  g_nResolution = 6;
  SaveSettings();
  g_sTitle = "one";
  LoadSettings();
  // Saving under "two" did not touch the file of "one".
  EXPECT_EQ(g_nResolution, 1);
}

TEST(IniFile, ParsesCrLfBomAndCommentsAndWritesThemBack) {
  IniFile ini;
  // The input has a BOM, CRLF line ends, a comment and a blank line; the value is trimmed of its
  // spaces.
  ASSERT_TRUE(ini.parse("\xEF\xBB\xBF[S]\r\n; c\r\nk = v \r\n\r\n"));
  // Section and key lookups ignore case: "s" finds [S] and "K" finds k.
  EXPECT_EQ(ini.value("s", "K").value_or("?"), "v");
  ini.setInt("T", "n", -5);
  // The writer drops the BOM and the CRs, keeps the comment and the blank line, writes key=value
  // without spaces, and appends the new section at the end.
  EXPECT_EQ(ini.toBytes(), "[S]\n; c\nk=v\n\n[T]\nn=-5\n");
}

// Every document that parses is written back so that it parses to the same document.
TEST(IniFile, WhatParsesIsWrittenBackToTheSameDocument) {
  // Refused inputs include invalid UTF-8, a blank section name, an empty key, a line without '=',
  // and a U+FEFF;c line after the mark; the two [a]b] cases differ only in the lines [k and =],
  // which make the first one fail.
  const struct {
    QByteArray bytes;
    bool parses;
  } cases[] = {
      {"", true},
      {"[s]\nk=v", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF=x\n", true}, // a key that is a byte-order mark, first line
      {"\xEF\xBB\xBF\xEF\xBB\xBFk=x\n", true},
      {"a=1\n\xEF\xBB\xBF=x\n", true},
      {"k=v\r\r\n;c \r\r\n \r \n", true},
      {QByteArray("x\0y=1\n[n\0]\nz=\0\n", 15), true},
      {"[a]b]\n[[c]\n[k=v]\nk = =v= \n[k\n=]\n", false},
      {"[a]b]\n[[c]\n[k=v]\nk = =v= \n", true},
      {"   \n\t;c\n#d\n", true},
      {"k=a\rb\nc\rd=\n", true},
      {"\xFF=1\n", false},
      {"[ ]\nk=v\n", false},
      {"=x\n", false},
      {"no value\n", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF;c\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes.toStdString());
    IniFile ini;
    ASSERT_EQ(ini.parse(c.bytes), c.parses);
    if (!c.parses)
      continue;
    // Writing need not give back the input bytes, only bytes that parse to an equal document.
    const QByteArray written = ini.toBytes();
    IniFile again;
    ASSERT_TRUE(again.parse(written)) << written.toStdString();
    EXPECT_TRUE(again == ini);
    // Writing again gives the same bytes, so the written form is a fixed point.
    EXPECT_EQ(again.toBytes(), written);
  }
}

// Texts that a line cannot carry are refused; everything accepted reads back unchanged.
TEST(IniFile, SetValueRefusesWhatWouldNotReadBack) {
  // From the table: empty text is refused as a section or key but allowed as a value; CR or LF,
  // leading or trailing white space (tab and U+3000 included) and a lone surrogate are refused
  // everywhere; '=', a leading '[' and a leading ';' or '#' are refused only in keys; NUL and
  // U+FEFF pass everywhere.
  const struct {
    QString text;
    bool asSection, asKey, asValue;
  } cases[] = {
      {QStringLiteral("客户端"), true, true, true},
      {QString(), false, false, true},
      {QStringLiteral("\uFEFF"), true, true, true},
      {QStringLiteral("\uFEFFk"), true, true, true},
      {QStringLiteral("a\uFEFFb"), true, true, true},
      {QStringLiteral("a\rb"), false, false, false},
      {QStringLiteral("a\nb"), false, false, false},
      {QStringLiteral("a=b"), true, false, true},
      {QStringLiteral("[x"), true, false, true},
      {QStringLiteral("x]"), true, true, true},
      {QStringLiteral("a]b"), true, true, true},
      {QStringLiteral(";c"), true, false, true},
      {QStringLiteral("#c"), true, false, true},
      {QStringLiteral(" lead"), false, false, false},
      {QStringLiteral("trail "), false, false, false},
      {QStringLiteral("\t"), false, false, false},
      {QStringLiteral("\u3000全角"), false, false, false},
      {QString::fromUtf8("a\0b", 3), true, true, true},
      {QString(QChar(0xD800)) + "x", false, false, false}, // a lone surrogate
      {QString::fromUtf8("\xFF\xFE"), true, true, true},   // decoded to replacement characters
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const struct {
      QString section, key, value;
      bool accepted;
    } placements[] = {
        {c.text, "k", "v", c.asSection},
        {"s", c.text, "v", c.asKey},
        {"s", "k", c.text, c.asValue},
    };
    // Each placement starts from a fresh document with a comment and another section, which must
    // come through unchanged.
    for (const auto &p : placements) {
      IniFile ini;
      ASSERT_TRUE(ini.parse("; note\n[其他]\nx=1\n"));
      const IniFile before = ini;
      ASSERT_EQ(ini.setValue(p.section, p.key, p.value), p.accepted)
          << p.section.toStdString() << " / " << p.key.toStdString();
      if (!p.accepted) {
        // A refused setValue must leave the document exactly as it was.
        EXPECT_TRUE(ini == before);
        continue;
      }
      IniFile again;
      // The written bytes must parse back to an equal document in which the text reads back
      // unchanged.
      ASSERT_TRUE(again.parse(ini.toBytes())) << ini.toBytes().toStdString();
      EXPECT_TRUE(again == ini);
      EXPECT_EQ(again.value(p.section, p.key), p.value);
      EXPECT_EQ(again.value("其他", "x"), "1");
    }
  }
}
