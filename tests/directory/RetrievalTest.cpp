// Directory retrieval against the real demo-operator on loopback.
#include "directory/Retrieval.h"
#include "DemoOperatorProcess.h"
#include "common/Ansi.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/DirectoryError.h"
#include "directory/ServerInfo.h"
#include "support/StatusTexts.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vexa {
namespace {

using namespace test;
using Status = std::pair<int, QString>;

// Collects the trace lines written, from any thread, while it lives.
class TraceLines {
public:
  TraceLines() {
    instance_ = this;
    // Named before the filter goes in: the filter runs under Qt's category lock, where
    // creating the category would deadlock.
    traceName_ = lcTrace().categoryName();
    previousFilter_ = QLoggingCategory::installFilter(&TraceLines::enableTrace);
    previousHandler_ = qInstallMessageHandler(&TraceLines::receive);
  }
  ~TraceLines() {
    qInstallMessageHandler(previousHandler_);
    QLoggingCategory::installFilter(previousFilter_);
    instance_ = nullptr;
  }
  TraceLines(const TraceLines &) = delete;
  TraceLines &operator=(const TraceLines &) = delete;

  QStringList lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  static bool isTrace(const char *category) { return qstrcmp(category, traceName_) == 0; }
  static void enableTrace(QLoggingCategory *category) {
    if (previousFilter_)
      previousFilter_(category);
    if (isTrace(category->categoryName()))
      category->setEnabled(QtDebugMsg, true);
  }
  static void receive(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (!isTrace(context.category)) {
      if (previousHandler_)
        previousHandler_(type, context, text);
      return;
    }
    std::lock_guard lock(instance_->mutex_);
    instance_->lines_.append(text);
  }

  static inline TraceLines *instance_ = nullptr;
  static inline const char *traceName_ = nullptr;
  static inline QLoggingCategory::CategoryFilter previousFilter_ = nullptr;
  static inline QtMessageHandler previousHandler_ = nullptr;
  mutable std::mutex mutex_;
  QStringList lines_;
};

class RecordingHost : public IDirectoryHost {
public:
  explicit RecordingHost(TServerInfo &info) : info_(info) {}
  void ApplyServerList(const QString &text) override {
    appliedOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    texts.append(text);
    ApplyServerListDocument(info_, text);
  }
  void ShowLocalList() override { ++localShows; }

  QStringList texts;
  bool appliedOnUiThread = false;
  int localShows = 0;

private:
  TServerInfo &info_;
};

TExeInfo configuration(const QString &first, const QString &second = {},
                       const QString &third = {}) {
  TExeInfo record{};
  EXPECT_TRUE(record.ServerListURL.assign(ToAnsi(first)));
  EXPECT_TRUE(record.ServerListURL2.assign(ToAnsi(second)));
  EXPECT_TRUE(record.ServerListURL3.assign(ToAnsi(third)));
  return record;
}

QByteArray serverListBytes(const QString &firstGroup) {
  return QStringLiteral("{\n\"srvRoot\": \"root\",\n\"custom\": {},\n"
                        "\"serverGroup\": [{\"tag\": 1, \"name\": \"%1\"}, "
                        "{\"tag\": 2, \"name\": \"网通\"}],\n"
                        "\"serverData\": [\n"
                        "{\"tag\": 1, \"srvname\": \"青龙\", \"srvid\": \"11\", \"srvip\": "
                        "\"127.0.0.1\", \"port\": \"7001\", \"state\": 1},\n"
                        "{\"tag\": 2, \"srvname\": \"白虎\", \"srvid\": \"21\", \"mainsrvid\": 3, "
                        "\"port\": 7002, \"state\": \"4\"},\n"
                        "{\"tag\": 2, \"srvname\": \"朱雀\", \"state\": 5}\n]\n}\n")
      .arg(firstGroup)
      .toUtf8();
}

QByteArray modinfoBytes(const QString &srvlist) {
  return QStringLiteral(R"({"resURL":"{{base}}/res/","modData":[{"srvlist":"%1",)"
                        R"("noticeURL":"{{base}}/notice","homeURL":"{{base}}/home"}]})")
      .arg(srvlist)
      .toUtf8();
}

class DirRetrieval : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    SetStatusSink([this](int kind, const QString &text) { statuses_.emplace_back(kind, text); });
    const QString site = test::NewScratchSubdir(QStringLiteral("retrieval-site"));
    test::WriteFileBytes(site + "/modinfo.json", modinfoBytes("{{base}}/srvlist.json"));
    test::WriteFileBytes(site + "/modinfo-gbk.json", modinfoBytes("{{base}}/srvlist-gbk.json"));
    test::WriteFileBytes(site + "/modinfo-missinglist.json", modinfoBytes("{{base}}/none.json"));
    test::WriteFileBytes(site + "/modinfo-badlist.json", modinfoBytes("{{base}}/badlist.json"));
    test::WriteFileBytes(site + "/nomod.json", R"({"resURL":"{{base}}/nomod/"})");
    test::WriteFileBytes(site + "/emptysrv.json", modinfoBytes(QString()));
    test::WriteFileBytes(site + "/srvlist.json", serverListBytes(QStringLiteral("电信")));
    test::WriteFileBytes(site + "/srvlist-gbk.json",
                         ToAnsi(QString::fromUtf8(serverListBytes(QStringLiteral("电信")))));
    test::WriteFileBytes(site + "/badlist.json",
                         R"({"serverGroup":[{"tag":1,"name":"g"}],"custom":{}})");
    server_ = std::make_unique<test::DemoOperatorProcess>(site);
    ASSERT_TRUE(server_->started()) << server_->errors().toStdString();
    // Well above any pause of a healthy loopback transfer on a busy machine.
    shortStall_.lowSpeedTime = std::chrono::seconds(3);
  }

  void TearDown() override { SetStatusSink({}); }

  std::unique_ptr<TDirectoryRetrieval> retrieval(TExeInfo record,
                                                 http::Options options = http::Options()) {
    return std::make_unique<TDirectoryRetrieval>(
        info_, host_, [record] { return record; }, options);
  }

  // Lets the server-list worker end and delivers what it handed to the UI thread.
  static void finishServerList(TDirectoryRetrieval &retrieval) {
    retrieval.WaitForServerListDownload();
    QCoreApplication::sendPostedEvents();
  }

  QString url(const QString &path) const { return server_->url(path); }

  std::vector<Status> statuses_;
  TServerInfo info_;
  RecordingHost host_{info_};
  std::unique_ptr<test::DemoOperatorProcess> server_;
  http::Options shortStall_;
};

TEST_F(DirRetrieval, FallsBackAfter404AndAppliesTheServerListOnTheUiThread) {
  auto r = retrieval(configuration(url("/missing.json"), url("/modinfo.json")));
  ASSERT_TRUE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{{0, kFallback1}, {0, kDone}}));
  EXPECT_EQ(info_.Modinfo.srvlist, url("/srvlist.json"));
  EXPECT_EQ(info_.LoginURL, url("/notice"));
  EXPECT_EQ(info_.HomeURL, url("/home"));

  finishServerList(*r);
  EXPECT_EQ(statuses_, (std::vector<Status>{
                           {0, kFallback1}, {0, kDone}, {0, kListRequested}, {0, kListApplied}}));
  ASSERT_EQ(host_.texts.size(), 1);
  EXPECT_TRUE(host_.appliedOnUiThread);
  const QString &text = host_.texts.first();
  EXPECT_TRUE(text.endsWith("}\r\n"));
  EXPECT_EQ(text.count(u'\n'), text.count(QStringLiteral("\r\n")));
  ASSERT_EQ(info_.ServerList.Count(), 2);
  EXPECT_EQ(info_.ServerList[0].GroupName, "电信");
  EXPECT_EQ(info_.ServerList[0].DisplayName, "青龙");
  EXPECT_EQ(info_.ServerList[0].Port, 7001);
  EXPECT_EQ(info_.ServerList[1].Host, "s3-root");
  EXPECT_EQ(info_.ServerList[1].State, 4);
}

TEST_F(DirRetrieval, DocumentWithoutModDataMovesOnToTheNextAddress) {
  auto r = retrieval(configuration(url("/nomod.json"), url("/modinfo.json")));
  ASSERT_TRUE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{{0, kFallback1}, {0, kDone}}));
  EXPECT_EQ(info_.Modinfo.resURL, url("/res/"));
  finishServerList(*r);
  EXPECT_EQ(info_.ServerList.Count(), 2);
}

TEST_F(DirRetrieval, StalledAddressIsAbandonedForTheNext) {
  test::DemoOperatorProcess stalling(test::NewScratchSubdir(QStringLiteral("stall")),
                                     {"--stall-ms", "60000"});
  ASSERT_TRUE(stalling.started());
  test::WriteFileBytes(stalling.process().arguments().at(1) + "/modinfo.json",
                       modinfoBytes("{{base}}/never.json"));
  auto r = retrieval(configuration(stalling.url("/slow/modinfo.json"), url("/modinfo.json")),
                     shortStall_);
  ASSERT_TRUE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{{0, kFallback1}, {0, kDone}}));
  EXPECT_EQ(info_.Modinfo.srvlist, url("/srvlist.json"));
  finishServerList(*r);
}

TEST_F(DirRetrieval, EveryAddressFailing) {
  const test::RefusingLoopbackPort refusing;
  ASSERT_GT(refusing.port(), 0);
  auto r = retrieval(
      configuration(url("/missing.json"), refusing.url("/modinfo.json"), url("/nomod.json")),
      shortStall_);
  EXPECT_FALSE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{
                           {0, kFallback1}, {0, kFallback2}, {0, kNoList}, {1, kNoLauncherList}}));
  finishServerList(*r);
  EXPECT_TRUE(host_.texts.isEmpty());
}

TEST_F(DirRetrieval, EmptySrvlistFailsAlthoughTheDownloadWorked) {
  auto r = retrieval(configuration(url("/emptysrv.json"), url("/modinfo.json")));
  EXPECT_FALSE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{{1, kNoLauncherList}}));
  finishServerList(*r);
  EXPECT_EQ(statuses_.size(), 1u) << "no server list download starts";
  EXPECT_TRUE(host_.texts.isEmpty());
}

TEST_F(DirRetrieval, LocalWordAndNoAddressListTheTestServers) {
  for (const QString &word : {QStringLiteral("local"), QString()}) {
    statuses_.clear();
    info_.ServerList.Clear();
    host_.localShows = 0;
    auto r = retrieval(configuration(word, url("/modinfo.json"), url("/modinfo.json")));
    ASSERT_TRUE(r->LoadDirectory());
    finishServerList(*r);
    EXPECT_TRUE(statuses_.empty());
    EXPECT_EQ(host_.localShows, 1);
    EXPECT_TRUE(info_.Modinfo.srvlist.isEmpty()) << "no address was asked";
    EXPECT_EQ(info_.ResFolder(), "VexaResource\\");
    const std::pair<const char *, const char *> expected[] = {
        {"本地测试(127.0.0.1:7000)", "127.0.0.1"},
        {"本地测试(192.168.0.1:7000)", "192.168.0.1"},
        {"本地测试(192.168.1.1:7000)", "192.168.1.1"}};
    ASSERT_EQ(info_.ServerList.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      const TServerItem &server = info_.ServerList[i];
      EXPECT_EQ(server.GroupName, "本地测试");
      EXPECT_EQ(server.DisplayName, QString::fromUtf8(expected[i].first));
      EXPECT_EQ(server.Host, QString::fromUtf8(expected[i].second));
      EXPECT_EQ(server.Port, 7000);
      EXPECT_EQ(server.ImageIndex, 1);
    }
  }
}

TEST_F(DirRetrieval, CapitalLocalIsAnAddress) {
  auto r = retrieval(configuration(QStringLiteral("LOCAL")));
  EXPECT_FALSE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{
                           {0, kFallback1}, {0, kFallback2}, {0, kNoList}, {1, kNoLauncherList}}));
  EXPECT_EQ(host_.localShows, 0);
  EXPECT_EQ(info_.ServerList.Count(), 0);
}

TEST_F(DirRetrieval, ServerListInTheAnsiCodePage) {
  auto r = retrieval(configuration(url("/modinfo-gbk.json")));
  ASSERT_TRUE(r->LoadDirectory());
  finishServerList(*r);
  ASSERT_EQ(info_.ServerList.Count(), 2);
  EXPECT_EQ(info_.ServerList[0].GroupName, "电信");
  EXPECT_EQ(info_.ServerList[1].DisplayName, "白虎");
}

TEST_F(DirRetrieval, FailedServerListLeavesOnlyTheRequestStatus) {
  for (const char *document : {"/modinfo-missinglist.json", "/modinfo-badlist.json"}) {
    statuses_.clear();
    auto r = retrieval(configuration(url(QString::fromLatin1(document))));
    ASSERT_TRUE(r->LoadDirectory()) << document;
    finishServerList(*r);
    EXPECT_EQ(statuses_, (std::vector<Status>{{0, kDone}, {0, kListRequested}})) << document;
    EXPECT_EQ(info_.ServerList.Count(), 0) << document;
  }
  EXPECT_EQ(host_.texts.size(), 1) << "only the bad document reached the host";
}

TEST_F(DirRetrieval, DestroyingAbandonsARunningServerListDownload) {
  test::DemoOperatorProcess stalling(test::NewScratchSubdir(QStringLiteral("stall")),
                                     {"--stall-ms", "60000"});
  ASSERT_TRUE(stalling.started());
  test::WriteFileBytes(stalling.process().arguments().at(1) + "/srvlist.json",
                       serverListBytes(QStringLiteral("x")));
  // No stall limit, and a whole-transfer limit far beyond a prompt cancel: a download the
  // destructor fails to cancel ends in a time-out, which the trace tells apart.
  http::Options options;
  options.lowSpeedTime = std::chrono::seconds(0);
  options.totalTimeout = std::chrono::seconds(30);
  const TraceLines trace;
  auto r = retrieval(configuration(QString()), options);
  r->StartServerListDownload(stalling.url("/slow/srvlist.json"));
  r.reset();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(host_.texts.isEmpty());
  EXPECT_EQ(statuses_, (std::vector<Status>{{0, kListRequested}}));
  const QStringList failures = trace.lines().filter(QStringLiteral("下载服务器列表信息失败"));
  ASSERT_EQ(failures.size(), 1) << trace.lines().join('\n').toStdString();
  EXPECT_TRUE(failures.first().contains(QStringLiteral("transfer cancelled")))
      << failures.first().toStdString();
}

TEST_F(DirRetrieval, TheShippedDemoSiteLoads) {
  test::DemoOperatorProcess demo(QStringLiteral(LAUNCHER_SOURCE_DIR) + "/demo/site");
  ASSERT_TRUE(demo.started());
  auto r = retrieval(configuration(demo.url("/modinfo.json"), demo.url("/backup/modinfo.json")));
  ASSERT_TRUE(r->LoadDirectory());
  finishServerList(*r);
  EXPECT_EQ(statuses_.back(), (Status{0, kListApplied}));
  ASSERT_EQ(info_.ServerList.Count(), 5) << "the server in state 5 is not listed";
  QStringList groups;
  for (const TServerItem &server : info_.ServerList) {
    if (!groups.contains(server.GroupName))
      groups << server.GroupName;
    EXPECT_EQ(server.Host, "127.0.0.1");
    EXPECT_GE(server.State, 1);
    EXPECT_LE(server.State, 4);
  }
  EXPECT_EQ(groups, (QStringList{"电信一区", "网通二区", "双线三区"}));
}

// ----- pieces without a network -----

TEST(DirRetrievalModel, ApplyModinfoResetsAndDecodesTheAnsiBody) {
  TServerInfo info;
  RecordingHost host(info);
  TDirectoryRetrieval r(info, host, [] { return TExeInfo{}; });
  info.ServerList.Add();
  info.FullScreen = true;
  r.ApplyModinfo(ToAnsi(QStringLiteral(R"({"modData":[{"name":"传奇","srvlist":""}]})")));
  EXPECT_EQ(info.Modinfo.name, "传奇");
  EXPECT_EQ(info.ServerList.Count(), 0);
  EXPECT_FALSE(info.FullScreen);
  EXPECT_THROW(r.ApplyModinfo("{}"), DirectoryError);
}

TEST(DirRetrievalModel, ServerListDisplayDefaultsGoToTheSharedVariables) {
  const QString document = QStringLiteral(
      R"({"serverGroup":[{"tag":1,"name":"g"}],"custom":{},"serverData":[{"tag":1,"state":2}]})");
  ResetSharedVariables();
  TServerInfo info;
  info.FullScreen = true;
  info.VBlank = false;
  info.Do3D = false;
  info.DisplaySize = ds800;
  g_boNonClassicUI = true;
  ApplyServerListDocument(info, document);
  EXPECT_TRUE(g_boFullScreen);
  EXPECT_FALSE(g_boVSync);
  EXPECT_FALSE(g_bo3D);
  EXPECT_FALSE(g_boNonClassicUI);
  EXPECT_EQ(g_nScreenWidth, 800);
  EXPECT_EQ(g_nScreenHeight, 600);
  EXPECT_EQ(info.ServerList.Count(), 1);

  info.ClassicsUI = false;
  info.DisplaySize = dsNormal;
  g_boNonClassicUI = true;
  ApplyServerListDocument(info, document);
  EXPECT_TRUE(g_boNonClassicUI);
  EXPECT_EQ(g_nScreenWidth, 800);

  info.DisplaySize = ds1024;
  ApplyServerListDocument(info, document);
  EXPECT_EQ(g_nScreenWidth, 1024);
  EXPECT_EQ(g_nScreenHeight, 768);

  info.FullScreen = false;
  EXPECT_THROW(ApplyServerListDocument(info, QStringLiteral(R"({"custom":{}})")), DirectoryError);
  EXPECT_TRUE(g_boFullScreen) << "a document that fails to load applies no defaults";
  ResetSharedVariables();
}

TEST(DirRetrievalModel, LineBreaksBecomeCrLf) {
  const std::pair<QString, QString> cases[] = {{"a\nb", "a\r\nb\r\n"},
                                               {"a\r\nb\r\n", "a\r\nb\r\n"},
                                               {"a\rb", "a\r\nb\r\n"},
                                               {"a\n\nb", "a\r\n\r\nb\r\n"},
                                               {"", ""},
                                               {"\n", "\r\n"},
                                               {"a\r\n\r\n", "a\r\n\r\n"}};
  for (const auto &[in, out] : cases)
    EXPECT_EQ(NormaliseLineBreaks(in), out) << in.toStdString();
}

TEST(DirRetrievalModel, ServerListBodyDecoding) {
  const QString chinese = QStringLiteral("{\"name\":\"电信一区\"}");
  EXPECT_EQ(DecodeServerListBody(chinese.toUtf8(), ""), chinese);
  EXPECT_EQ(DecodeServerListBody("\xEF\xBB\xBF" + chinese.toUtf8(), ""), chinese);
  EXPECT_EQ(DecodeServerListBody(ToAnsi(chinese), "application/json"), chinese);
  EXPECT_EQ(DecodeServerListBody(ToAnsi(chinese), "text/plain; charset=gbk"), chinese);
  EXPECT_NE(DecodeServerListBody(ToAnsi(chinese), "application/json; charset=utf-8"), chinese)
      << "a declared UTF-8 body is read as UTF-8";
}

} // namespace
} // namespace vexa
