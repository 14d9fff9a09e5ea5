/*
 * Runs blocking HTTP(S), and optionally FTP, transfers on a libcurl easy handle created for each
 * call. Get and PostForm10 check the address, initialise libcurl once per process, apply the
 * shared request options and pass the handle to perform. perform streams each body piece through
 * writeBody into the caller's sink and turns any failure into an HttpError with a readable reason.
 * A Transfer on perform's stack carries the sink, start hook, limits and the flags that let
 * describeFailure tell a refused, oversized or cancelled body from a network error. Only the
 * in-memory variants fill Response::body.
 */
#include "common/Http.h"

#include <QByteArrayList>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vexa::http {
namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failure throws out of call_once, which leaves the flag unset, so the next request tries
    // the initialisation again.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpError("libcurl cannot be initialised");
  });
}

struct EasyDeleter {
  void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// State shared between perform and libcurl's write callback for one transfer. The pointers refer
// to perform's arguments and live only while curl_easy_perform runs.
struct Transfer {
  CURL *curl = nullptr;
  const BodySink *sink = nullptr;
  const StartHook *onStart = nullptr;
  bool started = false;
  const Options *options = nullptr;
  // Counts body bytes as they arrive. A server may send no length, so the limit cannot rely on
  // CURLOPT_MAXFILESIZE alone.
  qint64 received = 0;
  bool overLimit = false;
  bool sinkRefused = false;
};

// Tells the start hook what the headers announced; false when it refuses the body.
bool announceStart(Transfer &transfer) {
  // Runs at most once per transfer, whether triggered by the first body piece or by perform after
  // an empty body.
  if (transfer.started)
    return true;
  transfer.started = true;
  if (!transfer.onStart || !*transfer.onStart)
    return true;
  BodyStart start;
  // Status and announced length are read from the handle once the headers are in. A length libcurl
  // cannot report stays -1.
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &start.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
    start.announcedLength = length;
  if ((*transfer.onStart)(start))
    return true;
  transfer.sinkRefused = true;
  return false;
}

size_t writeBody(char *data, size_t size, size_t count, void *userData) {
  auto *transfer = static_cast<Transfer *>(userData);
  const size_t bytes = size * count;
  // Returning fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR. The flags set
  // here let describeFailure name the real reason.
  if (!announceStart(*transfer))
    return 0;
  transfer->received += static_cast<qint64>(bytes);
  const qint64 limit = transfer->options->maxBodyBytes;
  // Counted before the sink sees the piece. With a 16 MiB limit, a piece that takes the total one
  // byte past it is dropped whole and fails the transfer.
  if (limit > 0 && transfer->received > limit) {
    transfer->overLimit = true;
    return 0;
  }
  if (!(*transfer->sink)(data, bytes)) {
    transfer->sinkRefused = true;
    return 0;
  }
  return bytes;
}

// libcurl calls this periodically while the transfer runs; a non-zero return aborts with
// CURLE_ABORTED_BY_CALLBACK, so a cancel takes effect at the next call.
int checkCancel(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto *cancel = static_cast<const std::atomic<bool> *>(userData);
  return cancel && cancel->load() ? 1 : 0;
}

// Proxies from the environment apply, but never to loopback addresses.
QByteArray noProxyList() {
  QByteArray list = "localhost,127.0.0.1,::1";
  for (const char *name : {"no_proxy", "NO_PROXY"}) {
    if (const char *value = std::getenv(name); value && *value)
      return list + ',' + value;
  }
  return list;
}

// libcurl copies the string options, but it uses the header list in place, so the caller keeps the
// list alive until perform returns.
void setRequestOptions(CURL *curl, const QByteArray &url, const Options &options,
                       curl_slist *headers, const QByteArray &agent, const QByteArray &noProxy,
                       const QByteArray &range) {
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.allowFtp ? "http,https,ftp" : "http,https");
  // A redirect never leads from HTTP to FTP.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which a program with many threads cannot
  // share.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Turns any status of 400 or more into CURLE_HTTP_RETURNED_ERROR instead of delivering the error
  // page as a body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // maxRedirects of 0 disables following altogether rather than permitting zero hops.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count()));
  // A value of 0 means no overall limit for libcurl, which matches totalTimeout's default.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  // Lets libcurl refuse a body whose announced length is already too large, before any of it is
  // read; writeBody catches the rest.
  if (options.maxBodyBytes > 0)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.maxBodyBytes));
  // A range rather than libcurl's resume: a server that ignores it answers 200 with the whole
  // body, which the receiver can still use.
  if (!range.isEmpty())
    curl_easy_setopt(curl, CURLOPT_RANGE, range.constData());
  if (!agent.isEmpty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.constData());
  // The progress callback is off unless a cancel flag is given, so transfers without one pay
  // nothing for it.
  if (options.cancel) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options.cancel);
  }
}

// libcurl reports the connect limit, the stall limit and the overall limit alike; its
// timers tell them apart.
std::string describeTimeout(CURL *curl, const Options &options) {
  // Both values are in microseconds. A connect time of 0 means no connection was ever made.
  curl_off_t connected = 0, total = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
  // libcurl's timers start a little apart, so the elapsed time may fall just short of the
  // limit that fired; a stall right before the overall limit is told as the latter.
  const auto overall = std::chrono::microseconds(total) + std::chrono::milliseconds(100);
  // For example, with a 30000 ms limit and 29.95 s elapsed, 29950 + 100 ms reaches the limit, so
  // the overall limit is reported.
  if (options.totalTimeout.count() > 0 && overall >= options.totalTimeout)
    return "no complete answer within the time limit of " +
           std::to_string(options.totalTimeout.count()) + " ms";
  if (connected == 0)
    return "no connection within " + std::to_string(options.connectTimeout.count()) + " ms";
  return "transfer stalled: less than " + std::to_string(options.lowSpeedBytesPerSecond) +
         " bytes a second for " + std::to_string(options.lowSpeedTime.count()) + " s";
}

std::string describeFailure(CURL *curl, CURLcode code, const char *detail, const Transfer &transfer,
                            const Options &options, long status, const QString &url) {
  const std::string where = " (" + url.toStdString() + ")";
  // Checked first because FAILONERROR reports the status through its own code, and HttpError also
  // carries the status.
  if (code == CURLE_HTTP_RETURNED_ERROR)
    return "HTTP status " + std::to_string(status) + where;
  // Either the counter in writeBody or libcurl's own size check may have stopped the transfer.
  if (transfer.overLimit || code == CURLE_FILESIZE_EXCEEDED)
    return "response body exceeds " + std::to_string(options.maxBodyBytes) + " bytes" + where;
  // This also covers a start hook that refused, since announceStart sets the same flag.
  if (transfer.sinkRefused)
    return "the receiver refused the data" + where;
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return "transfer cancelled" + where;
  if (code == CURLE_OPERATION_TIMEDOUT)
    return describeTimeout(curl, options) + where;
  // Prefers libcurl's detailed error buffer and falls back to the generic text for the code when
  // the buffer is empty.
  return std::string(*detail ? detail : curl_easy_strerror(code)) + where;
}

// Declared ahead so that Get, outside the unnamed namespace, can call it before its definition.
Response perform(CURL *curl, const QString &url, const Options &options, const BodySink &sink,
                 const StartHook &onStart);

} // namespace

Response Get(const QString &url, const Options &options, const BodySink &sink,
             const StartHook &onStart) {
  // No scheme guessing: a bare word is no address.
  const bool ftp = options.allowFtp && url.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive);
  if (!ftp && !url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    throw HttpError("not an http(s) address: \"" + url.toStdString() + "\"");
  initialiseCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl)
    throw HttpError("libcurl cannot create a transfer");

  // Stays null when no headers are wanted, which leaves libcurl's header list empty.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (options.noCache) {
    curl_slist *list = curl_slist_append(nullptr, "Cache-Control: no-cache");
    list = curl_slist_append(list, "Pragma: no-cache");
    headers.reset(list);
  }
  const QByteArray encodedUrl = url.toUtf8();
  const QByteArray agent = options.userAgent.toUtf8();
  const QByteArray noProxy = noProxyList();
  // An open-ended range: resumeFrom 1000 gives "1000-", meaning byte 1000 to the end.
  const QByteArray range =
      options.resumeFrom > 0 ? QByteArray::number(options.resumeFrom) + '-' : QByteArray();
  setRequestOptions(curl.get(), encodedUrl, options, headers.get(), agent, noProxy, range);

  // The byte arrays and header list above outlive perform, because they are destroyed only when
  // Get returns.
  return perform(curl.get(), url, options, sink, onStart);
}

namespace {

Response perform(CURL *curl, const QString &url, const Options &options, const BodySink &sink,
                 const StartHook &onStart) {
  Transfer transfer;
  transfer.curl = curl;
  transfer.onStart = &onStart;
  transfer.sink = &sink;
  transfer.options = &options;
  // The write callback receives the Transfer through WRITEDATA, and the error buffer is filled by
  // libcurl.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // The error buffer must stay valid for the whole perform. It is read by describeFailure before
  // this frame ends.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  CURLcode code = curl_easy_perform(curl);
  // An empty body never reaches writeBody, so the start hook is called here. Its refusal is
  // reported like a sink that refused data.
  if (code == CURLE_OK && !announceStart(transfer))
    code = CURLE_WRITE_ERROR;
  Response response;
  // The status is read before any throw, so that HttpError carries it, but only for an HTTP error
  // status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK)
    throw HttpError(describeFailure(curl, code, errorText, transfer, options, response.status, url),
                    code == CURLE_HTTP_RETURNED_ERROR ? response.status : 0);
  const char *contentType = nullptr;
  // The strings returned belong to the handle, which is freed when the caller returns, so they are
  // copied here.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
    response.contentType = contentType;
  const char *effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    response.effectiveUrl = QString::fromUtf8(effective);
  return response;
}

void requireHttpAddress(const QString &url) {
  if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    throw HttpError("not an http(s) address: \"" + url.toStdString() + "\"");
}

} // namespace

Response PostForm10(const QString &url, const QByteArray &body, const Options &options) {
  requireHttpAddress(url);
  initialiseCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl)
    throw HttpError("libcurl cannot create a transfer");
  // The content type must be sent for the server to read the body as form fields.
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  if (options.noCache) {
    // curl_slist_append returns the new head of the list, so ownership passes out and back through
    // release and reset.
    headers.reset(curl_slist_append(headers.release(), "Cache-Control: no-cache"));
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
  }
  const QByteArray encodedUrl = url.toUtf8();
  const QByteArray agent = options.userAgent.toUtf8();
  const QByteArray noProxy = noProxyList();
  // An empty range: a POST never asks for a partial answer.
  setRequestOptions(curl.get(), encodedUrl, options, headers.get(), agent, noProxy, {});
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl reads the body in place, so it must stay alive until perform returns; the caller's
  // array does.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.constData());
  // A redirect after a POST would turn it into a GET; the answer is taken where it is.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);

  QByteArray received;
  // No start hook is passed; the body collects in memory, still bounded by maxBodyBytes.
  Response response = perform(curl.get(), url, options,
                              [&received](const char *data, size_t size) {
                                received.append(data, static_cast<qsizetype>(size));
                                return true;
                              },
                              {});
  response.body = std::move(received);
  return response;
}

Response Get(const QString &url, const Options &options) {
  QByteArray body;
  // The start hook is left at its default, so announceStart returns at once.
  Response response = Get(url, options, [&body](const char *data, size_t size) {
    body.append(data, static_cast<qsizetype>(size));
    return true;
  });
  response.body = std::move(body);
  return response;
}

bool ContentTypeSaysUtf8(const QByteArray &contentType) {
  // Only the first charset parameter decides. For example, text/html; Charset="UTF-8" lowers to
  // charset="utf-8", and with its quotes stripped it matches. A type without a charset gives
  // false.
  for (const QByteArray &part : contentType.split(';')) {
    const QByteArray item = part.trimmed().toLower();
    if (item.startsWith("charset=")) {
      QByteArray charset = item.mid(8).trimmed();
      if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
        charset = charset.mid(1, charset.size() - 2);
      return charset == "utf-8" || charset == "utf8";
    }
  }
  return false;
}

} // namespace vexa::http
