/*
 * Tests the launcher-pack tool and the packed launcher it writes. Configurations go into scratch
 * JSON files, are packed onto the bare launcher and are read back with --inspect. Bad
 * configurations and skins must be refused with a reason naming the problem on stderr and no
 * output file. Other tests build launchers in-process with pack::PackLauncher, to carry records or
 * blocks the tool would refuse. They then start those launchers to see how a damaged block or an
 * odd title is handled.
 */
#include "LauncherProcess.h"
#include "Pack.h"
#include "support/TestEnvironment.h"
#include "ui/forms/ComponentStream.h"
#include "ui/skin/SkinCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <csignal>

using namespace vexa::test;

namespace {

QString writeJson(const QJsonObject &o) {
  // Each call gets a new scratch folder, so configurations written one after another never
  // overwrite each other.
  const QString path = NewScratchSubdir("cfg") + "/config.json";
  WriteFileBytes(path, QJsonDocument(o).toJson());
  return path;
}

} // namespace

TEST(LauncherPack, PacksAndInspectsWhatItWrote) {
  QJsonObject config = DemoConfig(QStringLiteral("维克萨"));
  config.insert("ServerListURL", "http://127.0.0.1:9/modinfo.json");
  // The overridden URL and the negative channel make sure inspect shows the values actually
  // packed, not defaults.
  config.insert("nGMChannel", -12);
  const QString out = NewScratchSubdir("packed") + "/VexaLauncher";
  const ToolRun pack =
      RunPackTool({"--base", BareLauncher(), "--config", writeJson(config), "--out", out});
  ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
  EXPECT_TRUE(QFile::permissions(out) & QFile::ExeOwner);

  const ToolRun inspect = RunPackTool({"--inspect", out});
  ASSERT_EQ(inspect.exitCode, 0) << inspect.err.toStdString();
  const QJsonObject shown = QJsonDocument::fromJson(inspect.out.toUtf8()).object();
  const QJsonObject carried = shown.value("config").toObject();
  // Every member put into the configuration must come back with the same JSON value. The key is
  // printed on a mismatch.
  for (auto it = config.begin(); it != config.end(); ++it)
    EXPECT_EQ(carried.value(it.key()), it.value()) << it.key().toStdString();
  EXPECT_EQ(carried.value("nSkinSize").toInt(), 0);
  // With no skin, the skin size is 0 and the offset equals the bare binary's size, so the appended
  // data starts right after the original executable.
  EXPECT_EQ(carried.value("nSkinOffset").toInteger(), QFile(BareLauncher()).size());

  // Packing a packed launcher again replaces its data instead of stacking it.
  const QString again = out + "2";
  ASSERT_EQ(RunPackTool({"--base", out, "--config", writeJson(config), "--out", again}).exitCode,
            0);
  // The second output being the same size as the first shows the old appended data was dropped
  // before the new data was added.
  EXPECT_EQ(QFile(again).size(), QFile(out).size());
}

TEST(LauncherPack, RefusesBadConfigurationsNamingTheMemberAndWritesNothing) {
  const QJsonObject good = DemoConfig("t");
  struct Case {
    QString member;
    QJsonValue value;    // Undefined: remove the member
    QString reason = {}; // part of the message
  };
  // The numeric cases sit just past the 32-bit range: 2147483648 is one above the largest int,
  // -2147483649 one below the smallest, and 4294967296 and ±1e300 are far beyond it. The
  // 11-character Chinese name is refused although the 21-character Latin one is the shortest bad
  // ASCII case, which shows the app-name limit counts GBK bytes.
  const Case cases[] = {
      {"sTitle", QJsonValue::Undefined},
      {"nGMNum", QJsonValue::Undefined},
      {"sAppName", 5},
      {"nGMChannel", "7"},
      {"nGMChannel", 1.5},
      {"nGMNum", 4294967296.0},
      {"nGMNum", 2147483648.0},
      {"nGMChannel", -2147483649.0},
      {"nGMNum", 1e300},
      {"nGMChannel", -1e300},
      {"sAppName", QString(21, 'a')},
      {"sAppName", QStringLiteral("一二三四五六七八九十甲")}, // 22 bytes in GBK
      {"sTitle", QString(101, 'x')},
      {"sTitle", "", "must not be empty"},
      {"sTitle", QString::fromUtf8("a\0b", 3), "control character U+0000"},
      {"sTitle", "Vexa\tTwo", "control character U+0009"},
      {"sTitle", QString::fromUtf8("Vexa\xC2\x85"), "control character U+0085"},
      {"sHomePage", "http://127.0.0.1/\r\n", "control character U+000D"},
      {"sTitle", QStringLiteral("Vexa🎮서버"), "GBK cannot hold: 🎮서버"},
      {"sSignKey", QStringLiteral("key™"), "GBK cannot hold: ™"},
      {"ServerListURL", QString(QChar(0xD800)), "GBK cannot hold"},
  };
  for (const Case &c : cases) {
    QJsonObject config = good;
    if (c.value.isUndefined())
      config.remove(c.member);
    else
      config.insert(c.member, c.value);
    const QString out = NewScratchSubdir("bad") + "/out";
    const ToolRun r =
        RunPackTool({"--base", BareLauncher(), "--config", writeJson(config), "--out", out});
    // Each bad case must fail, name its member and leave no output file.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(c.member)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
  }
  // The edges of the ranges and texts that survive the code page do pack.
  QJsonObject edges = good;
  edges.insert("nGMNum", 2147483647);
  // The smallest int is given as a double, since a JSON number is one. It must still convert
  // exactly.
  edges.insert("nGMChannel", -2147483648.0);
  edges.insert("sTitle", QStringLiteral("维克萨·ü é"));
  // RecordFromJson is called directly, so these edges are checked on the record the packer builds,
  // not through the tool.
  const vexa::TExeInfo record = vexa::pack::RecordFromJson(edges);
  EXPECT_EQ(record.nGMNum, 2147483647);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  EXPECT_EQ(record.nGMChannel, -2147483647 - 1);
  EXPECT_EQ(record.sTitle.text(), QStringLiteral("维克萨·ü é"));
  const QString notJson = NewScratchSubdir("bad") + "/c.json";
  // Malformed JSON must also be refused without writing the output file.
  WriteFileBytes(notJson, "{ nope");
  EXPECT_NE(RunPackTool({"--base", BareLauncher(), "--config", notJson, "--out", notJson + ".out"})
                .exitCode,
            0);
  EXPECT_FALSE(QFile::exists(notJson + ".out"));
}

TEST(LauncherPack, InspectRefusesAFileWithoutConfiguration) {
  // The bare launcher has no appended configuration, so inspect has nothing to show.
  const ToolRun r = RunPackTool({"--inspect", BareLauncher()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains("no launcher configuration")) << r.err.toStdString();
}

TEST(LauncherPack, CompilesATextSkinAndListsItsTree) {
  const QString skin = NewScratchSubdir("skin") + "/skin.dfm";
  // A text skin with one nested object; the packed result must list the form, its caption and its
  // single child.
  WriteFileBytes(skin, "object MainForm: TMainForm\n  Caption = '维克萨'\n"
                       "  object Status: TuInfLable\n    Left = 10\n  end\nend\n");
  const QString out = NewScratchSubdir("packed") + "/VexaLauncher";
  const ToolRun pack = RunPackTool({"--base", BareLauncher(), "--config",
                                    writeJson(DemoConfig("s")), "--skin", skin, "--out", out});
  ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
  const QJsonObject shown =
      QJsonDocument::fromJson(RunPackTool({"--inspect", out}).out.toUtf8()).object();
  const QJsonObject tree = shown.value("skin").toObject().value("tree").toObject();
  EXPECT_EQ(tree.value("class").toString(), "TMainForm");
  EXPECT_EQ(tree.value("properties").toObject().value("Caption").toString(),
            QStringLiteral("维克萨"));
  const QJsonArray children = tree.value("children").toArray();
  ASSERT_EQ(children.size(), 1);
  EXPECT_EQ(children[0].toObject().value("class").toString(), "TuInfLable");
  EXPECT_GT(shown.value("config").toObject().value("nSkinSize").toInt(), 0);

  WriteFileBytes(skin, "object MainForm: TMainForm\n  Caption = 'open\nend\n");
  const ToolRun bad = RunPackTool({"--base", BareLauncher(), "--config", writeJson(DemoConfig("s")),
                                   "--skin", skin, "--out", out + ".bad"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_TRUE(bad.err.contains("line 2")) << bad.err.toStdString();
  EXPECT_FALSE(QFile::exists(out + ".bad"));
}

TEST(LauncherPack, RefusesASkinLargerThanTheLauncherReads) {
  const vexa::TExeInfo record = vexa::pack::RecordFromJson(DemoConfig("big"));
  // One byte over kMaxSkinStreamSize throws PackError, while a 1000-byte stream packs.
  EXPECT_THROW(
      vexa::pack::PackLauncher("exe", record, QByteArray(vexa::kMaxSkinStreamSize + 1, 'x')),
      vexa::pack::PackError);
  EXPECT_NO_THROW(vexa::pack::PackLauncher("exe", record, QByteArray(1000, 'x')));
}

// Whatever skin the tool packs reads back whole in the launcher: a class name whose length byte
// looks like a flags prefix reads as written, and a binary skin that does not read is refused.
TEST(LauncherPack, PacksOnlySkinsThatReadBackWhole) {
  // "T" plus 249 letters gives a 250-character class name, which must come back unchanged through
  // pack and inspect.
  const QString longClass = "T" + QString(249, 'x');
  const QString skin = NewScratchSubdir("skin") + "/skin.dfm";
  WriteFileBytes(skin, QStringLiteral("object MainForm: TMainForm\n  object Odd: %1\n    Left = 3\n"
                                      "  end\nend\n")
                           .arg(longClass)
                           .toUtf8());
  const QString out = NewScratchSubdir("packed") + "/VexaLauncher";
  const QString config = writeJson(DemoConfig("s"));
  const ToolRun pack =
      RunPackTool({"--base", BareLauncher(), "--config", config, "--skin", skin, "--out", out});
  ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
  const QJsonObject shown = QJsonDocument::fromJson(RunPackTool({"--inspect", out}).out.toUtf8())
                                .object()["skin"]
                                .toObject();
  EXPECT_FALSE(shown.contains("error")) << shown["error"].toString().toStdString();
  const QJsonArray children = shown["tree"].toObject()["children"].toArray();
  ASSERT_EQ(children.size(), 1);
  EXPECT_EQ(children[0].toObject()["class"].toString(), longClass);
  EXPECT_EQ(children[0].toObject()["properties"].toObject()["Left"].toInt(), 3);

  vexa::forms::Object form;
  form.className = "TMainForm";
  form.properties = {{"Caption", vexa::forms::Value::OfAnsi("cut short")}};
  // Cutting the last four bytes off a valid binary stream leaves one the tool must read, find
  // truncated and refuse.
  WriteFileBytes(skin, vexa::forms::WriteComponentStream(form).chopped(4));
  const ToolRun cut = RunPackTool(
      {"--base", BareLauncher(), "--config", config, "--skin", skin, "--out", out + ".cut"});
  EXPECT_NE(cut.exitCode, 0);
  EXPECT_TRUE(cut.err.contains("skin: truncated component stream")) << cut.err.toStdString();
  EXPECT_FALSE(QFile::exists(out + ".cut"));
}

namespace {

// A launcher carrying exactly this record (the tool itself refuses some of the records used
// here); `block` replaces its enciphered block when given.
QString launcherWith(const vexa::TExeInfo &record, const QByteArray &block = {}) {
  // Packing in-process skips the tool's checks. The configuration block sits just before the
  // trailer at the end of the file, which is where a given block is put.
  QByteArray packed = vexa::pack::PackLauncher(ReadFileBytes(BareLauncher()), record, {});
  if (!block.isEmpty())
    packed.replace(packed.size() - vexa::kTrailerSize - vexa::kConfigBlockSize,
                   vexa::kConfigBlockSize, block);
  const QString path = NewScratchSubdir("launcher") + "/VexaLauncher";
  WriteFileBytes(path, packed);
  QFile::setPermissions(path, QFile::permissions(BareLauncher()));
  return path;
}

} // namespace

// A damaged block behind an intact trailer is refused like a missing one: a reason on stderr,
// exit code 1, no window and no settings file.
TEST(PackedLauncher, RefusesADamagedConfigurationBlock) {
  vexa::TExeInfo longTitle = vexa::pack::RecordFromJson(DemoConfig("damaged"));
  // A stored title length of 101 is past the title field and is enciphered as is, so only the
  // launcher's own check can catch it.
  longTitle.sTitle.length = 101;
  const std::pair<const char *, QByteArray> cases[] = {
      {"zeroed block", QByteArray(vexa::kConfigBlockSize, '\0')},
      {"title length beyond its field", vexa::EncipherConfigBlock(longTitle)},
  };
  for (const auto &[what, block] : cases) {
    SCOPED_TRACE(what);
    // The settings files present before the start are noted, so that any file this launcher writes
    // would show up as a difference.
    const QStringList before = TempIniFiles();
    auto p = StartLauncher(launcherWith(vexa::pack::RecordFromJson(DemoConfig("ok")), block));
    ASSERT_TRUE(p->waitForFinished(20000));
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(err.contains("the configuration block is damaged")) << err.toStdString();
    // No "windows created" trace means the launcher stopped before making any window.
    EXPECT_FALSE(err.contains(kReady));
    EXPECT_EQ(TempIniFiles(), before);
  }
}

// The title names the settings file: control characters (a NUL cut the name short) and an
// empty title still give one visible file named after it.
TEST(PackedLauncher, SettingsFileNameFromAnyTitleIsOneVisibleFile) {
  // Each NUL, control character and slash in the title becomes an underscore, while dots are kept.
  // An empty title gives "_".
  const std::pair<QByteArray, QString> cases[] = {
      {QByteArray("a\0b", 3), "a_b.ini"},
      {QByteArray(), "_.ini"},
      {QByteArray("\x01x\x1F\x7F"), "_x__.ini"},
      {QByteArray("up/../down"), "up_.._down.ini"},
  };
  for (const auto &[title, fileName] : cases) {
    SCOPED_TRACE(fileName.toStdString());
    vexa::TExeInfo record = vexa::pack::RecordFromJson(DemoConfig("placeholder"));
    // assign takes raw bytes, so titles the JSON path would refuse can still be stored in the
    // record.
    ASSERT_TRUE(record.sTitle.assign(title));
    const QStringList before = TempIniFiles();
    auto p = StartLauncher(launcherWith(record));
    // The launcher is only ended after its windows exist, so the test covers the settings file
    // written during start-up.
    ASSERT_TRUE(WaitForOutput(*p, kReady)) << p->property("seen").toByteArray().constData();
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(20000));
    // Removing the earlier names leaves only the files this start added, which must be exactly the
    // one expected name.
    QStringList added = TempIniFiles();
    for (const QString &name : before)
      added.removeAll(name);
    EXPECT_EQ(added, QStringList{fileName});
    EXPECT_TRUE(QFile::exists(QDir::temp().filePath(fileName)));
  }
}
