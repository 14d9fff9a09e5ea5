// The download workers' jobs: fetch a library part or a ".z" file from the resource address
// and put it in place under the game directory.
#include "common/Http.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniClientLog.h"
#include "minires/MiniResPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <thread>

#include <zlib.h>

namespace vexa {
namespace {

// Raised when a single fetch attempt fails. FetchPart and FetchFile catch it along with every
// other std::exception, log it and retry.
class JobError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "data\body.zil3" → ("data\body.zil", 3); the scheduler appended the digits.
std::pair<QString, std::int32_t> SplitPartName(const QString &jobName) {
  // Counts back over the trailing digits only. A name with no trailing digits leaves mid empty,
  // and toInt then gives part 0.
  qsizetype digits = jobName.size();
  while (digits > 0 && jobName[digits - 1].isDigit())
    --digits;
  return {jobName.left(digits), jobName.mid(digits).toInt()};
}

// Expects a zlib-wrapped stream, because inflateInit reads the zlib header. Each inflate call
// fills at most one 64 KiB chunk, and the loop ends on the first result other than Z_OK.
QByteArray Inflate(const QByteArray &compressed, qint64 maxBytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK)
    throw JobError("zlib cannot start");
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  QByteArray out;
  char chunk[64 * 1024];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef *>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    // The size is checked after the append, so up to maxBytes plus one chunk is held before
    // Z_MEM_ERROR ends the loop.
    if (out.size() > maxBytes)
      result = Z_MEM_ERROR;
    else if (result == Z_BUF_ERROR && stream.avail_in == 0)
      result = Z_DATA_ERROR; // the stream ends before its end marker
  }
  inflateEnd(&stream);
  // Only a stream that reached its end marker is returned; bytes after that marker are ignored.
  if (result != Z_STREAM_END)
    throw JobError("the .z file does not inflate");
  return out;
}

} // namespace

QByteArray TDownLoaderManager::Fetch(const QString &jobName, qint64 maxBytes) {
  http::Options options;
  options.maxBodyBytes = maxBytes;
  // Passes the manager's stopping flag to the request.
  options.cancel = &stopping_;
  return http::Get(resourceBase_ + ResourceUrlPath(jobName), options).body;
}

void TDownLoaderManager::CarryOut(const TMiniResRequest &job) {
  const QString name = RecordText(job.FileName);
  // Only image parts are merged into a library; files and sounds both go through FetchFile with
  // their ".z" names.
  if (job.Kind == mrImagePart)
    FetchPart(name);
  else
    FetchFile(name);
}

void TDownLoaderManager::FetchPart(const QString &jobName) {
  const auto [requestName, part] = SplitPartName(jobName);
  TImageFilePartInfo *library = Package->FindImageFile(requestName);
  const TPartStartEnd *range = library ? library->PartRange(part) : nullptr;
  // An unknown library or part ends the job with the part still psDowing, so HandleImageRequest
  // lets the part be requested again after kRerequestAfterMs.
  if (!range)
    return;
  // For example, Start 1000 and End 5000 give 4000 bytes. That length is both the body limit and
  // the exact length the body must have.
  const qint64 length = range->End - range->Start;
  for (int attempt = 1; attempt <= options_.fetchAttempts && !stopping_; ++attempt) {
    try {
      const QByteArray bytes = Fetch(jobName, length);
      if (bytes.size() != length)
        throw JobError("the part has the wrong length");
      // PsMerge makes HandleImageRequest drop new requests for the part while MergePart waits for
      // the library's unlock.
      library->SetPartState(part, PsMerge);
      MergePart(*library, requestName, part, bytes);
      return;
    } catch (const std::exception &error) {
      MiniClientLog(QStringLiteral("文件下载失败 : %1 (%2)")
                        .arg(jobName, QString::fromStdString(error.what())));
      // After a failed attempt, including a failed merge, the part goes back to psDowing until the
      // next attempt.
      library->SetPartState(part, psDowing);
      if (attempt < options_.fetchAttempts)
        std::this_thread::sleep_for(options_.retryDelay);
    }
  }
  // Reached after the last failed attempt, or when stopping ends the loop. HandleImageRequest
  // drops every later request for a psError part.
  library->SetPartState(part, psError);
}

void TDownLoaderManager::FetchFile(const QString &jobName) {
  // Strips the ".z" that HandleFileRequest and HandleSoundRequest appended. The reload notice and
  // the target path use the name without it.
  const QString target = jobName.chopped(2); // without ".z"
  const std::optional<QString> path = PathInGameDirectory(gameDirectory_, target);
  if (!path)
    return;
  for (int attempt = 1; attempt <= options_.fetchAttempts && !stopping_; ++attempt) {
    try {
      WriteFileAtomically(gameDirectory_, *path,
                          Inflate(Fetch(jobName, options_.maxFileBytes), options_.maxFileBytes));
      Broadcast(kNoticeReload, target);
      return;
    } catch (const std::exception &error) {
      MiniClientLog(QStringLiteral("文件下载失败 : %1 (%2)")
                        .arg(jobName, QString::fromStdString(error.what())));
      if (attempt < options_.fetchAttempts)
        std::this_thread::sleep_for(options_.retryDelay);
    }
  }
}

bool TDownLoaderManager::LibraryLocked(const QString &requestName) {
  // The unlock list stays locked through the whole scan.
  auto entries = UnlockList.LockList();
  return std::any_of(entries->begin(), entries->end(), [&](const TUnlockEntry &entry) {
    return RecordText(entry.FileName).compare(requestName, Qt::CaseInsensitive) == 0;
  });
}

// Writes the part into a copy of the library that then replaces it, so a game client that has
// the library open keeps reading the old file until it reloads. Waits while the library's last
// merge is still waiting for the clients' reloads.
void TDownLoaderManager::MergePart(TImageFilePartInfo &library, const QString &requestName,
                                   std::int32_t part, const QByteArray &bytes) {
  const std::optional<QString> path = PathInGameDirectory(gameDirectory_, requestName);
  if (!path)
    throw JobError("the library lies outside the game directory");
  // mergeLock_ is held from the LibraryLocked check until the unlock entry is added. Of several
  // workers waiting on one library, only one merges per unlock cycle, and the next one finds the
  // library locked again.
  std::unique_lock merge(mergeLock_);
  while (LibraryLocked(requestName) && !stopping_) {
    merge.unlock();
    {
      std::unique_lock wait(unlockMutex_);
      // The one-second limit makes the loop re-check stopping_ and the list even if a release is
      // notified between LibraryLocked and this wait.
      unlockReleased_.wait_for(wait, std::chrono::seconds(1));
    }
    merge.lock();
  }
  if (stopping_)
    return;
  // Not null: FetchPart obtained this range for the same library and part.
  const TPartStartEnd &range = *library.PartRange(part);
  PatchFileAtomically(gameDirectory_, *path, range.Start, bytes, library.FileSize);
  library.SetPartState(part, PsOk);
  TUnlockEntry entry;
  SetRecordText(entry.FileName, requestName);
  // LockTick starts the kUnlockTimeoutMs period after which ProcessUnlockList forces the release.
  entry.LockTick = TickCount();
  UnlockList.Add(entry);
  merge.unlock();
  MiniClientLog(
      QStringLiteral("文件合并完成 : %1 , Part %2 ").arg(requestName, QString::number(part)));
  Broadcast(kNoticeReload, requestName);
  // Wakes the scheduler so that NextDeadline takes the new unlock entry into account.
  Wake();
}

} // namespace vexa
