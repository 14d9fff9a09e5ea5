// The scheduler thread of the download manager: requests to jobs, jobs to workers, the unlock
// and recent lists.
#include "common/Http.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniClientLog.h"
#include "minires/MiniResWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// Truncated to 32 bits; used only for pass timings.
std::uint32_t Milliseconds(Clock::duration d) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Unsigned 32-bit difference: right across the wrap of the tick count.
std::uint32_t Elapsed(std::uint32_t now, std::uint32_t then) {
  // For example, now 5 and then 0xFFFFFFF0 give 21.
  return now - then;
}

// What is left of a period that began at then; 0 once it has passed.
std::uint32_t Remaining(std::uint32_t now, std::uint32_t then, std::uint32_t period) {
  const std::uint32_t elapsed = Elapsed(now, then);
  // The +1 matters because the checks use ">". With period 1000 and elapsed 400 this gives 601,
  // and at elapsed 1001 the period counts as passed; elapsed exactly 1000 gives 1.
  return elapsed > period ? 0 : period - elapsed + 1;
}

QString Extension(const QString &name) {
  const qsizetype separator = std::max(name.lastIndexOf('\\'), name.lastIndexOf('/'));
  const qsizetype dot = name.lastIndexOf('.');
  // Only a dot after the last separator counts, so "data.v2\body" has no extension. The result
  // includes the dot.
  return dot > separator ? name.mid(dot) : QString();
}

QString WithExtension(const QString &name, const QString &extension) {
  const QString current = Extension(name);
  // "wav\hit.wav" with ".ogg" gives "wav\hit.ogg"; a name without an extension just gets it
  // appended.
  return name.left(name.size() - current.size()) + extension;
}

void SetName(TMiniResRequest &request, const QString &name) {
  SetRecordText(request.FileName, name);
}

} // namespace

void TDownLoaderManager::StartScheduler(const QString &resourceBase, const QString &gameDirectory) {
  // A second start while the scheduler thread runs is ignored.
  if (thread_.joinable())
    return;
  resourceBase_ = resourceBase;
  gameDirectory_ = gameDirectory;
  // An empty package stands until LoadPackage replaces it on the scheduler thread.
  Package = std::make_unique<TMiniResFilePackage>();
  const auto run = [this](const TMiniResRequest &job) { CarryOut(job); };
  const auto finished = [this] { Wake(); };
  for (int i = 0; i < options_.normalWorkers + options_.urgentWorkers; ++i)
    Workers.push_back(std::make_unique<TMiniResWorker>(i >= options_.normalWorkers, run, finished));
  thread_ = std::thread([this] { SchedulerLoop(); });
}

void TDownLoaderManager::Wake() {
  {
    std::lock_guard guard(wakeMutex_);
    // woken_ is set under the mutex, so a wake that arrives while the scheduler is in Pass makes
    // the next wait return at once.
    woken_ = true;
  }
  wakeSignal_.notify_one();
}

void TDownLoaderManager::SchedulerLoop() {
  // Runs once on the scheduler thread, before the first pass.
  LoadPackage();
  while (!stopping_) {
    Pass();
    WaitForWork();
  }
}

// The description from the resource address, kept in the game directory for the next start;
// the kept copy when the address gives none that reads.
void TDownLoaderManager::LoadPackage() {
  const QString copy = gameDirectory_ + QString::fromLatin1(kPackageDescriptionName);
  std::unique_ptr<TMiniResFilePackage> package;
  try {
    http::Options options;
    options.maxBodyBytes = kMaxDescriptionBytes;
    options.totalTimeout = std::chrono::seconds(30);
    const QByteArray document =
        http::Get(resourceBase_ + QString::fromLatin1(kPackageDescriptionName), options).body;
    package = LoadPackageDescription(document);
    // The kept copy is written only after the document has parsed, never through a link. A failed
    // write is ignored.
    if (!QFileInfo(copy).isSymLink()) {
      QSaveFile file(copy);
      file.setDirectWriteFallback(false);
      if (file.open(QIODevice::WriteOnly) && file.write(document) == document.size())
        file.commit();
    }
  } catch (const std::exception &error) {
    // Errors of the fallback are caught too; a kept copy that is missing, too large or malformed
    // leaves the package empty.
    try {
      MiniClientLog(QStringLiteral("微端版本信息获取失败 : ") +
                    QString::fromStdString(error.what()));
      QFile file(copy);
      if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxDescriptionBytes)
        package = LoadPackageDescription(file.readAll());
    } catch (const std::exception &) {
      package.reset();
    }
  }
  if (!package)
    package = std::make_unique<TMiniResFilePackage>();
  for (auto &library : package->ImageFiles)
    library->Tick = TickCount;
  Package = std::move(package);
}

void TDownLoaderManager::Pass() {
  try {
    const Clock::time_point t0 = Clock::now();
    ProcessMsg();
    const Clock::time_point t1 = Clock::now();
    ProcessDownloadList();
    const Clock::time_point t2 = Clock::now();
    ProcessUnlockList();
    const Clock::time_point t3 = Clock::now();
    ProcessRecentList();
    const std::uint32_t recentTime = Milliseconds(Clock::now() - t3);
    const std::uint32_t passTime = Milliseconds(Clock::now() - t0);
    // Only the slowest pass is kept, together with its time per stage. A stage that throws skips
    // the later stages and leaves the maxima untouched.
    if (passTime > OneLoopMaxTime) {
      OneLoopMaxTime = passTime;
      m_MaxProcessMsgTime = Milliseconds(t1 - t0);
      m_MaxProcessDownloadListTime = Milliseconds(t2 - t1);
      m_MaxProcessUnlockListTime = Milliseconds(t3 - t2);
      m_MaxProcessRecentListTime = recentTime;
    }
  } catch (const std::exception &) {
    // The pass ends here; the next one goes on with what is left.
  }
}

// Sleeps until new work arrives or the next deadline of the unlock or recent list.
void TDownLoaderManager::WaitForWork() {
  const std::chrono::milliseconds timeout = NextDeadline();
  std::unique_lock lock(wakeMutex_);
  wakeSignal_.wait_for(lock, timeout, [this] { return woken_ || stopping_; });
  // Reset after the wait, so a wake that arrived during the previous pass is used up here.
  woken_ = false;
}

std::chrono::milliseconds TDownLoaderManager::NextDeadline() {
  const std::uint32_t now = TickCount();
  // One hour when neither list needs attention. Each unlock entry caps the wait at
  // kUnlockWaitEveryMs and at what is left of its timeout.
  std::uint32_t wait = 3'600'000;
  {
    auto entries = UnlockList.LockList();
    for (const TUnlockEntry &entry : *entries)
      wait = std::min({wait, kUnlockWaitEveryMs, Remaining(now, entry.LockTick, kUnlockTimeoutMs)});
  }
  if (!RecentList.empty())
    wait = std::min(wait, Remaining(now, LastRecentPrune, kRecentPruneEveryMs));
  return std::chrono::milliseconds(wait);
}

void TDownLoaderManager::ProcessMsg() {
  MessageList.Flush();
  TSortList<std::unique_ptr<TMiniResRequest>> &list = MessageList.Main();
  try {
    for (int i = 0; i < list.Count(); ++i) {
      // Handlers take ownership by moving the request into the download list. A request still held
      // afterwards was dropped and is forgotten.
      std::unique_ptr<TMiniResRequest> request = std::move(list[i]); // its place is now none
      if (!request)
        continue;
      switch (request->Kind) {
      case mrImagePart:
        HandleImageRequest(request);
        break;
      case mrFile:
        HandleFileRequest(request);
        break;
      case mrSound:
        HandleSoundRequest(request);
        break;
      case mrRefreshed:
        HandleRefreshed(request);
        break;
      default:
        break;
      }
      if (request) // not queued for download
        forgetArrival(request.get());
    }
  } catch (...) {
    // Slots already handled are removed so they are not visited again; the rest stay for the next
    // pass.
    for (int i = list.Count() - 1; i >= 0; --i)
      if (!list[i])
        list.Delete(i);
    throw;
  }
  for (int i = list.Count() - 1; i >= 0; --i)
    if (!list[i])
      list.Delete(i);
}

void TDownLoaderManager::QueueDownload(std::unique_ptr<TMiniResRequest> &request,
                                       bool lockedAppend) {
  // An urgent request goes to the front and is handed out before everything queued.
  if (request->Urgent != 0)
    DownloadList.Main().Insert(0, std::move(request));
  else if (lockedAppend)
    DownloadList.Append(std::move(request));
  else
    DownloadList.Main().Add(std::move(request));
}

void TDownLoaderManager::HandleImageRequest(std::unique_ptr<TMiniResRequest> &request) {
  const QString name = RecordText(request->FileName);
  TImageFilePartInfo *library = Package->FindImageFile(name);
  if (!library) {
    MiniClientLog(QStringLiteral("没有找到对应的微端版本信息放弃下载 :") + name);
    return;
  }
  const std::int32_t part = library->PartOfImage(request->ImageIndex);
  const auto logPart = [&](const char *format) {
    MiniClientLog(QString::fromUtf8(format).arg(name, QString::number(part)));
  };
  switch (library->GetPartState(part)) {
  case psDowing:
    // A part still downloading after kRerequestAfterMs may be queued again; the break falls
    // through to the queueing below.
    if (Elapsed(TickCount(), library->GetPartTick(part)) <= kRerequestAfterMs) {
      logPart("文件下载中请求放弃 : %1 , Part %2 ");
      return;
    }
    break;
  case PsMerge:
    logPart("文件等待合并中请求放弃 : %1 , Part %2 ");
    return;
  case PsOk:
    logPart("文件已整合,通知刷新并放弃请求 : %1 , Part %2 ");
    // The part is already in the library, so the client only needs to reload it.
    Broadcast(kNoticeReload, name);
    return;
  case psEmpty:
    break;
  default:
    return;
  }
  const QString expected =
      library->LibraryKind == 1 ? QStringLiteral(".ZIL") : QStringLiteral(".DATA");
  // Compared in upper case, so "data\body.zil" passes for a library of kind 1.
  if (Extension(name).toUpper() != expected) {
    MiniClientLog(QStringLiteral("请求文件格式不匹配放弃下载 :") + name);
    return;
  }
  // Part 3 of "data\body.zil" becomes the job "data\body.zil3", which SplitPartName undoes.
  SetName(*request, name + QString::number(part));
  // State and tick are set before queueing, so another request for the part later in this pass is
  // dropped.
  library->SetPartState(part, psDowing);
  library->SetPartTick(part, TickCount());
  QueueDownload(request, true);
}

void TDownLoaderManager::HandleFileRequest(std::unique_ptr<TMiniResRequest> &request) {
  const QString name = RecordText(request->FileName);
  if (!Package->ContainsFile(name))
    return;
  // Files and sounds have no part state; the recent entry alone keeps a duplicate request from
  // starting a second download.
  if (RecentList.count(name) != 0) {
    MiniClientLog(QStringLiteral("文件正在下载中放弃本次下载 :") + name);
    return;
  }
  RecentList[name] = TickCount();
  SetName(*request, name + QStringLiteral(".z"));
  QueueDownload(request, false);
}

void TDownLoaderManager::HandleSoundRequest(std::unique_ptr<TMiniResRequest> &request) {
  // A kind from 1 to 3 indexes the extension table below.
  const int kind = Package->FindSound(RecordText(request->FileName));
  if (kind == 0)
    return;
  const char *const extensions[] = {".wav", ".mp3", ".ogg"};
  const QString name =
      WithExtension(RecordText(request->FileName), QString::fromLatin1(extensions[kind - 1]));
  if (RecentList.count(name) != 0) {
    MiniClientLog(QStringLiteral("文件正在下载中放弃本次下载 :") + name);
    return;
  }
  RecentList[name] = TickCount();
  SetName(*request, name + QStringLiteral(".z"));
  QueueDownload(request, true);
}

void TDownLoaderManager::HandleRefreshed(std::unique_ptr<TMiniResRequest> &request) {
  std::uint32_t bit = 0;
  {
    auto sessions = Sessions.LockList();
    const auto it = std::find_if(sessions->begin(), sessions->end(), [&](const auto &session) {
      // Requests from a connection that is no longer in Sessions are ignored.
      return session->Id == request->Sender;
    });
    if (it == sessions->end())
      return;
    bit = (*it)->ClientBit;
  }
  const QString name = RecordText(request->FileName);
  MiniClientLog(QStringLiteral("客户端: %1 更新文件成功 : %2 ,ServerFlag : %3")
                    .arg(QString::number(bit), name, QString::number(ServerFlag.load())));
  auto entries = UnlockList.LockList();
  const auto entry = std::find_if(entries->begin(), entries->end(), [&](const TUnlockEntry &e) {
    return RecordText(e.FileName).compare(name, Qt::CaseInsensitive) == 0;
  });
  if (entry != entries->end())
    entry->RefreshedMask |= bit;
}

void TDownLoaderManager::ProcessDownloadList() {
  DownloadList.Flush();
  TSortList<std::unique_ptr<TMiniResRequest>> &list = DownloadList.Main();
  while (!list.IsEmpty()) {
    // A job is handed out only when a worker suits the job at the head. If none is idle, the rest
    // wait for the next pass.
    TMiniResWorker *worker = FindIdleWorker(list[0]->Urgent != 0);
    if (!worker)
      return;
    traceHandOut(list[0].get());
    worker->Resume(std::move(list[0]));
    // Resume took the job, so the now-empty slot is removed.
    list.Delete(0);
  }
}

TMiniResWorker *TDownLoaderManager::FindIdleWorker(bool urgent) {
  if (urgent) {
    // Searches from the back, so reserved workers take urgent jobs first and normal workers take
    // them only when all reserved ones are busy.
    for (auto it = Workers.rbegin(); it != Workers.rend(); ++it)
      if (!(*it)->HasJob())
        return it->get();
    return nullptr;
  }
  for (const auto &worker : Workers) {
    if (worker->ReservedForUrgent)
      return nullptr;
    if (!worker->HasJob())
      return worker.get();
  }
  return nullptr;
}

void TDownLoaderManager::ProcessUnlockList() {
  const std::uint32_t now = TickCount();
  // After kUnlockWaitEveryMs without a pass the scheduler waits for the lock. Otherwise it skips
  // this pass when a worker holds the list.
  if (Elapsed(now, LastUnlockPass) > kUnlockWaitEveryMs)
    UnlockList.Lock();
  else if (!UnlockList.TryLock())
    return;
  LastUnlockPass = now;
  bool released = false;
  try {
    std::vector<TUnlockEntry> &entries = UnlockList.Items();
    // Going backwards keeps erase from shifting entries not yet visited. The entry is copied
    // because it is logged after its erase.
    for (auto i = static_cast<qsizetype>(entries.size()) - 1; i >= 0; --i) {
      const TUnlockEntry entry = entries[static_cast<size_t>(i)];
      const char *format = nullptr;
      if (entry.RefreshedMask == ServerFlag)
        format = "文件:%1 所有客户端刷新完毕 进行解锁。";
      else if (Elapsed(now, entry.LockTick) > kUnlockTimeoutMs)
        format = "文件:%1 客户端刷新超时强制进行解锁。";
      if (!format)
        continue;
      entries.erase(entries.begin() + i);
      released = true;
      MiniClientLog(QString::fromUtf8(format).arg(RecordText(entry.FileName)));
    }
  } catch (...) {
    UnlockList.UnLock();
    throw;
  }
  UnlockList.UnLock();
  if (released) {
    // Taking unlockMutex_ lets MergePart waiters re-check LibraryLocked now.
    std::lock_guard guard(unlockMutex_);
    unlockReleased_.notify_all();
  }
}

void TDownLoaderManager::ProcessRecentList() {
  const std::uint32_t now = TickCount();
  // After an entry is pruned for being older than kRecentKeepMs, the same file can be requested
  // again.
  if (Elapsed(now, LastRecentPrune) <= kRecentPruneEveryMs)
    return;
  LastRecentPrune = now;
  std::erase_if(RecentList,
                [now](const auto &item) { return Elapsed(now, item.second) > kRecentKeepMs; });
}

void TDownLoaderManager::LogClosingLines() {
  try {
    MiniClientLog(QStringLiteral("=====微端下载器工作结束===== OneLoopMaxTime:") +
                  QString::number(OneLoopMaxTime));
    MiniClientLog(
        QStringLiteral("m_MaxProcessMsgTime:%1 , m_MaxProcessDownloadListTime:%2 , "
                       "m_MaxProcessUnlockListTime : %3 , m_MaxProcessRecentListTime : %4")
            .arg(m_MaxProcessMsgTime)
            .arg(m_MaxProcessDownloadListTime)
            .arg(m_MaxProcessUnlockListTime)
            .arg(m_MaxProcessRecentListTime));
  } catch (const std::exception &) {
    // A destructor reports nothing.
  }
}

} // namespace vexa
