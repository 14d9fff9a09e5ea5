/*
 * Finds the server directory. Module information is fetched from up to three configured addresses
 * in turn, and the server-list address it names starts a second download whose text goes to the
 * host. Each HTTP request runs on a worker in workers_ and posts its outcome to uiContext_, so the
 * directory, counters and callbacks change only on the UI thread. LoadDirectory and FetchModinfo
 * block by wrapping the callback versions in a nested event loop. cancel_ reaches every request
 * through documentOptions, and the destructor sets it and joins all workers.
 */
#include "directory/Retrieval.h"

#include "common/Ansi.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/ServerInfo.h"

#include <QEventLoop>
#include <QStringDecoder>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace vexa {
namespace {

struct LocalServer {
  const char16_t *displayName;
  const char16_t *host;
};
// Used instead of any download when the first address is empty or "local".
constexpr LocalServer kLocalServers[] = {
    {u"本地测试(127.0.0.1:7000)", u"127.0.0.1"},
    {u"本地测试(192.168.0.1:7000)", u"192.168.0.1"},
    {u"本地测试(192.168.1.1:7000)", u"192.168.1.1"},
};
constexpr qint32 kLocalPort = 7000;

QString withNow(const QString &format) {
  return format.arg(NowText());
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

} // namespace

// ClassicsUI can only clear g_boNonClassicUI, never set it. dsNormal leaves the screen size
// variables unchanged.
void ApplyServerListDocument(TServerInfo &info, const QString &text) {
  info.LoadSrvlist(text);
  g_boFullScreen = info.FullScreen;
  g_boVSync = info.VBlank;
  g_bo3D = info.Do3D;
  if (info.ClassicsUI)
    g_boNonClassicUI = false;
  switch (info.DisplaySize) {
  case ds1024:
    g_nScreenWidth = 1024;
    g_nScreenHeight = 768;
    break;
  case ds800:
    g_nScreenWidth = 800;
    g_nScreenHeight = 600;
    break;
  case dsNormal:
    break;
  }
}

QString DecodeServerListBody(const QByteArray &body, const QByteArray &contentType) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(body);
  // Text is taken as UTF-8 when it decodes cleanly or the Content-Type header says UTF-8.
  // Otherwise the body is read with the ANSI code page.
  if (!utf8.hasError() || http::ContentTypeSaysUtf8(contentType)) {
    if (text.startsWith(QChar(0xFEFF)))
      text.remove(0, 1);
    return text;
  }
  return FromAnsi(body);
}

// CR, LF and CRLF each end a line, and every line, the last included, is written with CRLF.
// "a\nb\r\nc" gives "a\r\nb\r\nc\r\n", and "a\r\r\nb" gives "a\r\n\r\nb\r\n". Empty text stays
// empty.
QString NormaliseLineBreaks(const QString &text) {
  QString result;
  result.reserve(text.size() + text.size() / 16);
  qsizetype start = 0;
  const qsizetype size = text.size();
  while (start < size) {
    qsizetype end = start;
    while (end < size && text[end] != u'\r' && text[end] != u'\n')
      ++end;
    result.append(QStringView(text).sliced(start, end - start));
    result.append(u"\r\n");
    if (end < size && text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n')
      ++end;
    start = end + 1;
  }
  return result;
}

TExeInfo StartupConfiguration() {
  return g_ExeInfo;
}

TDirectoryRetrieval::TDirectoryRetrieval(TServerInfo &info, IDirectoryHost &host,
                                         ConfigurationSource configuration, DocumentLimits limits)
    : info_(info), host_(host), configuration_(std::move(configuration)), limits_(limits) {}

// Setting cancel_ first lets running requests see it through their options before the joins wait
// for them.
TDirectoryRetrieval::~TDirectoryRetrieval() {
  cancel_ = true;
  WaitForServerListDownload();
}

namespace {
// What the status line says when the address at this position failed.
const char16_t *const kAddressFailed[] = {
    u"获取主服务器列表信息失败,正在尝试获取1号备用列表",
    u"获取1号备用服务器列表信息失败,正在尝试获取2号备用列表",
    u"无法获取服务器列表...",
};

// Runs the event loop until the answer arrives. A loop ended early (the application quits)
// leaves the answer unset.
bool WaitForAnswer(const std::function<void(std::function<void(bool)>)> &ask, bool &quitEarly) {
  // The state is shared because the answer callback may run after this function has returned. The
  // QPointer then reads null, so quit() is never called on a destroyed loop.
  struct State {
    std::optional<bool> answer;
    QPointer<QEventLoop> loop;
  };
  auto state = std::make_shared<State>();
  QEventLoop loop;
  state->loop = &loop;
  ask([state](bool answer) {
    state->answer = answer;
    if (state->loop)
      state->loop->quit();
  });
  // An answer delivered during ask() skips the loop entirely.
  if (!state->answer)
    loop.exec();
  quitEarly = !state->answer;
  return state->answer.value_or(false);
}
} // namespace

bool TDirectoryRetrieval::LoadDirectory() {
  bool quitEarly = false;
  const bool answer = WaitForAnswer(
      [this](std::function<void(bool)> done) { LoadDirectoryThen(std::move(done)); }, quitEarly);
  if (quitEarly)
    Cancel(); // the application is quitting: abandon the transfer and the chain
  return answer;
}

void TDirectoryRetrieval::LoadDirectoryThen(std::function<void(bool)> done) {
  Log(withNow(QStringLiteral("开始获取 Mod 列表 %1")));
  Log(QStringLiteral("CheckServerInfo 3"));
  const TExeInfo configuration = configuration_();
  Log(QStringLiteral("CheckServerInfo 5"));
  const QStringList addresses = {configuration.ServerListURL.text(),
                                 configuration.ServerListURL2.text(),
                                 configuration.ServerListURL3.text()};
  Log(QStringLiteral("AExecutableStructure.ServerListURL(%1)").arg(addresses[0]));
  Log(QStringLiteral("AExecutableStructure.ServerListURL2(%1)").arg(addresses[1]));
  Log(QStringLiteral("AExecutableStructure.ServerListURL3(%1)").arg(addresses[2]));

  // The configuration is read once per load. The local list counts as success without any network
  // access.
  if (addresses[0].isEmpty() || addresses[0] == QLatin1String("local")) {
    loadLocalList();
    done(true);
    return;
  }
  tryAddress(addresses, 0, std::move(done));
}

// One address of the fallback chain; a quit meanwhile ends the chain without reporting the
// addresses not asked.
void TDirectoryRetrieval::tryAddress(const QStringList &addresses, int index,
                                     std::function<void(bool)> done) {
  // A successful fetch ends the chain even when its document names no server list; directoryKnown
  // then reports failure. kAddressFailed is indexed by position, so it must have an entry for each
  // address.
  FetchModinfoThen(addresses[index], [this, addresses, index, done](bool fetched) {
    if (cancel_) {
      done(false);
      return;
    }
    if (!fetched) {
      Print(StatusInfo, QString::fromUtf16(kAddressFailed[index]));
      if (index + 1 < addresses.size()) {
        tryAddress(addresses, index + 1, done);
        return;
      }
    }
    done(directoryKnown());
  });
}

bool TDirectoryRetrieval::directoryKnown() {
  if (info_.Modinfo.srvlist.isEmpty()) {
    Print(StatusFailure, QStringLiteral("获取登陆器列表失败..."));
    return false;
  }
  Log(QStringLiteral("登陆器列表 %1").arg(info_.Modinfo.srvlist));
  Print(StatusInfo, QStringLiteral("更新登陆器列表完成..."));
  return true;
}

void TDirectoryRetrieval::loadLocalList() {
  Log(QStringLiteral("CheckServerInfo 7"));
  info_.SetResFolder(QStringLiteral("VexaResource\\"));
  for (const LocalServer &local : kLocalServers) {
    TServerItem &server = info_.ServerList.Add();
    server.GroupName = QStringLiteral("本地测试");
    server.DisplayName = QString::fromUtf16(local.displayName);
    server.Host = QString::fromUtf16(local.host);
    server.Port = kLocalPort;
    server.ImageIndex = 1;
  }
  host_.ShowLocalList();
}

bool TDirectoryRetrieval::FetchModinfo(const QString &url) {
  bool quitEarly = false;
  const bool answer = WaitForAnswer(
      [this, url](std::function<void(bool)> done) { FetchModinfoThen(url, std::move(done)); },
      quitEarly);
  if (quitEarly)
    Cancel();
  return answer;
}

void TDirectoryRetrieval::FetchModinfoThen(const QString &url, std::function<void(bool)> done) {
  // An empty address fails at once, so an unset fallback simply moves the chain on.
  if (url.isEmpty()) {
    done(false);
    return;
  }
  Log(withNow(QStringLiteral("请求 Mod 列表 %1")));
  // The request runs on a worker while the UI thread keeps handling events, so the window
  // paints and can be dragged; the busy flag keeps the server tree's selection.
  workers_.emplace_back([this, url, done = std::move(done)] {
    QByteArray body;
    std::exception_ptr failure;
    try {
      http::Options options = documentOptions();
      options.userAgent = QString::fromLatin1(http::kBrowserUserAgent);
      options.noCache = true;
      body = http::Get(url, options).body;
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(
        &uiContext_,
        [this, url, body, failure, done] { done(applyFetchedModinfo(url, body, failure)); },
        Qt::QueuedConnection);
  });
}

bool TDirectoryRetrieval::applyFetchedModinfo(const QString &url, const QByteArray &body,
                                              std::exception_ptr failure) {
  try {
    // The worker's failure is rethrown here so it is logged the same way as failures while
    // applying.
    if (failure)
      std::rethrow_exception(failure);
    // A cancelled load stores nothing, even when a body arrived.
    if (cancel_)
      return false;
    Log(withNow(QStringLiteral("处理 Mod 列表 %1")));
    ApplyModinfo(body);
    Log(withNow(QStringLiteral("读取 Mod 列表 %1")));
    return true;
  } catch (...) {
    Log(QStringLiteral("FetchModinfo %1: %2").arg(url, errorText(std::current_exception())));
    return false;
  }
}

void TDirectoryRetrieval::ApplyModinfo(const QByteArray &body) {
  // The directory is reset before loading, so nothing from an earlier document survives.
  info_.ResetDirectory();
  info_.LoadModinfo(FromAnsi(body));
  const QString &address = info_.Modinfo.srvlist;
  Log(QStringLiteral("ModeInfo.ServerList: ") + address);
  if (address.isEmpty()) {
    Log(QStringLiteral("ModeInfo.ServerList: 无效"));
    return;
  }
  Log(withNow(QStringLiteral("准备下载 Server 列表 %1")));
  // This starts the download and returns at once; WhenServerListSettled reports when it ends.
  StartServerListDownload(address);
}

void TDirectoryRetrieval::StartServerListDownload(const QString &url) {
  Log(QStringLiteral("DownLoadSrvList %1").arg(url));
  if (url.isEmpty())
    return;
  // The counter is raised on the UI thread before the worker exists, and lowered only in
  // downloadEnded, which is also on the UI thread.
  ++downloadsUnderWay_;
  workers_.emplace_back([this, url] { downloadServerList(url); });
}

void TDirectoryRetrieval::Cancel() {
  cancel_ = true;
}

void TDirectoryRetrieval::WhenServerListSettled(QObject *context, std::function<void()> settled) {
  // With no download pending the callback runs at once. Otherwise it is stored with its context.
  if (downloadsUnderWay_ == 0) {
    settled();
    return;
  }
  settledWaiters_.emplace_back(context, std::move(settled));
}

void TDirectoryRetrieval::downloadEnded(const std::optional<QString> &text) {
  if (text)
    applyServerList(*text);
  if (--downloadsUnderWay_ > 0)
    return;
  // Waiters are moved out before running, so a callback that registers another waiter does not
  // change the list being walked.
  const auto waiters = std::exchange(settledWaiters_, {});
  for (const auto &[context, settled] : waiters)
    if (context)
      settled();
}

void TDirectoryRetrieval::WaitForServerListDownload() {
  // Joins fetch workers as well as server-list workers.
  for (std::thread &worker : workers_)
    if (worker.joinable())
      worker.join();
  workers_.clear();
}

// Runs on the worker thread: everything that touches the directory happens on the UI thread.
void TDirectoryRetrieval::downloadServerList(const QString &url) {
  // Any failure leaves text unset, but downloadEnded is still posted so the pending count always
  // falls.
  std::optional<QString> text;
  try {
    Print(StatusInfo, QStringLiteral("开始请求服务器列表信息"));
    Log(withNow(QStringLiteral("请求 Server 列表 %1")));
    const http::Response response = http::Get(url, documentOptions());
    text = NormaliseLineBreaks(DecodeServerListBody(response.body, response.contentType));
    Log(withNow(QStringLiteral("读取 Server 列表 %1")));
    Log(QStringLiteral("SrvList %1").arg(*text));
  } catch (...) {
    Log(QStringLiteral("%1, 原因:%2")
            .arg(QStringLiteral("下载服务器列表信息失败"), errorText(std::current_exception())));
  }
  QMetaObject::invokeMethod(
      &uiContext_, [this, text] { downloadEnded(text); }, Qt::QueuedConnection);
}

http::Options TDirectoryRetrieval::documentOptions() const {
  http::Options options;
  options.totalTimeout = limits_.overall;
  options.lowSpeedTime = limits_.stall;
  options.maxBodyBytes = kMaxDocumentBytes;
  // Every request shares the one member flag, so Cancel and the destructor reach all of them.
  options.cancel = &cancel_;
  return options;
}

void TDirectoryRetrieval::applyServerList(const QString &text) {
  try {
    // An exception from the host is logged and the completion status is not printed.
    host_.ApplyServerList(text);
    Print(StatusInfo, QStringLiteral("服务器列表信息获取完毕"));
  } catch (...) {
    Log(QStringLiteral("%1, 原因:%2")
            .arg(QStringLiteral("下载服务器列表信息失败"), errorText(std::current_exception())));
  }
}

} // namespace vexa
