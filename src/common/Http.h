#pragma once
// Blocking HTTP GET and form POST on libcurl, for document retrieval and file downloads. Any
// thread.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>

namespace vexa::http {

// The agent text the operators' web servers expect from the module-information request.
inline constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0";
// The default cap of a body kept in memory; readers of documents set their own, smaller one.
inline constexpr qint64 kMemoryBodyLimit = 16 * 1024 * 1024;

// The defaults are the client's own: no agent and no cache headers.
struct Options {
  QString userAgent;    // empty: no User-Agent header
  bool noCache = false; // "Cache-Control: no-cache" and "Pragma: no-cache"
  int maxRedirects = 5;
  std::chrono::milliseconds connectTimeout{5000};
  // A transfer slower than lowSpeedBytesPerSecond for lowSpeedTime is abandoned.
  long lowSpeedBytesPerSecond = 1;
  std::chrono::seconds lowSpeedTime{10};
  // Zero: no limit on the whole transfer.
  std::chrono::milliseconds totalTimeout{0};
  // Zero: no limit. A longer body fails the transfer.
  qint64 maxBodyBytes = kMemoryBodyLimit;
  // Non-zero: ask for the bytes from this offset on (Range, FTP REST); an HTTP server may
  // ignore it and answer 200 with the whole body.
  qint64 resumeFrom = 0;
  // Raised from another thread to abandon the transfer promptly.
  const std::atomic<bool> *cancel = nullptr;
  // Also accept ftp:// addresses (downloads only; documents stay on HTTP).
  bool allowFtp = false;
};

struct Response {
  long status = 0;
  QByteArray body;
  QByteArray contentType; // as the server sent it, empty when absent
  QString effectiveUrl;   // after redirects
};

class HttpError : public std::runtime_error {
public:
  HttpError(const std::string &message, long status = 0)
      : std::runtime_error(message), status_(status) {}
  // The HTTP status when the server answered with an error status, else 0.
  long status() const { return status_; }

private:
  long status_;
};

// Receives the body in pieces; returning false abandons the transfer.
using BodySink = std::function<bool(const char *data, size_t size)>;

// What is known when the body begins: the status (HTTP 200/206, an FTP reply code) and the
// announced length of the body to come (-1 when none was announced).
struct BodyStart {
  long status = 0;
  qint64 announcedLength = -1;
};
// Called once before the first piece of the body, or at the end when the body is empty.
// Returning false abandons the transfer.
using StartHook = std::function<bool(const BodyStart &start)>;

// GET into memory. Throws HttpError on connection failures, time-outs, an HTTP status of
// 400 or more, a body over the limit, a cancel, and addresses other than http(s).
Response Get(const QString &url, const Options &options = {});

// GET into a sink; the returned Response has an empty body.
Response Get(const QString &url, const Options &options, const BodySink &sink,
             const StartHook &onStart = {});

// POST of an already encoded form body ("application/x-www-form-urlencoded") as HTTP/1.0,
// into memory; redirects are not followed. Fails as Get does.
Response PostForm10(const QString &url, const QByteArray &body, const Options &options = {});

// True when the Content-Type names UTF-8 as its charset.
bool ContentTypeSaysUtf8(const QByteArray &contentType);

} // namespace vexa::http
