// The start record's layout as the game client reads it: the real game-standin deciphers the
// enciphered argument and reports each field at its offset, and any other non-zero byte.
#include "StandInClient.h"

#include "launch/StartRecord.h"

#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

namespace vexa {
namespace {

QJsonObject DecodedByStandIn(const TStartRecordInput &input) {
  const QByteArray record = BuildStartRecord(input);
  EXPECT_EQ(record.size(), 764);
  test::GameStandIn standIn({EncodeStartRecord(record)}, 0);
  const QJsonObject report = standIn.report();
  EXPECT_FALSE(report.contains("recordError")) << report["recordError"].toString().toStdString();
  return report["record"].toObject();
}

// Only the texts and the two ports are set here, so every other expected value is the builder's
// default: vSync and accel3D on, 1024 by 768, and autoClientType on.
TEST(StartRecordTest, DefaultSettingsLandAtTheirOffsetsAndNothingElseIsSet) {
  TStartRecordInput input;
  input.serverName = QStringLiteral("Lanternmoor");
  input.serverAddress = QStringLiteral("10.20.30.40");
  input.serverKey = "k3y";
  input.resFolder = QStringLiteral("VexaResource\\");
  input.serverPort = 7000;
  input.channelPort = 10001;
  const QJsonObject record = DecodedByStandIn(input);
  EXPECT_EQ(record["serverName"].toString(), "Lanternmoor");
  EXPECT_EQ(record["serverAddress"].toString(), "10.20.30.40");
  EXPECT_EQ(record["serverKey"].toString(), "k3y");
  // marker196 and byte375 do not come from the input: byte375 is 9 in both tests although every
  // setting differs between them.
  EXPECT_EQ(record["marker196"].toString(), "0142");
  EXPECT_EQ(record["resFolder"].toString(), "VexaResource\\");
  EXPECT_EQ(record["serverPort"].toInt(), 7000);
  EXPECT_EQ(record["fullScreen"].toInt(), 0);
  EXPECT_EQ(record["vSync"].toInt(), 1);
  EXPECT_EQ(record["accel3D"].toInt(), 1);
  EXPECT_EQ(record["enabledMini"].toInt(), 0);
  EXPECT_EQ(record["screenWidth"].toInt(), 1024);
  EXPECT_EQ(record["screenHeight"].toInt(), 768);
  EXPECT_EQ(record["nonClassicUI"].toInt(), 0);
  EXPECT_EQ(record["channelPort"].toInteger(), 10001);
  EXPECT_EQ(record["clientType"].toInt(), 0);
  EXPECT_EQ(record["autoClientType"].toInt(), 1);
  EXPECT_EQ(record["byte375"].toInt(), 9);
  EXPECT_EQ(record["byte376"].toInt(), 0);
  EXPECT_EQ(record["assistantKind"].toInt(), 0);
  // An empty hex text at 634 and an empty stray list show that no byte outside the named fields is
  // non-zero.
  EXPECT_EQ(record["text634Hex"].toString(), "");
  EXPECT_EQ(record["strayBytes"].toArray(), QJsonArray());
}

// The capacities follow from the inputs and expectations: address 40 to 30 bytes, key 130 to 100,
// folder 60 to 50, and name 30.
TEST(StartRecordTest, LongTextsAreCutAtTheirCapacityEvenInsideACharacter) {
  TStartRecordInput input;
  // "a" and twenty double-byte characters: the cut at 30 bytes splits the fifteenth.
  input.serverName = QStringLiteral("a") + QString(20, QChar(0x6728));
  input.serverAddress = QString(40, u'9');
  // Key bytes 1 to 130 are not printable, so the cut is checked through hex against the first 100
  // of them.
  QByteArray key;
  for (int i = 1; i <= 130; ++i)
    key += static_cast<char>(i);
  input.serverKey = key;
  input.resFolder = QString(60, u'r');
  input.serverPort = -1;
  input.fullScreen = true;
  input.vSync = false;
  input.accel3D = false;
  input.enabledMini = true;
  input.screenWidth = 2560;
  input.screenHeight = 1440;
  input.nonClassicUI = true;
  input.channelPort = 65535;
  input.clientType = 200;
  input.autoClientType = false;
  input.assistantKind = 7;
  const QJsonObject record = DecodedByStandIn(input);
  // The expected hex is "61" for the 'a', then fourteen whole two-byte characters, then the lone
  // first byte of the fifteenth: 1 + 28 + 1 = 30 bytes.
  EXPECT_EQ(record["serverNameHex"].toString(), "61" + QString("c4be").repeated(14) + "c4");
  EXPECT_EQ(record["serverAddress"].toString(), QString(30, u'9'));
  EXPECT_EQ(record["serverKeyHex"].toString(), QString::fromLatin1(key.left(100).toHex()));
  EXPECT_EQ(record["resFolder"].toString(), QString(50, u'r'));
  EXPECT_EQ(record["serverPort"].toInt(), -1);
  EXPECT_EQ(record["fullScreen"].toInt(), 1);
  EXPECT_EQ(record["vSync"].toInt(), 0);
  EXPECT_EQ(record["accel3D"].toInt(), 0);
  EXPECT_EQ(record["enabledMini"].toInt(), 1);
  EXPECT_EQ(record["screenWidth"].toInt(), 2560);
  EXPECT_EQ(record["screenHeight"].toInt(), 1440);
  EXPECT_EQ(record["nonClassicUI"].toInt(), 1);
  EXPECT_EQ(record["channelPort"].toInteger(), 65535);
  EXPECT_EQ(record["clientType"].toInt(), 200);
  EXPECT_EQ(record["autoClientType"].toInt(), 0);
  EXPECT_EQ(record["assistantKind"].toInt(), 7);
  EXPECT_EQ(record["byte375"].toInt(), 9);
  EXPECT_EQ(record["strayBytes"].toArray(), QJsonArray());
}

// Two encodings of the same record differ, so each call brings in something fresh. The decoded
// text is 8 bytes longer than the record, which leaves 8 leading bytes ahead of 764 enciphered
// ones.
TEST(StartRecordTest, EveryStartIsEncipheredAfreshWithAClearIv) {
  const QByteArray record = BuildStartRecord({});
  const QString first = EncodeStartRecord(record);
  EXPECT_NE(first, EncodeStartRecord(record));
  const QByteArray raw = QByteArray::fromBase64(first.toLatin1());
  EXPECT_EQ(raw.size(), 8 + 764);
}

} // namespace
} // namespace vexa
