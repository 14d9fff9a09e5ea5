#include "LauncherProcess.h"
#include "Pack.h"
#include "support/TestEnvironment.h"
#include "ui/skin/SkinCodec.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vexa::test;

namespace {

QString writeJson(const QJsonObject &o) {
  const QString path = NewScratchSubdir("cfg") + "/config.json";
  WriteFileBytes(path, QJsonDocument(o).toJson());
  return path;
}

} // namespace

TEST(LauncherPack, PacksAndInspectsWhatItWrote) {
  QJsonObject config = DemoConfig(QStringLiteral("维克萨"));
  config.insert("ServerListURL", "http://127.0.0.1:9/modinfo.json");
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
  for (auto it = config.begin(); it != config.end(); ++it)
    EXPECT_EQ(carried.value(it.key()), it.value()) << it.key().toStdString();
  EXPECT_EQ(carried.value("nSkinSize").toInt(), 0);
  EXPECT_EQ(carried.value("nSkinOffset").toInteger(), QFile(BareLauncher()).size());

  // Packing a packed launcher again replaces its data instead of stacking it.
  const QString again = out + "2";
  ASSERT_EQ(RunPackTool({"--base", out, "--config", writeJson(config), "--out", again}).exitCode,
            0);
  EXPECT_EQ(QFile(again).size(), QFile(out).size());
}

TEST(LauncherPack, RefusesBadConfigurationsNamingTheMemberAndWritesNothing) {
  const QJsonObject good = DemoConfig("t");
  struct Case {
    QString member;
    QJsonValue value; // Undefined: remove the member
  };
  const Case cases[] = {
      {"sTitle", QJsonValue::Undefined},
      {"nGMNum", QJsonValue::Undefined},
      {"sAppName", 5},
      {"nGMChannel", "7"},
      {"nGMChannel", 1.5},
      {"nGMNum", 4294967296.0},
      {"sAppName", QString(21, 'a')},
      {"sAppName", QStringLiteral("一二三四五六七八九十甲")}, // 22 bytes in GBK
      {"sTitle", QString(101, 'x')},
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
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(c.member)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
  }
  const QString notJson = NewScratchSubdir("bad") + "/c.json";
  WriteFileBytes(notJson, "{ nope");
  EXPECT_NE(RunPackTool({"--base", BareLauncher(), "--config", notJson, "--out", notJson + ".out"})
                .exitCode,
            0);
  EXPECT_FALSE(QFile::exists(notJson + ".out"));
}

TEST(LauncherPack, InspectRefusesAFileWithoutConfiguration) {
  const ToolRun r = RunPackTool({"--inspect", BareLauncher()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains("no launcher configuration")) << r.err.toStdString();
}

TEST(LauncherPack, CompilesATextSkinAndListsItsTree) {
  const QString skin = NewScratchSubdir("skin") + "/skin.dfm";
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
  EXPECT_THROW(
      vexa::pack::PackLauncher("exe", record, QByteArray(vexa::kMaxSkinStreamSize + 1, 'x')),
      vexa::pack::PackError);
  EXPECT_NO_THROW(vexa::pack::PackLauncher("exe", record, QByteArray(1000, 'x')));
}
