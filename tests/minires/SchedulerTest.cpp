// The scheduler and its workers with real sockets: game clients on the local channel, downloads
// from a loopback HTTP server, bytes on disk, the micro-client log, a clock the test controls.
#include "ResourceServer.h"
#include "StandInClient.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include "common/Ansi.h"
#include "core/Globals.h"
#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniClientLog.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vexa {
namespace {

using test::WaitUntil;

// Byte i is seed + i % 7, so each 100-byte slice of a 300-byte pattern starts at a different phase
// and the parts can be told apart.
QByteArray Pattern(int size, char seed) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + i % 7);
  return bytes;
}

const QByteArray kReef = Pattern(300, 'a'); // parts [0,100) [100,200) [200,300)

// Reef's image table puts images 0 and 1 in part 0, image 2 in part 1 and image 3 in part 2; image
// 4 is in no part. Shoal is one 50-byte part.
const QByteArray kDescription = R"({
  "format": 1,
  "basePath": "res\\",
  "libraries": [
    {"name": "data\\Reef.zil", "size": 300, "parts": [[0, 100], [100, 200], [200, 300]],
     "images": [0, 0, 1, 2, -1]},
    {"name": "data\\Shoal.data", "size": 50, "parts": [[0, 50]], "images": [0]}
  ],
  "files": ["map\\cove.map", "map\\a.map", "map\\b.map", "map\\c.map", "map\\d.map",
            "map\\e.map", "snd\\x.wav", "snd\\x.ogg"]
})";

class SchedulerTest : public ::testing::Test {
protected:
  // The server holds the description, each Reef part as "data/Reef.zilN", and zlib copies of the
  // listed files under their slash paths with ".z" added.
  void SetUp() override {
    ResetSharedVariables();
    g_sGamePath = test::NewScratchSubdir("game") + '/';
    server.put("minires.json", kDescription);
    for (int part = 0; part < 3; ++part)
      server.put(QStringLiteral("data/Reef.zil%1").arg(part), kReef.mid(part * 100, 100));
    // Each map's content is its own name, so a file on disk can be checked against its request.
    for (const char *name : {"a", "b", "c", "d", "e", "cove"})
      server.put(QStringLiteral("res/map/%1.map.z").arg(name), test::ZCompress(name));
    server.put("res/snd/x.wav.z", test::ZCompress("wave"));
  }

  // With one normal and one urgent worker, a held request fills a pool. The short retry delay
  // makes failed attempts repeat quickly. An empty base means the loopback server.
  void Start(QString base = {}) {
    TChannelLimits limits;
    limits.firstPort = test::FreePortRun(1);
    TMiniResOptions options;
    options.normalWorkers = 1;
    options.urgentWorkers = 1;
    options.retryDelay = std::chrono::milliseconds(10);
    manager = std::make_unique<TDownLoaderManager>(limits, platform::platform().ports, options);
    // The manager reads time only from `tick`, so only Advance moves it.
    manager->TickCount = [this] { return tick.load(); };
    // Copied here, so a trace set after Start would not be seen.
    manager->HandOutTrace = handOutTrace;
    manager->OpenChannel();
    ASSERT_TRUE(manager->ChannelOpen());
    manager->StartScheduler(base.isEmpty() ? server.base() : base, g_sGamePath);
  }

  // Waits until the manager counts the new client, so a following Send cannot race the accept.
  std::unique_ptr<QTcpSocket> Connect() {
    auto socket = std::make_unique<QTcpSocket>();
    const int before = manager->ConnectedClientCount();
    socket->connectToHost(QHostAddress(QStringLiteral("127.0.0.128")), manager->ChannelPort());
    EXPECT_TRUE(WaitUntil([&] { return manager->ConnectedClientCount() > before; }));
    return socket;
  }

  static void Send(QTcpSocket &socket, quint8 kind, const QString &name, qint32 image = 0,
                   bool urgent = false) {
    TMiniResRequest request{};
    request.Kind = kind;
    request.Urgent = urgent ? 1 : 0;
    request.ImageIndex = image;
    SetRecordText(request.FileName, name);
    socket.write(RecordFrame(&request));
    socket.flush();
  }

  // Wake makes the manager look at the new time, and the 300 ms of events let it act before the
  // caller's next request.
  void Advance(std::uint32_t ms) {
    tick += ms;
    manager->Wake();
    test::RunEventsFor(300); // one pass at the new time before the next request
  }

  // Each line is converted from the ANSI code page, loses its last byte, and loses everything up
  // to the first "] ", leaving only the message text.
  static QStringList LogLines() {
    QFile file(MiniClientLogPath());
    if (!file.open(QIODevice::ReadOnly))
      return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n'))
      if (!line.isEmpty())
        lines << FromAnsi(line.chopped(1)).section("] ", 1);
    return lines;
  }

  // Polls for up to 10 s until the line has appeared at least `times` times.
  static bool Logged(const QString &line, int times = 1) {
    return WaitUntil([&] { return LogLines().count(line) >= times; }, 10000);
  }

  // The notices a client has received so far, as "ident name".
  static QStringList Notices(QTcpSocket &socket, QByteArray &buffer) {
    buffer += socket.readAll();
    QStringList notices;
    // Parsing works on a copy, so `buffer` keeps every byte received. Each call therefore returns
    // all notices since connecting, not just new ones, which is why callers wait for a total
    // count.
    QByteArray rest = buffer;
    // A frame whose end marker has not arrived stays unparsed until a later call.
    while (rest.contains(kFrameEnd)) {
      const TFrameCut cut = ExtractFrame(rest);
      rest.remove(0, cut.consumed);
      TMiniResNotice notice{};
      DecodeInto(cut.body, &notice, sizeof notice);
      notices << QStringLiteral("%1 %2").arg(notice.Ident).arg(RecordText(notice.FileName));
    }
    return notices;
  }

  bool Requested(const QStringList &paths) {
    // The whole ordered list must match exactly, so an extra or repeated fetch also fails.
    return WaitUntil([&] { return server.requested() == paths; }, 10000);
  }

  test::ResourceServer server;
  // 0xFFFFF000 is 2^32 − 4096. After Advance(5000) the tick is (4294963200 + 5000) mod 2^32 = 904.
  std::atomic<std::uint32_t> tick{0xFFFFF000u}; // five seconds before the tick count wraps
  std::function<void(std::chrono::nanoseconds)> handOutTrace; // set before Start
  std::unique_ptr<TDownLoaderManager> manager;
};

TEST_F(SchedulerTest, APartInDownloadIsAskedForAgainOnlyAfterTwentySecondsAcrossTheWrap) {
  Start();
  ASSERT_TRUE(Requested({"minires.json"}));
  // With answers held, the part 1 download stays in flight on the normal worker.
  server.hold();
  auto client = Connect();
  // Image 2 lies in part 1, so the path asked for ends in "zil1".
  Send(*client, mrImagePart, "data\\Reef.zil", 2);
  ASSERT_TRUE(Requested({"minires.json", "data/Reef.zil1"}));
  const std::uint32_t first = tick;

  Advance(5000); // the tick count has wrapped
  Send(*client, mrImagePart, "data\\Reef.zil", 2);
  EXPECT_TRUE(Logged("文件下载中请求放弃 : data\\Reef.zil , Part 1 "));
  // Now 20000 ms after `first`, and the request is still refused, so the wait must exceed 20 s.
  Advance(15000); // exactly 20 s: still dropped
  Send(*client, mrImagePart, "data\\Reef.zil", 2);
  EXPECT_TRUE(Logged("文件下载中请求放弃 : data\\Reef.zil , Part 1 ", 2));

  Advance(1000);
  Send(*client, mrImagePart, "data\\Reef.zil", 2, true); // urgent: the reserved worker fetches it
  EXPECT_TRUE(Requested({"minires.json", "data/Reef.zil1", "data/Reef.zil1"}));
  // The part's tick is set by the new fetch: (0xFFFFF000 + 21000) mod 2^32, which is 16904,
  // computed with the same unsigned wrap.
  EXPECT_EQ(manager->Package->FindImageFile("data\\Reef.zil")->GetPartTick(1), first + 21000);
}

TEST_F(SchedulerTest, UrgentJobsGoFirstAndOnlyThemTheReservedWorker) {
  Start();
  ASSERT_TRUE(Requested({"minires.json"}));
  server.hold();
  auto client = Connect();
  Send(*client, mrFile, "res\\map\\a.map");
  // Answers are held, so "a.map" keeps the only normal worker busy.
  ASSERT_TRUE(Requested({"minires.json", "res/map/a.map.z"}));
  // The normal worker is busy: normal jobs wait although the reserved one is idle.
  Send(*client, mrFile, "res\\map\\b.map");
  Send(*client, mrFile, "res\\map\\c.map");
  Send(*client, mrFile, "res\\map\\d.map");
  test::RunEventsFor(300);
  // Only the description and "a.map" have been asked for.
  EXPECT_EQ(server.requested().size(), 2);
  Send(*client, mrFile, "res\\map\\e.map", 0, true);
  // Urgent work skips the queue and goes to the idle reserved worker.
  EXPECT_TRUE(Requested({"minires.json", "res/map/a.map.z", "res/map/e.map.z"}));
  server.release();
  // After release the waiting normal jobs run in the order they were sent.
  EXPECT_TRUE(Requested({"minires.json", "res/map/a.map.z", "res/map/e.map.z", "res/map/b.map.z",
                         "res/map/c.map.z", "res/map/d.map.z"}));
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(g_sGamePath + "res/map/d.map"); }));
  // The ".z" download is decompressed and written without the suffix.
  EXPECT_EQ(test::ReadFileBytes(g_sGamePath + "res/map/e.map"), "e");
}

// The trace reports each request that reaches a worker, once, and none that the scheduler drops.
TEST_F(SchedulerTest, TheHandOutTraceTimesEachRequestAWorkerTakes) {
  std::mutex lock;
  std::vector<std::chrono::nanoseconds> latencies;
  handOutTrace = [&](std::chrono::nanoseconds latency) {
    std::lock_guard guard(lock);
    latencies.push_back(latency);
  };
  Start();
  ASSERT_TRUE(Requested({"minires.json"}));
  auto client = Connect();
  Send(*client, mrFile, "res\\map\\cove.map");
  // This name is not in the description, so it never reaches a worker and adds no latency.
  Send(*client, mrFile, "res\\map\\unlisted.map");
  Send(*client, mrFile, "res\\map\\a.map");
  ASSERT_TRUE(Requested({"minires.json", "res/map/cove.map.z", "res/map/a.map.z"}));
  // Gives trace callbacks from the workers time to land before counting.
  test::RunEventsFor(300);
  std::lock_guard guard(lock);
  ASSERT_EQ(latencies.size(), 2u);
  for (const auto latency : latencies) {
    EXPECT_GE(latency.count(), 0);
    EXPECT_LT(latency, std::chrono::seconds(10));
  }
}

TEST_F(SchedulerTest, ARecentFileIsRefusedForThirtyToFortySeconds) {
  Start();
  auto client = Connect();
  Send(*client, mrFile, "res\\map\\cove.map");
  ASSERT_TRUE(Requested({"minires.json", "res/map/cove.map.z"}));
  // 10 s after the fetch, the same file is refused with a log line.
  Advance(10000);
  Send(*client, mrFile, "res\\map\\cove.map");
  EXPECT_TRUE(Logged("文件正在下载中放弃本次下载 :res\\map\\cove.map"));
  // At 29 s it is still refused, and the line is logged a second time.
  Advance(19000); // 29 s: a prune keeps it
  Send(*client, mrFile, "res\\map\\cove.map");
  EXPECT_TRUE(Logged("文件正在下载中放弃本次下载 :res\\map\\cove.map", 2));
  // At 41 s it is fetched again.
  Advance(12000); // 41 s
  Send(*client, mrFile, "res\\map\\cove.map");
  EXPECT_TRUE(Requested({"minires.json", "res/map/cove.map.z", "res/map/cove.map.z"}));
  // Exactly two refusals, so the request at 41 s logged nothing.
  EXPECT_EQ(LogLines().count("文件正在下载中放弃本次下载 :res\\map\\cove.map"), 2);
}

// What each request leads to: a log line (or none) and a download (or none).
struct DropCase {
  // Used as the instantiated test's name.
  const char *name;
  quint8 kind;
  const char *file;
  qint32 image;
  // An empty string stands for "none", tested by its first character.
  const char *logLine; // "" for none
  const char *fetched; // "" for none
};

class RequestCaseTest : public SchedulerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(RequestCaseTest, LeadsToItsLogLineAndDownload) {
  const DropCase &c = GetParam();
  Start();
  ASSERT_TRUE(Requested({"minires.json"}));
  auto client = Connect();
  const int linesBefore = static_cast<int>(LogLines().size());
  Send(*client, c.kind, QString::fromUtf8(c.file), c.image);
  // The server is always asked for the description first, so one fetch makes a list of two.
  if (*c.fetched) {
    EXPECT_TRUE(Requested({"minires.json", c.fetched}));
  }
  if (*c.logLine) {
    EXPECT_TRUE(Logged(QString::fromUtf8(c.logLine)));
  }
  // After a further pass, the counts show that nothing beyond the expected fetch and line
  // happened.
  test::RunEventsFor(300);
  EXPECT_EQ(server.requested().size(), *c.fetched ? 2 : 1);
  EXPECT_EQ(LogLines().size(), linesBefore + (*c.logLine ? 1 : 0))
      << LogLines().join('\n').toStdString();
}

// Shoal is listed as ".data", so asking for it by a ".Zil" name is refused. Image 4 has no part
// and is dropped silently. Image 99 lies outside the table, so it falls to part 0, which is
// fetched and merged. A ".mp3" request fetches the listed ".wav".
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestCaseTest,
    ::testing::Values(DropCase{"Kind7", 7, "res\\map\\a.map", 0, "", ""},
                      DropCase{"UnlistedFile", mrFile, "res\\map\\zz.map", 0, "", ""},
                      DropCase{"UnknownLibrary", mrImagePart, "data\\Kelp.zil", 0,
                               "没有找到对应的微端版本信息放弃下载 :data\\Kelp.zil", ""},
                      DropCase{"ZilNameForDataLibrary", mrImagePart, "data\\Shoal.Zil", 0,
                               "请求文件格式不匹配放弃下载 :data\\Shoal.Zil", ""},
                      DropCase{"ImageWithoutPart", mrImagePart, "data\\Reef.zil", 4, "", ""},
                      DropCase{"ImageBeyondTableIsPartZero", mrImagePart, "data\\Reef.zil", 99,
                               "文件合并完成 : data\\Reef.zil , Part 0 ", "data/Reef.zil0"},
                      DropCase{"SoundTakesTheWavThatIsListed", mrSound, "res\\snd\\x.mp3", 0, "",
                               "res/snd/x.wav.z"},
                      DropCase{"SoundNotListed", mrSound, "res\\snd\\y.mp3", 0, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, AMergedPartIsReloadedByEveryClientAndHoldsBackTheNextMerge) {
  Start();
  ASSERT_TRUE(Requested({"minires.json"}));
  auto first = Connect();
  auto second = Connect();
  QByteArray firstBuffer, secondBuffer;
  // Image 0 lies in part 0, whose merge sends notice 10006 to both clients.
  Send(*first, mrImagePart, "data\\Reef.zil", 0);
  ASSERT_TRUE(WaitUntil([&] { return Notices(*second, secondBuffer).size() == 1; }));
  EXPECT_EQ(Notices(*first, firstBuffer), QStringList{"10006 data\\Reef.zil"});
  EXPECT_EQ(Notices(*second, secondBuffer), QStringList{"10006 data\\Reef.zil"});
  const QByteArray library = test::ReadFileBytes(g_sGamePath + "data/Reef.zil");
  // Only part 0 is written; the rest of the 300-byte file is zeros.
  EXPECT_EQ(library, kReef.left(100) + QByteArray(200, '\0'));

  // The next part arrives but waits while the library's entry lives.
  Send(*first, mrImagePart, "data\\Reef.zil", 2);
  // Image 2's part 1 is downloaded but waits in PsMerge while the library's entry from the first
  // merge lives.
  ASSERT_TRUE(WaitUntil([&] {
    return manager->Package->FindImageFile("data\\Reef.zil")->GetPartState(1) == PsMerge;
  }));
  Send(*first, mrImagePart, "data\\Reef.zil", 2);
  EXPECT_TRUE(Logged("文件等待合并中请求放弃 : data\\Reef.zil , Part 1 "));
  EXPECT_EQ(test::ReadFileBytes(g_sGamePath + "data/Reef.zil"), library);

  // The reported name matches whatever its case, and one client's report alone does not unlock the
  // entry.
  Send(*first, mrRefreshed, "DATA\\reef.zil");
  EXPECT_TRUE(Logged("客户端: 1 更新文件成功 : DATA\\reef.zil ,ServerFlag : 3"));
  EXPECT_EQ(LogLines().count("文件:data\\Reef.zil 所有客户端刷新完毕 进行解锁。"), 0);
  Send(*second, mrRefreshed, "data\\Reef.zil");
  EXPECT_TRUE(Logged("文件:data\\Reef.zil 所有客户端刷新完毕 进行解锁。"));

  // Released: part 1 is merged now; the second client never reports it.
  ASSERT_TRUE(WaitUntil([&] { return Notices(*second, secondBuffer).size() == 2; }));
  EXPECT_EQ(test::ReadFileBytes(g_sGamePath + "data/Reef.zil"),
            kReef.left(200) + QByteArray(100, '\0'));
  Send(*first, mrRefreshed, "data\\Reef.zil");
  EXPECT_TRUE(Logged("客户端: 1 更新文件成功 : data\\Reef.zil ,ServerFlag : 3", 1));
  // The second client never reports this merge, so the entry is unlocked by timeout: not at 9 s,
  // but by 11 s.
  Advance(9000);
  EXPECT_EQ(LogLines().count("文件:data\\Reef.zil 客户端刷新超时强制进行解锁。"), 0);
  Advance(2000);
  EXPECT_TRUE(Logged("文件:data\\Reef.zil 客户端刷新超时强制进行解锁。"));

  // A merged part asked for again makes the clients reload the library.
  Send(*first, mrImagePart, "data\\Reef.zil", 1);
  EXPECT_TRUE(Logged("文件已整合,通知刷新并放弃请求 : data\\Reef.zil , Part 0 "));
  EXPECT_TRUE(WaitUntil([&] { return Notices(*second, secondBuffer).size() == 3; }));
}

TEST_F(SchedulerTest, APartTheServerLacksIsGivenUpAfterItsAttempts) {
  Start();
  ASSERT_TRUE(Requested({"minires.json"}));
  // The server serves 9 bytes where the part is 50 long.
  server.put("data/Shoal.data0", "too short");
  auto client = Connect();
  Send(*client, mrImagePart, "data\\Shoal.data", 0);
  // Three attempts, spaced by the short retry delay, are made before the part is given up.
  ASSERT_TRUE(WaitUntil([&] { return server.requested().count("data/Shoal.data0") == 3; }, 10000));
  ASSERT_TRUE(WaitUntil([&] {
    return manager->Package->FindImageFile("data\\Shoal.data")->GetPartState(0) == psError;
  }));
  EXPECT_FALSE(QFile::exists(g_sGamePath + "data/Shoal.data"));
  const int before = static_cast<int>(LogLines().size());
  Send(*client, mrImagePart, "data\\Shoal.data", 0); // psError: dropped without a line
  test::RunEventsFor(300);
  EXPECT_EQ(LogLines().size(), before);
}

TEST_F(SchedulerTest, TheKeptDescriptionServesWhenTheAddressFailsAndClosingLogsTheTimes) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(g_sGamePath + "minires.json"); }));
  EXPECT_EQ(test::ReadFileBytes(g_sGamePath + "minires.json"), kDescription);
  // Destroying the manager writes the two closing timing lines.
  manager.reset();
  QStringList lines = LogLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].startsWith("=====微端下载器工作结束===== OneLoopMaxTime:"));
  EXPECT_TRUE(lines.last().startsWith("m_MaxProcessMsgTime:"));

  // Port 1 gets no answer, so only the copy of the description kept under the game path makes Reef
  // known and Kelp unknown; Reef's download then fails and its part ends in psError.
  Start(QStringLiteral("http://127.0.0.1:1/res/"));
  auto client = Connect();
  Send(*client, mrImagePart, "data\\Kelp.zil", 0);
  Send(*client, mrImagePart, "data\\Reef.zil", 0);
  EXPECT_TRUE(Logged("没有找到对应的微端版本信息放弃下载 :data\\Kelp.zil"));
  EXPECT_TRUE(WaitUntil([&] {
    return manager->Package->FindImageFile("data\\Reef.zil")->GetPartState(0) == psError;
  }));
}

} // namespace
} // namespace vexa
