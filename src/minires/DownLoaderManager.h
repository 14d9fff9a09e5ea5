#pragma once
// The micro-client download manager: the local channel to the game clients, the scheduler
// thread that turns their requests into downloads, and the download workers.
#include "common/Collections.h"
#include "minires/DoubleList.h"
#include "minires/MiniResFileInfo.h"
#include "minires/MiniResRecords.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace vexa {

struct TClientSession {
  QByteArray Buffer;           // received bytes not yet cut into frames
  std::uint32_t ClientBit = 0; // a single bit, or 0 when all 32 were taken
  std::uint32_t Id = 0;        // what a request's Sender holds
};

// A file waiting for every connected client to report that it reloaded it.
struct TUnlockEntry {
  TRecordText FileName{};
  std::uint32_t RefreshedMask = 0;
  std::uint32_t LockTick = 0;
};

struct TChannelLimits {
  quint16 firstPort = 10000;
  quint16 lastPort = 65535;
  // Bytes one connection may leave uncut, and all connections together.
  qsizetype connectionBytes = 64 * 1024;
  qsizetype totalBytes = 1024 * 1024;
  int connections = 64;
  qsizetype unsentBytes = 1024 * 1024; // notices waiting for one client that does not read
  std::size_t queuedRequests = 4096;   // requests waiting for the scheduler
};

// The scheduler's timings, in ticks of the 32-bit millisecond clock.
inline constexpr std::uint32_t kRerequestAfterMs = 20000;
inline constexpr std::uint32_t kUnlockTimeoutMs = 10000;
inline constexpr std::uint32_t kUnlockWaitEveryMs = 500;
inline constexpr std::uint32_t kRecentPruneEveryMs = 10000;
inline constexpr std::uint32_t kRecentKeepMs = 30000;

// The description document's name under the resource address and in the game directory.
inline constexpr char kPackageDescriptionName[] = "minires.json";

struct TMiniResOptions {
  int normalWorkers = 3;
  int urgentWorkers = 1; // kept free for urgent jobs
  int fetchAttempts = 3; // a part still missing after these is given up (psError)
  std::chrono::milliseconds retryDelay{500};
  qint64 maxFileBytes = 64 * 1024 * 1024; // a ".z" download, before and after inflating
};

class TMiniResWorker;

class TDownLoaderManager : public QObject {
  Q_OBJECT
public:
  inline static const char *const kChannelAddress = "127.0.0.128";

  explicit TDownLoaderManager(TChannelLimits limits = {},
                              platform::IPorts &ports = platform::platform().ports,
                              TMiniResOptions options = {});
  ~TDownLoaderManager() override;

  // Starts the workers and the scheduler thread, which first fetches the package description
  // from resourceBase (falling back to the copy kept in gameDirectory). Later calls do nothing.
  void StartScheduler(const QString &resourceBase, const QString &gameDirectory);
  bool SchedulerRunning() const { return thread_.joinable(); }
  // Wakes the scheduler for new work; any thread.
  void Wake();
  // The 32-bit millisecond tick count; replaced by tests before the scheduler starts.
  TickFunction TickCount = SystemTickCount;

  void OpenChannel();
  bool ChannelOpen() const { return channelOpen_; }
  quint16 ChannelPort() const; // only while ChannelOpen()
  int ConnectedClientCount() const;
  // Sends a notice to every connected client; any thread.
  void Broadcast(std::int32_t ident, const QString &fileName);
  void ForwardMonitorCode(std::int32_t code);
  // The read handler's work on the bytes that arrived for a session: frames cut and their
  // requests queued. False when the session went over its bounds and is to be closed.
  bool Receive(TClientSession &session, const QByteArray &bytes);
  // The first port from the lower limit on that IsPortInUse reports free; 0 when none is.
  quint16 FindFreePort();
  bool IsPortInUse(quint16 port);

  std::atomic<std::uint32_t> ServerFlag{0};
  TGList<std::shared_ptr<TClientSession>> Sessions;
  TGList<TUnlockEntry> UnlockList;
  TDoubleList<std::unique_ptr<TMiniResRequest>> MessageList;
  const int EncodedRecordLength;
  // Off unless set before the channel opens: called on the scheduler thread with the time from
  // a request's arrival on the channel to its hand-out to a worker.
  std::function<void(std::chrono::nanoseconds)> HandOutTrace;

  // Owned by the scheduler thread once it runs.
  std::vector<std::unique_ptr<TMiniResWorker>> Workers; // normal ones first, then reserved
  std::map<QString, std::uint32_t> RecentList;
  TDoubleList<std::unique_ptr<TMiniResRequest>> DownloadList;
  std::unique_ptr<TMiniResFilePackage> Package;
  std::uint32_t LastRecentPrune = 0;
  std::uint32_t LastUnlockPass = 0;
  std::uint32_t OneLoopMaxTime = 0;
  std::uint32_t m_MaxProcessMsgTime = 0;
  std::uint32_t m_MaxProcessDownloadListTime = 0;
  std::uint32_t m_MaxProcessUnlockListTime = 0;
  std::uint32_t m_MaxProcessRecentListTime = 0;

private:
  struct Connection;
  // Scheduler (MiniResScheduler.cpp).
  void SchedulerLoop();
  void LoadPackage();
  void Pass();
  void WaitForWork();
  std::chrono::milliseconds NextDeadline();
  void ProcessMsg();
  void HandleImageRequest(std::unique_ptr<TMiniResRequest> &request);
  void HandleFileRequest(std::unique_ptr<TMiniResRequest> &request);
  void HandleSoundRequest(std::unique_ptr<TMiniResRequest> &request);
  void HandleRefreshed(std::unique_ptr<TMiniResRequest> &request);
  void QueueDownload(std::unique_ptr<TMiniResRequest> &request, bool lockedAppend);
  void ProcessDownloadList();
  TMiniResWorker *FindIdleWorker(bool urgent);
  void ProcessUnlockList();
  void ProcessRecentList();
  void LogClosingLines();
  // Download jobs (MiniResJobs.cpp), on the workers' threads.
  void CarryOut(const TMiniResRequest &job);
  void FetchPart(const QString &jobName);
  void FetchFile(const QString &jobName);
  void MergePart(TImageFilePartInfo &library, const QString &requestName, std::int32_t part,
                 const QByteArray &bytes);
  bool LibraryLocked(const QString &requestName);
  QByteArray Fetch(const QString &jobName, qint64 maxBytes);

  void clientConnected(QTcpSocket *socket);
  void clientRead(Connection &connection);
  void clientDisconnected(QTcpSocket *socket);
  bool cutFrames(TClientSession &session);
  void queueRequest(const TClientSession &session, const QByteArray &body);
  void noteArrival(const TMiniResRequest *request);
  void forgetArrival(const TMiniResRequest *request);
  void traceHandOut(const TMiniResRequest *request);
  void sendToAll(const QByteArray &frame);
  std::uint32_t freeClientBit() const;
  qsizetype bufferedBytes() const;
  Connection *find(QTcpSocket *socket);

  TChannelLimits limits_;
  platform::IPorts &ports_;
  std::unique_ptr<QTcpServer> serverSocket_;
  bool channelOpen_ = false;
  std::vector<std::unique_ptr<Connection>> connections_; // in accept order
  std::uint32_t nextId_ = 1;
  std::mutex sendLock_;

  TMiniResOptions options_;
  QString resourceBase_;
  QString gameDirectory_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex wakeMutex_;
  std::condition_variable wakeSignal_;
  bool woken_ = false;
  // Merges into library files one at a time; unlockReleased_ tells waiting merges that an
  // unlock entry went.
  std::mutex mergeLock_;
  std::mutex unlockMutex_;
  std::condition_variable unlockReleased_;
  // Arrival times of the requests in flight, kept only while HandOutTrace is set.
  std::mutex arrivalsLock_;
  std::unordered_map<const TMiniResRequest *, std::chrono::steady_clock::time_point> arrivals_;
};

} // namespace vexa
