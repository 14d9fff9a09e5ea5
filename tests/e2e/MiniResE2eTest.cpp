// The resource service end to end: the operator's tool builds the resource tree, demo-operator
// serves it, and the stand-in game client installed as Game.exe asks the launcher's service for
// a part of a library it lacks, reloads the library on the refresh notice and reports it, which
// releases the library.
#include "StandInClient.h"
#include "support/DemoOperatorProcess.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include "common/Ansi.h"
#include "core/Globals.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniClientLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace vexa {
namespace {

void Write(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray RandomBytes(int size) {
  QByteArray bytes(size, '\0');
  QRandomGenerator generator(77);
  for (char &byte : bytes)
    byte = static_cast<char>(generator.bounded(256));
  return bytes;
}

QString Md5(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool LogHas(const QString &text) {
  QFile file(MiniClientLogPath());
  return file.open(QIODevice::ReadOnly) && FromAnsi(file.readAll()).contains(text);
}

TEST(MiniResE2eTest, TheStandInGetsAMissingPartReloadsItsLibraryAndReleasesIt) {
  ResetSharedVariables();
  g_sGamePath = test::NewScratchSubdir("game") + '/';
  const QString source = test::NewScratchSubdir("operator-resources");
  const QString site = test::NewScratchSubdir("site");
  const QByteArray tide = RandomBytes(2000);
  Write(source + "/data/Tide.zil", tide);
  Write(source + "/data/Tide.zil.images", "0\n500\n1000\n1500\n");
  Write(source + "/res/map/cove.map", "a small cove map");

  QProcess pack;
  // A part size of 1000 splits the 2000-byte library into two parts: the tool's summary line below
  // reports 2 parts, and the part file "Tide.zil1" holds the bytes from offset 1000 on.
  pack.start(test::BuiltProgram("tools/minires-pack/minires-pack"),
             {"--part-size", "1000", "--base-path", "res\\", source, site});
  ASSERT_TRUE(pack.waitForFinished(30000));
  ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
  EXPECT_EQ(pack.readAllStandardOutput(), "1 libraries in 2 parts, 1 files\n");
  EXPECT_EQ(test::ReadFileBytes(site + "/data/Tide.zil1"), tide.mid(1000));

  test::DemoOperatorProcess operatorSite(site);
  ASSERT_TRUE(operatorSite.started()) << operatorSite.errors().toStdString();
  TChannelLimits limits;
  limits.firstPort = test::FreePortRun(1);
  TDownLoaderManager service(limits);
  service.OpenChannel();
  ASSERT_TRUE(service.ChannelOpen());
  service.StartScheduler(operatorSite.url("/"), g_sGamePath);

  ASSERT_TRUE(
      QFile::copy(test::BuiltProgram("tools/game-standin/game-standin"), g_sGamePath + "Game.exe"));
  QProcess game;
  game.setWorkingDirectory(g_sGamePath);
  game.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  game.start(g_sGamePath + "Game.exe",
             {"--lifetime", "60000", "--refresh", "--send", "0,1,3,data\\Tide.zil", "--send",
              "1,0,0,res\\map\\cove.map", test::StartRecordArgument(service.ChannelPort())});
  QList<QJsonObject> lines;
  // Each poll reads only the complete lines available and adds them to lines, which keeps
  // everything read so far. The loop below can then look again for the reload report after the
  // wait has ended.
  const auto reloadedLibrary = [&] {
    while (game.canReadLine())
      lines << QJsonDocument::fromJson(game.readLine()).object();
    for (const QJsonObject &line : lines)
      if (line["reloaded"].toObject()["fileName"] == "data\\Tide.zil")
        return true;
    return false;
  };
  ASSERT_TRUE(test::WaitUntil(reloadedLibrary, 30000));

  // The game folder had no Tide.zil before, so only the fetched second part lands, at offset 1000.
  // The first 1000 bytes read back as zeros, and the reported md5 must match exactly that.
  const QByteArray expected = QByteArray(1000, '\0') + tide.mid(1000);
  for (const QJsonObject &line : lines) {
    if (line["reloaded"].toObject()["fileName"] == "data\\Tide.zil") {
      EXPECT_EQ(line["reloaded"].toObject()["md5"].toString(), Md5(expected));
    }
  }
  EXPECT_EQ(test::ReadFileBytes(g_sGamePath + "data/Tide.zil"), expected);
  // The unlock line in the client log may come after the reload report, so it is waited for rather
  // than checked once.
  EXPECT_TRUE(test::WaitUntil(
      [] { return LogHas(QStringLiteral("文件:data\\Tide.zil 所有客户端刷新完毕 进行解锁。")); }));
  EXPECT_TRUE(LogHas(QStringLiteral("客户端: 1 更新文件成功 : data\\Tide.zil ,ServerFlag : 1")));
  // The plain file is fetched on its own schedule, so its arrival is also waited for.
  EXPECT_TRUE(test::WaitUntil([] { return QFile::exists(g_sGamePath + "res/map/cove.map"); }));
  EXPECT_EQ(test::ReadFileBytes(g_sGamePath + "res/map/cove.map"), "a small cove map");
  game.kill();
  game.waitForFinished(5000);
}

} // namespace
} // namespace vexa
