#pragma once
// The micro-client download manager: for now its local channel to the game clients and the
// request queue the channel fills for the scheduler.
#include "common/Collections.h"
#include "minires/DoubleList.h"
#include "minires/MiniResRecords.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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

class TDownLoaderManager : public QObject {
  Q_OBJECT
public:
  inline static const char *const kChannelAddress = "127.0.0.128";

  explicit TDownLoaderManager(TChannelLimits limits = {},
                              platform::IPorts &ports = platform::platform().ports);
  ~TDownLoaderManager() override;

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

private:
  struct Connection;
  void clientConnected(QTcpSocket *socket);
  void clientRead(Connection &connection);
  void clientDisconnected(QTcpSocket *socket);
  bool cutFrames(TClientSession &session);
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
};

} // namespace vexa
