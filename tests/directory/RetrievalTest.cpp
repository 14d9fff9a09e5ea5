// Directory retrieval against the real demo-operator on loopback.
#include "directory/Retrieval.h"
#include "support/DemoOperatorProcess.h"
#include "common/Ansi.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/DirectoryError.h"
#include "directory/Modinfo.h"
#include "directory/ServerInfo.h"
#include "directory/Srvlist.h"
#include "support/StatusTexts.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexa {
namespace {

using namespace test;
using Status = std::pair<int, QString>;

// Collects the trace lines written, from any thread, while it lives.
class TraceLines {
public:
  // instance_ is set before the handler goes in, since receive reaches the lines through it.
  // Because the pointer is static, only one TraceLines can collect at a time.
  TraceLines() {
    instance_ = this;
    // Named before the filter goes in: the filter runs under Qt's category lock, where
    // creating the category would deadlock.
    traceName_ = lcTrace().categoryName();
    // The filter turns on debug messages of the trace category, so trace lines reach the handler
    // even when debug output is off. Both the filter and the handler chain to the ones they
    // replace.
    previousFilter_ = QLoggingCategory::installFilter(&TraceLines::enableTrace);
    previousHandler_ = qInstallMessageHandler(&TraceLines::receive);
  }
  ~TraceLines() {
    // The handler is restored first, so messages logged from here on go to the previous handler
    // rather than to this object.
    qInstallMessageHandler(previousHandler_);
    QLoggingCategory::installFilter(previousFilter_);
    instance_ = nullptr;
  }
  TraceLines(const TraceLines &) = delete;
  TraceLines &operator=(const TraceLines &) = delete;

  // Returns a copy under the lock, since worker threads may still append.
  QStringList lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  // Compares the category name's text with the name saved at construction.
  static bool isTrace(const char *category) { return qstrcmp(category, traceName_) == 0; }
  // The previous filter runs first, so this one has the last word on the trace category.
  static void enableTrace(QLoggingCategory *category) {
    if (previousFilter_)
      previousFilter_(category);
    if (isTrace(category->categoryName()))
      category->setEnabled(QtDebugMsg, true);
  }
  // Messages of other categories go on to the previous handler. Trace lines are kept under the
  // lock, since they may come from any thread.
  static void receive(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (!isTrace(context.category)) {
      if (previousHandler_)
        previousHandler_(type, context, text);
      return;
    }
    std::lock_guard lock(instance_->mutex_);
    instance_->lines_.append(text);
  }

  // Static because Qt's filter and handler are plain function pointers with no room for an object.
  static inline TraceLines *instance_ = nullptr;
  static inline const char *traceName_ = nullptr;
  static inline QLoggingCategory::CategoryFilter previousFilter_ = nullptr;
  static inline QtMessageHandler previousHandler_ = nullptr;
  mutable std::mutex mutex_;
  QStringList lines_;
};

// Records each server-list text it is given, whether it arrived on the application's main thread,
// and how often the local list was shown. It applies the text to info_ through
// ApplyServerListDocument, so ServerList fills from the delivered text.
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

// Builds the configuration record with up to three addresses converted to the ANSI code page.
// Every assign is expected to succeed, and addresses not given are empty.
TExeInfo configuration(const QString &first, const QString &second = {},
                       const QString &third = {}) {
  TExeInfo record{};
  EXPECT_TRUE(record.ServerListURL.assign(ToAnsi(first)));
  EXPECT_TRUE(record.ServerListURL2.assign(ToAnsi(second)));
  EXPECT_TRUE(record.ServerListURL3.assign(ToAnsi(third)));
  return record;
}

// A newline-separated UTF-8 server list with two groups and three servers. One has srvip; one has
// no srvip and mainsrvid 3, so its host is built as "s3-root"; one is in state 5 and is not
// listed. The bare newlines let the tests check that the applied text uses CRLF.
QByteArray serverListBytes(const QString &firstGroup) {
  return QStringLiteral("{\n\"srvRoot\": \"root\",\n\"custom\": {},\n"
                        "\"serverGroup\": [{\"tag\": 1, \"name\": \"%1\"}, "
                        "{\"tag\": 2, \"name\": \"网通\"}],\n"
                        "\"serverData\": [\n"
                        "{\"tag\": 1, \"srvname\": \"晨港\", \"srvid\": \"11\", \"srvip\": "
                        "\"127.0.0.1\", \"port\": \"7001\", \"state\": 1},\n"
                        "{\"tag\": 2, \"srvname\": \"雾岭\", \"srvid\": \"21\", \"mainsrvid\": 3, "
                        "\"port\": 7002, \"state\": \"4\"},\n"
                        "{\"tag\": 2, \"srvname\": \"琥珀湾\", \"state\": 5}\n]\n}\n")
      .arg(firstGroup)
      .toUtf8();
}

// The tests expect each {{base}} to come back as the serving process's own address, so srvlist and
// the page addresses point at the same site.
QByteArray modinfoBytes(const QString &srvlist) {
  return QStringLiteral(R"({"resURL":"{{base}}/res/","modData":[{"srvlist":"%1",)"
                        R"("noticeURL":"{{base}}/notice","homeURL":"{{base}}/home"}]})")
      .arg(srvlist)
      .toUtf8();
}

class DirRetrieval : public ::testing::Test {
protected:
  // Each test gets fresh shared variables, a status sink that records every status in order, and a
  // scratch site with one document per scenario, served by its own demo-operator process.
  void SetUp() override {
    ResetSharedVariables();
    SetStatusSink([this](int kind, const QString &text) { statuses_.emplace_back(kind, text); });
    const QString site = test::NewScratchSubdir(QStringLiteral("retrieval-site"));
    test::WriteFileBytes(site + "/modinfo.json", modinfoBytes("{{base}}/srvlist.json"));
    test::WriteFileBytes(site + "/modinfo-gbk.json", modinfoBytes("{{base}}/srvlist-gbk.json"));
    // Names a list the site does not have, so the server-list download gets a 404.
    test::WriteFileBytes(site + "/modinfo-missinglist.json", modinfoBytes("{{base}}/none.json"));
    test::WriteFileBytes(site + "/modinfo-badlist.json", modinfoBytes("{{base}}/badlist.json"));
    test::WriteFileBytes(site + "/nomod.json", R"({"resURL":"{{base}}/nomod/"})");
    // An empty srvlist: module information loads, but there is no list to fetch.
    test::WriteFileBytes(site + "/emptysrv.json", modinfoBytes(QString()));
    test::WriteFileBytes(site + "/srvlist.json", serverListBytes(QStringLiteral("电信")));
    // The same list in the ANSI code page, to check decoding of a body that is not UTF-8.
    test::WriteFileBytes(site + "/srvlist-gbk.json",
                         ToAnsi(QString::fromUtf8(serverListBytes(QStringLiteral("电信")))));
    // A list without serverData, which downloads but throws when applied.
    test::WriteFileBytes(site + "/badlist.json",
                         R"({"serverGroup":[{"tag":1,"name":"g"}],"custom":{}})");
    server_ = std::make_unique<test::DemoOperatorProcess>(site);
    ASSERT_TRUE(server_->started()) << server_->errors().toStdString();
    // Well above any pause of a healthy loopback transfer on a busy machine.
    shortStall_.stall = std::chrono::seconds(3);
  }

  // The sink captures this, so it is removed before the fixture goes.
  void TearDown() override { SetStatusSink({}); }

  // The configuration source returns a copy of the same record on every call.
  std::unique_ptr<TDirectoryRetrieval> retrieval(TExeInfo record, DocumentLimits limits = {}) {
    return std::make_unique<TDirectoryRetrieval>(
        info_, host_, [record] { return record; }, limits);
  }

  // Lets the server-list worker end and delivers what it handed to the UI thread.
  static void finishServerList(TDirectoryRetrieval &retrieval) {
    retrieval.WaitForServerListDownload();
    // The tests run no event loop, so without this the host's ApplyServerList would never run.
    QCoreApplication::sendPostedEvents();
  }

  QString url(const QString &path) const { return server_->url(path); }

  std::vector<Status> statuses_;
  TServerInfo info_;
  RecordingHost host_{info_};
  std::unique_ptr<test::DemoOperatorProcess> server_;
  DocumentLimits shortStall_;
};

// The first address answers 404, so the second is used. LoadDirectory returns once module
// information is in, and the list statuses and applied text appear only after finishServerList.
// Every line break of the applied text is CRLF, and the text ends with one.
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
  EXPECT_EQ(info_.ServerList[0].DisplayName, "晨港");
  EXPECT_EQ(info_.ServerList[0].Port, 7001);
  EXPECT_EQ(info_.ServerList[1].Host, "s3-root");
  EXPECT_EQ(info_.ServerList[1].State, 4);
}

// A document that loads but has no modData counts as a failed address. The fields end up taken
// from the second document.
TEST_F(DirRetrieval, DocumentWithoutModDataMovesOnToTheNextAddress) {
  auto r = retrieval(configuration(url("/nomod.json"), url("/modinfo.json")));
  ASSERT_TRUE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{{0, kFallback1}, {0, kDone}}));
  EXPECT_EQ(info_.Modinfo.resURL, url("/res/"));
  finishServerList(*r);
  EXPECT_EQ(info_.ServerList.Count(), 2);
}

// The stalling process holds each answer far longer than the 3-second stall limit of shortStall_,
// so the first address is dropped for the second.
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

// A 404, a refused connection and a document without modData each fail. After the third, a kind-0
// and a kind-1 status follow, and no server-list download starts.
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

// The first document loads but names no server list, which fails at once. The valid second address
// is not tried, and only the kind-1 status is given.
TEST_F(DirRetrieval, EmptySrvlistFailsAlthoughTheDownloadWorked) {
  auto r = retrieval(configuration(url("/emptysrv.json"), url("/modinfo.json")));
  EXPECT_FALSE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{{1, kNoLauncherList}}));
  finishServerList(*r);
  EXPECT_EQ(statuses_.size(), 1u) << "no server list download starts";
  EXPECT_TRUE(host_.texts.isEmpty());
}

// When the first address is "local" or empty, no address is fetched and no status is given. The
// three local test servers on port 7000 are listed, the local list is shown once, and the resource
// folder gets its default.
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

// The word is matched case-sensitively, so "LOCAL" is fetched as an address. The empty second and
// third addresses then fail like any other address, not as the local word.
TEST_F(DirRetrieval, CapitalLocalIsAnAddress) {
  auto r = retrieval(configuration(QStringLiteral("LOCAL")));
  EXPECT_FALSE(r->LoadDirectory());
  EXPECT_EQ(statuses_, (std::vector<Status>{
                           {0, kFallback1}, {0, kFallback2}, {0, kNoList}, {1, kNoLauncherList}}));
  EXPECT_EQ(host_.localShows, 0);
  EXPECT_EQ(info_.ServerList.Count(), 0);
}

// The list in the ANSI code page decodes to the same group and server names as the UTF-8 one.
TEST_F(DirRetrieval, ServerListInTheAnsiCodePage) {
  auto r = retrieval(configuration(url("/modinfo-gbk.json")));
  ASSERT_TRUE(r->LoadDirectory());
  finishServerList(*r);
  ASSERT_EQ(info_.ServerList.Count(), 2);
  EXPECT_EQ(info_.ServerList[0].GroupName, "电信");
  EXPECT_EQ(info_.ServerList[1].DisplayName, "雾岭");
}

// A 404 list never reaches the host, while a list without serverData reaches it and throws. Either
// way no applied status and no servers follow. host_.texts spans both runs, so its single entry is
// the bad list.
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

// The list download is started directly, and the retrieval is destroyed while the stalling server
// holds the answer. Only the request status is given and nothing reaches the host. The trace shows
// a single failure that names a cancel rather than a time-out.
TEST_F(DirRetrieval, DestroyingAbandonsARunningServerListDownload) {
  test::DemoOperatorProcess stalling(test::NewScratchSubdir(QStringLiteral("stall")),
                                     {"--stall-ms", "60000"});
  ASSERT_TRUE(stalling.started());
  test::WriteFileBytes(stalling.process().arguments().at(1) + "/srvlist.json",
                       serverListBytes(QStringLiteral("x")));
  // No stall limit, and a whole-transfer limit far beyond a prompt cancel: a download the
  // destructor fails to cancel ends in a time-out, which the trace tells apart.
  DocumentLimits limits;
  limits.stall = std::chrono::seconds(0);
  limits.overall = std::chrono::seconds(30);
  const TraceLines trace;
  auto r = retrieval(configuration(QString()), limits);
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

// The demo site in the source tree: every listed server is on loopback with a state from 1 to 4,
// and the groups appear in this order.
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

// ----- hostile and slow documents -----

// Peak resident memory of this process since the last ResetPeakMemory(), in bytes.
qint64 PeakMemoryBytes() {
  // VmHWM in /proc/self/status is given in kB, so the number after the six-character key is scaled
  // by 1024. Gives -1 when the file or line is missing.
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

// Same reading for VmRSS, the present resident size.
qint64 ResidentMemoryBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

// Starts a new peak at the present resident size (Linux: "5" to clear_refs).
bool ResetPeakMemory() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  // True only when the file opens and its single byte is written.
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// An operator's web server in this process: "/doc/NAME" answers with a document at once,
// "/trickle/NAME" sends it at two bytes a second. It remembers the headers of each request.
class HostileSite {
public:
  // The trickle route's provider sleeps 500 ms per call and writes one byte. Returning false ends
  // the response, which happens once stopping_ is set or the client can no longer be written to.
  HostileSite() {
    server_.Get(R"(/doc/(.+))",
                [this](const httplib::Request &request, httplib::Response &response) {
                  remember(request);
                  const std::string *body = document(request.matches[1]);
                  if (!body) {
                    response.status = 404;
                    return;
                  }
                  response.set_content(*body, "application/json");
                });
    server_.Get(R"(/trickle/(.+))", [this](const httplib::Request &request,
                                           httplib::Response &response) {
      remember(request);
      const std::string *body = document(request.matches[1]);
      if (!body) {
        response.status = 404;
        return;
      }
      response.set_content_provider(body->size(), "application/json",
                                    [this, body](size_t offset, size_t, httplib::DataSink &sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                      return !stopping_ && sink.is_writable() &&
                                             sink.write(body->data() + offset, 1);
                                    });
    });
    // Binds a free loopback port, listens on its own thread and waits up to about five seconds for
    // the server to run.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HostileSite() {
    // stopping_ is set first, so a trickling provider ends at its next byte and stop and join can
    // return.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  HostileSite(const HostileSite &) = delete;
  HostileSite &operator=(const HostileSite &) = delete;

  // A positive port shows the bind worked.
  bool running() const { return port_ > 0 && server_.is_running(); }
  // Documents are added before the first request.
  void add(const std::string &name, std::string body) { documents_[name] = std::move(body); }
  QString url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
  }
  // Gives a copy of the headers of the last request to that path, or no headers.
  httplib::Headers headersOf(const std::string &path) const {
    std::lock_guard lock(mutex_);
    const auto it = headers_.find(path);
    return it == headers_.end() ? httplib::Headers() : it->second;
  }

private:
  // Handlers read documents_ without the lock. The pointer stays valid because a map does not move
  // its elements and nothing is added once requests begin.
  const std::string *document(const std::string &name) const {
    const auto it = documents_.find(name);
    return it == documents_.end() ? nullptr : &it->second;
  }
  void remember(const httplib::Request &request) {
    std::lock_guard lock(mutex_);
    // A later request to the same path replaces the headers kept.
    headers_[request.path] = request.headers;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::map<std::string, std::string> documents_;
  mutable std::mutex mutex_;
  std::map<std::string, httplib::Headers> headers_;
};

// One group of tag 1 and one server. moreGroups is spliced raw after the first group, so it must
// begin with a comma.
std::string ServerListWith(const std::string &groupName, const std::string &serverName,
                           const std::string &moreGroups = {}) {
  return R"({"custom":{},"serverGroup":[{"tag":1,"name":")" + groupName + R"("})" + moreGroups +
         R"(],"serverData":[{"tag":1,"srvname":")" + serverName +
         R"(","srvid":"11","srvip":"127.0.0.1","port":"7001","state":2}]})";
}

// Names only srvlist and homeURL. homeURL is spliced raw, so it must hold no quote.
std::string ModinfoNaming(const QString &srvlist, const std::string &homeURL = "home") {
  return R"({"modData":[{"srvlist":")" + srvlist.toStdString() + R"(","homeURL":")" + homeURL +
         R"("}]})";
}

// Fills a document to `size` bytes: `unit` repeated, without its last separator.
std::string Repeated(const std::string &unit, qint64 size) {
  // Whole units are added while they fit, then the last character, the final unit's separator, is
  // dropped. Unit "[1]," with size 10 gives "[1],[1]," and then "[1],[1]".
  std::string text;
  text.reserve(static_cast<size_t>(size));
  while (static_cast<qint64>(text.size() + unit.size()) <= size)
    text += unit;
  text.pop_back();
  return text;
}

class DirHostileDocuments : public ::testing::Test {
protected:
  // The whole-transfer limit each hostile case runs under.
  static constexpr auto kLimit = std::chrono::seconds(2);

  void SetUp() override {
    ASSERT_TRUE(site_.running());
    // Fills for the documents that must stay under the download cap.
    const qint64 room = kMaxDocumentBytes - 1024;
    // The plain list, served at once; modinfo names it by its full address on this site.
    site_.add("list", ServerListWith("一区", "晨港"));
    site_.add("modinfo", ModinfoNaming(site_.url("/doc/list")));
    site_.add("modinfo-trickling-list", ModinfoNaming(site_.url("/trickle/list")));
    // The costliest shape of JSON to parse per byte, as groups.
    site_.add("many-groups", ServerListWith("一区", "晨港", "," + Repeated("[1],", room)));
    site_.add("modinfo-many-groups", ModinfoNaming(site_.url("/doc/many-groups")));
    site_.add("huge-server-name", ServerListWith("一区", std::string(room, 'x')));
    site_.add("modinfo-huge-server-name", ModinfoNaming(site_.url("/doc/huge-server-name")));
    site_.add("huge-group-name", ServerListWith(std::string(room, 'g'), "晨港"));
    site_.add("modinfo-huge-group-name", ModinfoNaming(site_.url("/doc/huge-group-name")));
    // A valid list followed by kMaxDocumentBytes spaces, so only its size is out of bounds.
    site_.add("over-cap", ServerListWith("一区", "晨港") +
                              std::string(static_cast<size_t>(kMaxDocumentBytes), ' '));
    site_.add("modinfo-over-cap", ModinfoNaming(site_.url("/doc/over-cap")));
    // A homeURL of room characters, which the load is expected to cut to kMaxModinfoText.
    site_.add("modinfo-huge-texts", ModinfoNaming(site_.url("/doc/list"), std::string(room, 'h')));
  }

  HostileSite site_;
};

// Each case runs on a fresh info, host, sink and trace. It must end within the time bound with its
// statuses, server count and trace reason, and its growth in peak resident memory must stay under
// kMemoryBound.
TEST_F(DirHostileDocuments, EachEndsWithinTheLimitWithItsStatusesAndBoundedMemory) {
  // Parsing the costliest document under the cap takes about 45 MB; the texts around it
  // (and the trace lines this test keeps) a few more.
  constexpr qint64 kMemoryBound = 96 * 1024 * 1024;
  struct Case {
    const char *name;
    QStringList addresses;
    std::vector<Status> statuses;
    int servers;
    QString reason = {}; // in the server-list failure trace, when the list fails
    std::function<void(const TServerInfo &)> check = {};
  };
  const Status fallback1{0, kFallback1}, fallback2{0, kFallback2}, noList{0, kNoList},
      noLauncherList{1, kNoLauncherList}, done{0, kDone}, requested{0, kListRequested},
      applied{0, kListApplied};
  // A trickling module document is dropped at the limit for the next address, and three trickling
  // ones fail every address. A trickling list, too many groups and an oversized list fail at the
  // list with their trace reason. Texts as long as the cap allows load, cut to their bounds.
  const Case cases[] = {
      {"trickling module information",
       {site_.url("/trickle/modinfo"), site_.url("/doc/modinfo")},
       {fallback1, done, requested, applied},
       1},
      {"every module address trickles",
       {site_.url("/trickle/modinfo"), site_.url("/trickle/modinfo"),
        site_.url("/trickle/modinfo")},
       {fallback1, fallback2, noList, noLauncherList},
       0},
      {"trickling server list",
       {site_.url("/doc/modinfo-trickling-list")},
       {done, requested},
       0,
       "time limit of 2000 ms"},
      {"groups of the costliest shape up to the cap",
       {site_.url("/doc/modinfo-many-groups")},
       {done, requested},
       0,
       "more than 10000 groups"},
      {"server list over the cap",
       {site_.url("/doc/modinfo-over-cap")},
       {done, requested},
       0,
       "exceeds 1048576 bytes"},
      {"server name as long as the cap allows",
       {site_.url("/doc/modinfo-huge-server-name")},
       {done, requested, applied},
       1,
       {},
       [](const TServerInfo &info) {
         EXPECT_EQ(info.ServerList[0].DisplayName, QString(kMaxServerListText, u'x'));
         EXPECT_EQ(info.ServerList[0].GroupName, QStringLiteral("一区"));
       }},
      {"group name as long as the cap allows",
       {site_.url("/doc/modinfo-huge-group-name")},
       {done, requested, applied},
       1,
       {},
       [](const TServerInfo &info) {
         EXPECT_EQ(info.ServerList[0].GroupName, QString(kMaxServerListText, u'g'));
       }},
      {"module texts as long as the cap allows",
       {site_.url("/doc/modinfo-huge-texts")},
       {done, requested, applied},
       1,
       {},
       [](const TServerInfo &info) {
         EXPECT_EQ(info.HomeURL, QString(kMaxModinfoText, u'h'));
         EXPECT_TRUE(info.Modinfo.srvlist.endsWith(QStringLiteral("/doc/list")));
       }},
  };
  DocumentLimits limits;
  limits.overall = kLimit;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Status> statuses;
    SetStatusSink([&](int kind, const QString &text) { statuses.emplace_back(kind, text); });
    TServerInfo info;
    RecordingHost host(info);
    const TraceLines trace;
    QStringList addresses = c.addresses;
    // Pads to three addresses with empty ones, which fail like any other address past the first.
    while (addresses.size() < 3)
      addresses << QString();
    // The peak is reset and the present size taken, so that peak minus before measures this case
    // alone.
    ASSERT_TRUE(ResetPeakMemory());
    const qint64 before = ResidentMemoryBytes();
    QElapsedTimer clock;
    clock.start();
    {
      // The retrieval lives only in this block, so its destruction, with any worker stopped, falls
      // inside the timing.
      TDirectoryRetrieval r(
          info, host, [&] { return configuration(addresses[0], addresses[1], addresses[2]); },
          limits);
      r.LoadDirectory();
      r.WaitForServerListDownload();
      QCoreApplication::sendPostedEvents();
    }
    const auto elapsed = std::chrono::milliseconds(clock.elapsed());
    const qint64 peak = PeakMemoryBytes() - before;
    SetStatusSink({});
    // Up to three requests in a row, each ended by the limit; trickled to their end, the
    // documents would take half a minute or more each.
    EXPECT_LT(elapsed, 3 * kLimit + std::chrono::seconds(15));
    EXPECT_LT(peak, kMemoryBound) << peak / (1024 * 1024) << " MiB";
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(info.ServerList.Count(), c.servers);
    const QStringList failures = trace.lines().filter(QStringLiteral("下载服务器列表信息失败"));
    // Cases with no reason must leave no list-failure line in the trace.
    if (c.reason.isEmpty()) {
      EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    } else {
      ASSERT_EQ(failures.size(), 1) << trace.lines().join('\n').left(2000).toStdString();
      EXPECT_TRUE(failures.first().contains(c.reason)) << failures.first().toStdString();
    }
    if (c.check)
      c.check(info);
  }
}

// The module-information request carries a fixed browser User-Agent and both no-cache headers. The
// server-list request carries none of the three.
TEST_F(DirHostileDocuments, ModuleInformationAsksAsABrowserAndTheServerListAsTheClient) {
  TServerInfo info;
  RecordingHost host(info);
  TDirectoryRetrieval r(info, host, [&] { return configuration(site_.url("/doc/modinfo")); });
  ASSERT_TRUE(r.LoadDirectory());
  r.WaitForServerListDownload();
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(info.ServerList.Count(), 1);
  // Gives "(none)" when the header is absent.
  auto header = [](const httplib::Headers &headers, const char *name) {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("(none)") : it->second;
  };
  const httplib::Headers modinfo = site_.headersOf("/doc/modinfo");
  EXPECT_EQ(header(modinfo, "User-Agent"),
            "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0");
  EXPECT_EQ(header(modinfo, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(modinfo, "Pragma"), "no-cache");
  const httplib::Headers list = site_.headersOf("/doc/list");
  EXPECT_EQ(header(list, "User-Agent"), "(none)");
  EXPECT_EQ(header(list, "Cache-Control"), "(none)");
  EXPECT_EQ(header(list, "Pragma"), "(none)");
}

// ----- pieces without a network -----

TEST(DirRetrievalModel, ApplyModinfoResetsAndDecodesTheAnsiBody) {
  // ApplyModinfo takes bytes in the ANSI code page and resets the directory before loading, which
  // clears ServerList and the display values. "{}" has no modData and throws.
  TServerInfo info;
  RecordingHost host(info);
  TDirectoryRetrieval r(info, host, [] { return TExeInfo{}; });
  info.ServerList.Add();
  info.FullScreen = true;
  r.ApplyModinfo(ToAnsi(QStringLiteral(R"({"modData":[{"name":"星航","srvlist":""}]})")));
  EXPECT_EQ(info.Modinfo.name, "星航");
  EXPECT_EQ(info.ServerList.Count(), 0);
  EXPECT_FALSE(info.FullScreen);
  EXPECT_THROW(r.ApplyModinfo("{}"), DirectoryError);
}

TEST(DirRetrievalModel, ServerListDisplayDefaultsGoToTheSharedVariables) {
  // ApplyServerListDocument copies display values into the shared variables. FullScreen, VBlank
  // and Do3D go across as they are, and ClassicsUI on clears g_boNonClassicUI. ds800 gives 800 by
  // 600, and ds1024 gives 1024 by 768.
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

  // With ClassicsUI off the flag stays set. dsNormal leaves the screen size as it was, 800 from
  // the first apply.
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
  // The document fails before any value is copied, so g_boFullScreen keeps the true set by the
  // first apply.
  EXPECT_THROW(ApplyServerListDocument(info, QStringLiteral(R"({"custom":{}})")), DirectoryError);
  EXPECT_TRUE(g_boFullScreen) << "a document that fails to load applies no defaults";
  // Puts the shared variables back for the tests that follow.
  ResetSharedVariables();
}

TEST(DirRetrievalModel, LineBreaksBecomeCrLf) {
  // LF, CR and CRLF each become one CRLF. A last line without a break gains one, an existing CRLF
  // is not doubled, and empty text stays empty.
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
  // With no charset declared, the UTF-8 form, with or without a BOM, and the ANSI form all decode
  // to the same text. ANSI bytes declared as gbk decode too, while a declared utf-8 charset forces
  // UTF-8 even on ANSI bytes.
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
