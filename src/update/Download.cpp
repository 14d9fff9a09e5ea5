/*
 * Runs a resumable download into a partial file and can place a finished file over its target.
 * DownloadResumable hashes the bytes already in the file, then repeats runAttempt. Each attempt
 * asks for the rest starting at the file's size and passes every received piece to both the file
 * and the MD5 digest. The digest therefore always covers exactly the file's bytes: every path that
 * empties the file also resets it. PlaceFileAtomically copies a file to a temporary name beside
 * the target and renames it over the target.
 */
#include "update/Download.h"

#include "common/Hash.h"
#include "common/TempFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <stdexcept>

namespace vexa::update {
namespace {

constexpr long kHttpRangeNotSatisfiable = 416;

struct Attempt {
  qint64 added = 0;
  bool ok = false;
  long failedStatus = 0;
  QString error;
};

// Feeds the bytes already in the partial file to the validator.
bool hashExisting(QFile &file, Md5Digest &md5) {
  if (!file.seek(0))
    return false;
  if (!md5.addFile(file))
    return false;
  // The position is left at the end so that received bytes are appended.
  return file.seek(file.size());
}

Attempt runAttempt(const DownloadRequest &request, QFile &file, Md5Digest &md5) {
  Attempt attempt;
  const qint64 offset = file.size();
  // Bytes in the file, counted here: asking the file would flush and stat it for every piece.
  qint64 held = offset;
  qint64 total = -1;
  http::Options options;
  options.userAgent = request.userAgent;
  options.maxRedirects = request.maxRedirects;
  // The body limit leaves room for the bytes already held: with 1000 held and maxBytes 5000, at
  // most 4000 more are accepted.
  options.maxBodyBytes = request.maxBytes - offset;
  options.resumeFrom = offset;
  options.cancel = request.cancel;
  options.allowFtp = request.allowFtp;
  options.lowSpeedTime = std::chrono::seconds(30);

  const auto onStart = [&](const http::BodyStart &start) {
    // A server that ignores the range sends the whole file again: start over.
    if (offset > 0 && start.status == 200) {
      md5.reset();
      if (!file.resize(0) || !file.seek(0))
        return false;
      held = 0;
    }
    const qint64 base = held;
    // With 1000 bytes held and 500 announced, the total is 1500; an unannounced length keeps it at
    // -1.
    total = start.announcedLength >= 0 ? base + start.announcedLength : -1;
    // Returning false refuses a body that would make the file larger than maxBytes.
    if (total > request.maxBytes)
      return false;
    if (request.progress)
      request.progress(total, base);
    return true;
  };
  const auto sink = [&](const char *data, size_t size) {
    const auto length = static_cast<qint64>(size);
    // A piece that would pass maxBytes, or a short write, stops the transfer with nothing of it
    // added.
    if (held + length > request.maxBytes || file.write(data, length) != length)
      return false;
    md5.add(QByteArrayView(data, length));
    held += length;
    attempt.added += length;
    if (request.progress)
      request.progress(total, held);
    return true;
  };
  try {
    http::Get(request.url, options, sink, onStart);
    attempt.ok = file.flush();
    if (!attempt.ok)
      attempt.error = QStringLiteral("cannot write %1").arg(file.fileName());
  } catch (const http::HttpError &error) {
    // The received bytes are flushed even on failure, so the next attempt resumes after them.
    file.flush();
    attempt.failedStatus = error.status();
    attempt.error = QString::fromStdString(error.what());
  }
  return attempt;
}

} // namespace

bool SameMd5(const QString &a, const QString &b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

DownloadResult DownloadResumable(const DownloadRequest &request) {
  DownloadResult result;
  QFile file(request.path);
  if (!file.open(QIODevice::ReadWrite)) {
    result.error = QStringLiteral("cannot open %1").arg(request.path);
    return result;
  }
  Md5Digest md5;
  if (!hashExisting(file, md5)) {
    result.error = QStringLiteral("cannot read %1").arg(request.path);
    return result;
  }
  bool restarted = false;
  for (int left = request.attempts; left > 0; --left) {
    const Attempt attempt = runAttempt(request, file, md5);
    if (attempt.ok) {
      result.complete = true;
      break;
    }
    result.error = attempt.error;
    // A cancelled download is not retried.
    if (request.cancel && request.cancel->load())
      break;
    // Bytes beyond the server's file: they belong to another file; start over once.
    if (attempt.failedStatus == kHttpRangeNotSatisfiable && file.size() > 0 && !restarted) {
      restarted = true;
      md5.reset();
      if (!file.resize(0) || !file.seek(0))
        break;
      // Raising left makes this one restart free, so it does not use up an attempt.
      ++left;
      continue;
    }
    // Only an attempt that received bytes (a cut connection) earns a retry; one that got nothing
    // ends the loop.
    if (attempt.added == 0)
      break;
  }
  result.size = file.size();
  if (result.complete) {
    result.md5 = md5.hex();
    // An empty expected MD5 counts as a match.
    result.md5Matches = request.expectedMd5.isEmpty() || SameMd5(result.md5, request.expectedMd5);
    if (!result.md5Matches)
      result.error = QStringLiteral("MD5 %1 differs from the expected %2")
                         .arg(result.md5, request.expectedMd5);
  }
  return result;
}

void PlaceFileAtomically(const QString &source, const QString &target) {
  const QFileInfo targetInfo(target);
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + source.toStdString());
  // The temporary file sits beside the target so the rename stays within one filesystem.
  QTemporaryFile out(PartialCopyTemplate(target));
  if (!out.open())
    throw std::runtime_error("cannot create a file beside " + target.toStdString());
  constexpr qint64 kChunk = 256 * 1024;
  while (!in.atEnd()) {
    const QByteArray chunk = in.read(kChunk);
    // An empty read before the end of the file means a read error, not the end.
    if (chunk.isEmpty() && !in.atEnd())
      throw std::runtime_error("cannot read " + source.toStdString());
    if (out.write(chunk) != chunk.size())
      throw std::runtime_error("cannot write beside " + target.toStdString());
  }
  if (!out.flush())
    throw std::runtime_error("cannot write beside " + target.toStdString());
  out.setPermissions(in.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  std::error_code error;
  std::filesystem::rename(out.fileName().toStdString(), target.toStdString(), error);
  if (error)
    throw std::runtime_error("cannot replace " + target.toStdString() + ": " + error.message());
  // The file has moved to target, so the temporary file's destructor must not try to remove it; a
  // throw before this point deletes the copy.
  out.setAutoRemove(false);
}

} // namespace vexa::update
