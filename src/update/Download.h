#pragma once
// A download as a pipeline: the transfer appends to a partial file (resumed with Range),
// an MD5 validator sees every byte, and a finished file is put in place only by a rename.
// Blocking; runs on the calling (worker) thread.
#include "common/Http.h"

#include <QString>

#include <atomic>
#include <functional>

namespace vexa::update {

// Progress values are handed to 32-bit progress bars, so no download may be larger.
inline constexpr qint64 kMaxDownloadBytes = 0x7FFFFFFF;

// The whole file's announced size (-1 when unknown) and the bytes held so far. Called on the
// downloading thread with plain values, so it may be forwarded to another thread as it is.
using ProgressCallback = std::function<void(qint64 total, qint64 held)>;

struct DownloadRequest {
  QString url;         // http(s), or ftp when allowFtp is set
  QString path;        // the partial file: its bytes are kept and the rest is asked for
  QString expectedMd5; // empty: no check; compared without regard to case
  QString userAgent = QString::fromLatin1(http::kBrowserUserAgent);
  bool allowFtp = false;
  // Further attempts are made only after an attempt that added bytes (a cut connection).
  int attempts = 3;
  qint64 maxBytes = kMaxDownloadBytes;
  int maxRedirects = 5;
  const std::atomic<bool> *cancel = nullptr;
  ProgressCallback progress;
};

struct DownloadResult {
  bool complete = false;   // the server sent the whole rest of the file
  bool md5Matches = false; // complete and (no MD5 expected or the file's MD5 equals it)
  QString md5;             // of the file on disk, upper case; empty unless complete
  qint64 size = 0;         // bytes in the file
  QString error;           // why the last attempt failed
  bool ok() const { return complete && md5Matches; }
};

DownloadResult DownloadResumable(const DownloadRequest &request);

// Copies source into a new file beside target and renames it over target, so target is
// never seen half written and a link at target is replaced, not written through.
// Throws std::runtime_error when it cannot.
void PlaceFileAtomically(const QString &source, const QString &target);

bool SameMd5(const QString &a, const QString &b);

} // namespace vexa::update
