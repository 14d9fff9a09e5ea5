// The local game-client channel with real sockets: client bits, framing, bounds, ports.
#include "StandInClient.h"
#include "support/TestEnvironment.h"

#include "common/Ansi.h"
#include "core/Globals.h"
#include "login/AlphabetCodec.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniClientLog.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace vexa {
namespace {

using test::WaitUntil;

// A request record written byte by byte at the offsets the game client uses.
QByteArray RequestBytes(quint8 kind, quint8 urgent, const QByteArray &name, qint32 imageIndex) {
  // 213 zero bytes: kind at 0, urgent at 1, name length at 2, the name from 3, the image index
  // little-endian at 203 to 206, and the sender byte at 209.
  QByteArray record(213, '\0');
  record[0] = static_cast<char>(kind);
  record[1] = static_cast<char>(urgent);
  record[2] = static_cast<char>(name.size());
  record.replace(3, name.size(), name);
  for (int i = 0; i < 4; ++i)
    record[203 + i] = static_cast<char>((imageIndex >> (8 * i)) & 0xff);
  record[209] = '\x7f'; // a sender the launcher must overwrite
  return record;
}

// A frame is the Encode64 text of the record between '#' and '!'.
QByteArray Frame(const QByteArray &record) {
  return '#' + Encode64(record) + '!';
}

QByteArray RequestFrame(const QByteArray &name) {
  return Frame(RequestBytes(1, 0, name, 0));
}

class ChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts from reset shared variables and gets its own game directory, which is where
    // the log file goes.
    ResetSharedVariables();
    g_sGamePath = test::NewScratchSubdir("game") + '/';
  }

  std::unique_ptr<TDownLoaderManager> OpenManager(TChannelLimits limits = {}) {
    // Three consecutive free ports, so the channel's range is exactly first to first + 2.
    const quint16 first = test::FreePortRun(3);
    limits.firstPort = first;
    limits.lastPort = static_cast<quint16>(first + 2);
    auto manager = std::make_unique<TDownLoaderManager>(limits);
    manager->OpenChannel();
    return manager;
  }

  std::unique_ptr<QTcpSocket> Connect(TDownLoaderManager &manager) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.128")), manager.ChannelPort());
    // Counts the clients first, so the wait ends only once the manager has also taken this
    // connection.
    const int before = manager.ConnectedClientCount();
    EXPECT_TRUE(WaitUntil([&] {
      return socket->state() == QAbstractSocket::ConnectedState &&
             manager.ConnectedClientCount() > before;
    }));
    return socket;
  }

  static std::vector<QString> QueuedNames(TDownLoaderManager &manager) {
    manager.MessageList.Flush();
    std::vector<QString> names;
    for (const auto &request : manager.MessageList.Main())
      names.push_back(RecordText(request->FileName));
    return names;
  }

  static QStringList LogLines() {
    QFile file(g_sGamePath + "MiniClientLog.txt");
    // A missing log reads as no lines.
    if (!file.open(QIODevice::ReadOnly))
      return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n'))
      if (!line.isEmpty())
        lines << FromAnsi(line);
    return lines;
  }

  static bool LogEndsWith(const QString &text) {
    const QStringList lines = LogLines();
    // Each log line ends in '\r' before the '\n' it was split on, so the text is matched together
    // with it.
    return !lines.isEmpty() && lines.last().endsWith(text + '\r');
  }
};

TEST_F(ChannelTest, StandInsGetTheLowestFreeBitAndTheLogNamesIt) {
  auto manager = OpenManager();
  ASSERT_TRUE(manager->ChannelOpen());
  const QString record = test::StartRecordArgument(manager->ChannelPort());
  auto first = std::make_unique<test::GameStandIn>(QStringList{record});
  ASSERT_TRUE(first->channelConnected());
  ASSERT_TRUE(WaitUntil([&] { return manager->ConnectedClientCount() == 1; }));
  test::GameStandIn second({record});
  ASSERT_TRUE(second.channelConnected());
  ASSERT_TRUE(WaitUntil([&] { return manager->ConnectedClientCount() == 2; }));
  EXPECT_EQ(manager->ServerFlag, 3u);

  first.reset();
  ASSERT_TRUE(WaitUntil([&] { return manager->ConnectedClientCount() == 1; }));
  EXPECT_EQ(manager->ServerFlag, 2u);
  test::GameStandIn third({record});
  ASSERT_TRUE(third.channelConnected());
  ASSERT_TRUE(WaitUntil([&] { return manager->ConnectedClientCount() == 2; }));
  EXPECT_EQ(manager->ServerFlag, 3u);

  const QStringList lines = LogLines();
  // One log line per connection, ending in the bit number it got: 1, 2, then 1 again.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith("] 通讯建立:1\r")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith("] 通讯建立:2\r"));
  EXPECT_TRUE(lines[2].endsWith("] 通讯建立:1\r"));
  EXPECT_TRUE(lines[0].startsWith('['));
}

TEST_F(ChannelTest, TheThirtyThirdClientGetsNoBitButIsServed) {
  auto manager = OpenManager();
  // After 32 connections every bit is taken. The 33rd is logged with bit 0, yet its request is
  // still queued.
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 33; ++i)
    clients.push_back(Connect(*manager));
  EXPECT_EQ(manager->ServerFlag, 0xffffffffu);
  EXPECT_TRUE(LogEndsWith("通讯建立:0"));
  clients.back()->write(RequestFrame("late.txt"));
  ASSERT_TRUE(WaitUntil([&] { return QueuedNames(*manager).size() == 1; }));
}

TEST_F(ChannelTest, StandInRequestArrivesWithItsFieldsAndTheConnectionAsSender) {
  auto manager = OpenManager();
  test::GameStandIn standIn({"--send", "0,1,4711,data/Hollow.zil", "--send", "2,0,0,chime.wav",
                             test::StartRecordArgument(manager->ChannelPort())});
  ASSERT_TRUE(standIn.channelConnected());
  ASSERT_TRUE(WaitUntil([&] { return QueuedNames(*manager).size() == 2; }));
  const auto &queued = manager->MessageList.Main();
  EXPECT_EQ(queued[0]->Kind, mrImagePart);
  EXPECT_EQ(queued[0]->Urgent, 1);
  EXPECT_EQ(std::int32_t{queued[0]->ImageIndex}, 4711); // a copy: the record is packed
  EXPECT_EQ(RecordText(queued[0]->FileName), "data/Hollow.zil");
  EXPECT_EQ(queued[1]->Kind, mrSound);
  EXPECT_EQ(RecordText(queued[1]->FileName), "chime.wav");
  // Both requests carry the same sender, which the next check ties to the one session's Id.
  EXPECT_EQ(std::uint32_t{queued[0]->Sender}, std::uint32_t{queued[1]->Sender});
  const auto sessions = manager->Sessions.LockList();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(std::uint32_t{queued[0]->Sender}, sessions->front()->Id);
}

// Each case writes its chunks one read apart and expects these names queued at the end.
struct FramingCase {
  const char *name;
  std::vector<QByteArray> writes;
  std::vector<QString> queued;
};

// Names each parameter by its case name in gtest output.
void PrintTo(const FramingCase &c, std::ostream *out) {
  *out << c.name;
}

class FramingTest : public ChannelTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, QueuesWholeRecordsOnly) {
  auto manager = OpenManager();
  auto client = Connect(*manager);
  for (const QByteArray &chunk : GetParam().writes) {
    client->write(chunk);
    client->flush();
    // Lets each chunk arrive as its own read before the next one is written.
    test::RunEventsFor(150);
  }
  EXPECT_EQ(QueuedNames(*manager), GetParam().queued);
}

const QByteArray kA = RequestFrame("alpha.txt");
const QByteArray kB = RequestFrame("beta.txt");
const QByteArray kC = RequestFrame("gamma.txt");
// Cut to 283 Encode64 characters, a body shorter than a whole record.
const QByteArray kShort = '#' + Encode64(RequestBytes(1, 0, "short", 0)).left(283) + '!';
// An extra '<' before '!' makes the body longer than a record.
const QByteArray kLong = '#' + Encode64(RequestBytes(1, 0, "long", 0)) + "<!";
// A digit between '#' and the record, in the place a sequence digit would take.
const QByteArray kWithDigit = "#1" + Encode64(RequestBytes(1, 0, "digit", 0)) + '!';

// The expected lists show two things. A short body holds back the rest of its read until more data
// comes. A digit after '#' loses that frame, and here also the frame after it in the same read.
INSTANTIATE_TEST_SUITE_P(
    Channel, FramingTest,
    ::testing::Values(
        FramingCase{"TwoFramesInOneRead", {kA + kB}, {"alpha.txt", "beta.txt"}},
        FramingCase{"FrameSplitOverTwoReads", {kA.left(100), kA.mid(100)}, {"alpha.txt"}},
        FramingCase{"StrayCharactersBeforeAFrame", {"xyz" + kA}, {"alpha.txt"}},
        FramingCase{
            "ShortBodyStopsTheReadTheRestWaits", {kShort + kA, kB}, {"alpha.txt", "beta.txt"}},
        FramingCase{"LongBodyIsDropped", {kLong, kA}, {"alpha.txt"}},
        FramingCase{"SequenceDigitIsDropped", {kWithDigit + kC}, {}},
        FramingCase{"EmptyFrameAndLoneMarkers", {"!!#!", kA}, {"alpha.txt"}},
        FramingCase{"UnfinishedFrameWaitsForItsEnd",
                    {kA + kB.left(10), kB.mid(10)},
                    {"alpha.txt", "beta.txt"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A read that carries a thousand frames and the start of the next: every frame is cut in order,
// and the unfinished one waits for its end.
TEST_F(ChannelTest, ManyFramesInOneReadAreAllCut) {
  // Calls Receive directly on a bare session, with no sockets. The input is 1000 frames, a '~'
  // before every seventh, then the first 50 bytes of one more frame.
  TDownLoaderManager manager;
  TClientSession session;
  QByteArray read;
  std::vector<QString> expected;
  for (int i = 0; i < 1000; ++i) {
    const QByteArray name = "part-" + QByteArray::number(i) + ".txt";
    read += (i % 7 == 0 ? "~" : "") + RequestFrame(name); // strays between some frames
    expected.push_back(QString::fromLatin1(name));
  }
  const QByteArray last = RequestFrame("last.txt");
  ASSERT_TRUE(manager.Receive(session, read + last.left(50)));
  EXPECT_EQ(QueuedNames(manager), expected);
  // The unfinished frame stays in the session buffer, byte for byte.
  EXPECT_EQ(session.Buffer, last.left(50));

  ASSERT_TRUE(manager.Receive(session, last.mid(50)));
  expected.push_back(QStringLiteral("last.txt"));
  EXPECT_EQ(QueuedNames(manager), expected);
  // Completing that frame empties the buffer.
  EXPECT_TRUE(session.Buffer.isEmpty());
}

TEST_F(ChannelTest, BroadcastReachesEveryStandInWithTheNameCutAt200Bytes) {
  auto manager = OpenManager();
  const QString record = test::StartRecordArgument(manager->ChannelPort());
  test::GameStandIn one({"--notices", record});
  test::GameStandIn two({"--notices", record});
  ASSERT_TRUE(one.channelConnected());
  ASSERT_TRUE(two.channelConnected());
  ASSERT_TRUE(WaitUntil([&] { return manager->ConnectedClientCount() == 2; }));

  const QString longName = QString(125, QChar(0x6728)); // 250 bytes in GBK
  manager->Broadcast(10006, longName);
  manager->ForwardMonitorCode(10017);
  ASSERT_TRUE(one.waitForNotices(2));
  ASSERT_TRUE(two.waitForNotices(2));
  for (const auto *standIn : {&one, &two}) {
    const auto notices = standIn->notices();
    EXPECT_EQ(notices[0]["ident"].toInt(), 10006);
    // The 200-byte cut of the 250-byte name keeps 100 two-byte characters.
    EXPECT_EQ(notices[0]["fileName"].toString(), longName.left(100));
    EXPECT_EQ(notices[1]["ident"].toInt(), 10017);
    // A forwarded monitor code arrives with an empty name.
    EXPECT_EQ(notices[1]["fileName"].toString(), "");
  }
}

TEST_F(ChannelTest, NothingBeforeTheChannelOpens) {
  TDownLoaderManager manager;
  EXPECT_FALSE(manager.ChannelOpen());
  EXPECT_EQ(manager.ConnectedClientCount(), 0);
  // Broadcasting and forwarding before OpenChannel do nothing, not even create the log file.
  manager.Broadcast(10006, "x");
  manager.ForwardMonitorCode(10016);
  EXPECT_FALSE(QFile::exists(g_sGamePath + "MiniClientLog.txt"));
}

TEST_F(ChannelTest, OverlongUnframedDataClosesThatConnectionOnly) {
  TChannelLimits limits;
  limits.connectionBytes = 4096;
  auto manager = OpenManager(limits);
  auto flooder = Connect(*manager);
  auto good = Connect(*manager);
  // 64 KiB after '#' with no end goes past the 4096-byte bound for one connection.
  flooder->write('#' + QByteArray(64 * 1024, 'A'));
  ASSERT_TRUE(WaitUntil([&] { return flooder->state() == QAbstractSocket::UnconnectedState; }));
  // Only the flooder is closed, and the other client still gets its request queued.
  EXPECT_EQ(manager->ConnectedClientCount(), 1);
  good->write(kA);
  EXPECT_TRUE(WaitUntil([&] { return QueuedNames(*manager).size() == 1; }));
}

TEST_F(ChannelTest, AllConnectionsTogetherCannotExceedTheTotalBound) {
  TChannelLimits limits;
  limits.connectionBytes = 4096;
  limits.totalBytes = 10000;
  auto manager = OpenManager(limits);
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connect(*manager));
    // Each client holds 4000 unframed bytes. Two make 8000, within the 10000 total, while a third
    // would make 12000, so only the third is closed.
    clients.back()->write('#' + QByteArray(3999, 'B'));
    test::RunEventsFor(150);
  }
  EXPECT_EQ(clients[0]->state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(clients[1]->state(), QAbstractSocket::ConnectedState);
  EXPECT_TRUE(WaitUntil([&] { return clients[2]->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(manager->ConnectedClientCount(), 2);
}

TEST_F(ChannelTest, ConnectionsAndQueuedRequestsAreBounded) {
  TChannelLimits limits;
  limits.connections = 2;
  limits.queuedRequests = 3;
  auto manager = OpenManager(limits);
  auto one = Connect(*manager);
  auto two = Connect(*manager);
  QTcpSocket third;
  third.connectToHost(QHostAddress(QStringLiteral("127.0.0.128")), manager->ChannelPort());
  // With the limit of 2 reached, a third connection is closed at once.
  EXPECT_TRUE(WaitUntil([&] { return third.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(manager->ConnectedClientCount(), 2);

  // Five frames but room for only three: the first three are kept, in order.
  one->write(kA + kB + kC + kA + kB);
  test::RunEventsFor(200);
  EXPECT_EQ(QueuedNames(*manager), (std::vector<QString>{"alpha.txt", "beta.txt", "gamma.txt"}));
}

TEST_F(ChannelTest, ListensOnTheFirstPortNothingBindsAndFailsWhenAllAreTaken) {
  const quint16 first = test::FreePortRun(3);
  QTcpServer taken; // on another loopback address: the probe binds every address
  ASSERT_TRUE(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), first));
  TChannelLimits limits;
  limits.firstPort = first;
  limits.lastPort = static_cast<quint16>(first + 2);
  TDownLoaderManager manager(limits);
  EXPECT_TRUE(manager.IsPortInUse(first));
  EXPECT_FALSE(manager.IsPortInUse(static_cast<quint16>(first + 1)));
  manager.OpenChannel();
  ASSERT_TRUE(manager.ChannelOpen());
  // The channel skips the taken port and opens on the next one.
  EXPECT_EQ(manager.ChannelPort(), first + 1);

  // first is taken elsewhere, first + 1 by the open channel, first + 2 by this listener.
  QTcpServer third;
  ASSERT_TRUE(third.listen(QHostAddress::AnyIPv4, static_cast<quint16>(first + 2)));
  TDownLoaderManager crowded(limits);
  // With all three ports taken, FindFreePort gives 0 and the channel stays closed.
  EXPECT_EQ(crowded.FindFreePort(), 0);
  crowded.OpenChannel();
  EXPECT_FALSE(crowded.ChannelOpen());
  EXPECT_EQ(crowded.ConnectedClientCount(), 0);
}

TEST_F(ChannelTest, MiniClientLogWritesAnsiLinesAndSkipsHighLevels) {
  // Level 4 is skipped while levels 1 and 3 are written. The first line is checked as its bytes in
  // the ANSI code page.
  MiniClientLog(QStringLiteral("文件下载中"), 1);
  MiniClientLog(QStringLiteral("hidden"), 4);
  MiniClientLog(QStringLiteral("second"), 3);
  const QByteArray bytes = test::ReadFileBytes(g_sGamePath + "MiniClientLog.txt");
  const QList<QByteArray> lines = bytes.split('\n');
  ASSERT_EQ(lines.size(), 3); // two lines and what follows the last line end
  EXPECT_TRUE(lines[0].endsWith("] \xCE\xC4\xBC\xFE\xCF\xC2\xD4\xD8\xD6\xD0\r"));
  EXPECT_TRUE(lines[1].endsWith("] second\r"));
  EXPECT_FALSE(bytes.contains("hidden"));
}

TEST_F(ChannelTest, MiniClientLogRefusesALinkAndReportsAnUnwritableFile) {
  const QString target = test::NewScratchSubdir("elsewhere") + "/target.txt";
  // The log path is a symbolic link to a file elsewhere: logging throws and the target is never
  // created.
  ASSERT_TRUE(QFile::link(target, g_sGamePath + "MiniClientLog.txt"));
  EXPECT_THROW(MiniClientLog("x", 1), MiniClientLogError);
  EXPECT_FALSE(QFile::exists(target));
  // A game path that does not exist leaves the file unwritable, which also throws.
  g_sGamePath = "/nonexistent-vexa-dir/";
  EXPECT_THROW(MiniClientLog("x", 1), MiniClientLogError);
}

} // namespace
} // namespace vexa
