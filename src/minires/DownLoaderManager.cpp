/*
 * Runs the local TCP channel that game clients on this machine connect to. OpenChannel listens on
 * the first free port in the configured range, and each accepted socket gets a Connection holding
 * a shared TClientSession with its own bit in ServerFlag. Received bytes are cut into frames whose
 * bodies are decoded into requests and queued on MessageList, and Wake rouses the scheduler to
 * take them. Open unlock entries gain a newcomer's bit in RefreshedMask and lose a leaver's bit.
 * Broadcast sends notices to every connection, handing the frame to the object's own thread when
 * called from another.
 */
#include "minires/DownLoaderManager.h"

#include "core/Trace.h"
#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "minires/MiniClientLog.h"
#include "minires/MiniResWorker.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace vexa {

// Pairs an accepted socket with its session; the session is shared because Sessions keeps a second
// reference to it.
struct TDownLoaderManager::Connection {
  QTcpSocket *socket = nullptr;
  std::shared_ptr<TClientSession> session;
};

// The qualified call reaches the free function, which the member of the same name would otherwise
// hide; the value is the only body length cutFrames accepts.
TDownLoaderManager::TDownLoaderManager(TChannelLimits limits, platform::IPorts &ports,
                                       TMiniResOptions options)
    : EncodedRecordLength(vexa::EncodedRecordLength()), Package(new TMiniResFilePackage),
      limits_(limits), ports_(ports), options_(options) {}

// Order matters: stopping_ is set, then both the wake signal and unlockReleased_ are notified so
// neither the scheduler loop nor a waiting merge stays asleep, and only after the join are the
// workers destroyed. Each socket is disconnected from this object before its abort so its
// disconnected signal cannot call back into the manager being destroyed.
TDownLoaderManager::~TDownLoaderManager() {
  stopping_ = true;
  if (thread_.joinable()) {
    Wake();
    {
      std::lock_guard guard(unlockMutex_);
      unlockReleased_.notify_all();
    }
    thread_.join();
    Workers.clear(); // each waits for its job, which the stop cuts short
    LogClosingLines();
  }
  for (auto &connection : connections_) {
    connection->socket->disconnect(this);
    connection->socket->abort();
  }
  connections_.clear();
  Sessions.Clear();
  serverSocket_.reset(); // deletes the sockets it parents
}

bool TDownLoaderManager::IsPortInUse(quint16 port) {
  return ports_.isPortInUse(port);
}

// The counter is an int so that lastPort 65535 ends the loop instead of wrapping a quint16 back to
// 0.
quint16 TDownLoaderManager::FindFreePort() {
  for (int port = limits_.firstPort; port <= limits_.lastPort; ++port)
    if (!IsPortInUse(static_cast<quint16>(port)))
      return static_cast<quint16>(port);
  return 0;
}

void TDownLoaderManager::OpenChannel() {
  auto server = std::make_unique<QTcpServer>();
  // One newConnection signal can stand for several pending sockets, so the handler drains them
  // all.
  connect(server.get(), &QTcpServer::newConnection, this, [this] {
    while (serverSocket_ && serverSocket_->hasPendingConnections())
      clientConnected(serverSocket_->nextPendingConnection());
  });
  const quint16 port = FindFreePort();
  // Port 0 would let the system choose one outside the range: no free port means no channel.
  if (port == 0 || !server->listen(QHostAddress(QString::fromLatin1(kChannelAddress)), port)) {
    Log(QStringLiteral("local channel cannot listen: %1").arg(server->errorString()));
    return;
  }
  // Stored only after listen succeeded, so ChannelPort and ConnectedClientCount report 0 for a
  // channel that failed.
  serverSocket_ = std::move(server);
  channelOpen_ = true;
}

quint16 TDownLoaderManager::ChannelPort() const {
  return serverSocket_ ? serverSocket_->serverPort() : 0;
}

int TDownLoaderManager::ConnectedClientCount() const {
  return serverSocket_ ? static_cast<int>(connections_.size()) : 0;
}

// Null once clientDisconnected has erased the Connection, which the readyRead handler must allow
// for.
TDownLoaderManager::Connection *TDownLoaderManager::find(QTcpSocket *socket) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [socket](const auto &c) { return c->socket == socket; });
  return it == connections_.end() ? nullptr : it->get();
}

// The lowest bit no other connected client holds; 0 once all 32 are taken.
std::uint32_t TDownLoaderManager::freeClientBit() const {
  // Example: with bits 1 and 2 held, candidate goes 1, 2, 4 and 4 is returned; a session given 0
  // sets no bit in ServerFlag or any mask.
  std::uint32_t candidate = 1;
  for (int tries = 0; tries < 32; ++tries, candidate <<= 1) {
    const bool held = std::any_of(connections_.begin(), connections_.end(), [&](const auto &c) {
      return c->session->ClientBit == candidate;
    });
    if (!held)
      return candidate;
  }
  return 0;
}

qsizetype TDownLoaderManager::bufferedBytes() const {
  qsizetype total = 0;
  for (const auto &connection : connections_)
    total += connection->session->Buffer.size();
  return total;
}

// Over the connection limit the socket is refused at once; otherwise Qt's read buffer is capped at
// connectionBytes. The new bit goes into ServerFlag and every pending unlock entry's
// RefreshedMask, so an entry does not wait for a client that connected after it was made.
void TDownLoaderManager::clientConnected(QTcpSocket *socket) {
  if (static_cast<int>(connections_.size()) >= limits_.connections) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  socket->setReadBufferSize(limits_.connectionBytes);
  auto connection = std::make_unique<Connection>();
  connection->socket = socket;
  connection->session = std::make_shared<TClientSession>();
  connection->session->ClientBit = freeClientBit();
  connection->session->Id = nextId_++;
  const std::uint32_t bit = connection->session->ClientBit;
  Connection &added = *connections_.emplace_back(std::move(connection));
  ServerFlag |= bit;
  Sessions.Add(added.session);
  {
    auto entries = UnlockList.LockList();
    for (TUnlockEntry &entry : *entries)
      entry.RefreshedMask |= bit;
  }
  // The handlers look the socket up instead of holding the Connection, since clientDisconnected
  // can erase it while the socket lives on until deleteLater.
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    if (Connection *c = find(socket))
      clientRead(*c);
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { clientDisconnected(socket); });
  // An error aborts the socket, ending the connection so its disconnection handler removes it.
  connect(socket, &QTcpSocket::errorOccurred, this, [socket] { socket->abort(); });
  Wake();
  MiniClientLog(QStringLiteral("通讯建立:") + QString::number(bit));
}

// A false from Receive means a bound was broken, and the abort ends the connection.
void TDownLoaderManager::clientRead(Connection &connection) {
  if (!Receive(*connection.session, connection.socket->readAll()))
    connection.socket->abort();
}

// If cutFrames gave up the buffer it is already empty and the client stays. Otherwise what remains
// uncut is checked: with the defaults, 70 000 bytes on one connection exceed 65 536 and return
// false.
bool TDownLoaderManager::Receive(TClientSession &session, const QByteArray &bytes) {
  session.Buffer += bytes;
  if (!cutFrames(session))
    return true; // the buffer is given up, the connection stays
  // What a frame cut leaves behind is bounded per connection and for all of them together.
  if (session.Buffer.size() > limits_.connectionBytes || bufferedBytes() > limits_.totalBytes) {
    Log(QStringLiteral("local channel: client %1 sent too much unframed data; closing it")
            .arg(session.Id));
    session.Buffer.clear();
    return false;
  }
  return true;
}

// Cuts whole frames off the buffer and queues their requests; stops at the first frame whose
// body is not one encoded record. The consumed prefix is dropped once, so a read holding many
// frames costs time linear in its size. False when the buffer had to be given up.
bool TDownLoaderManager::cutFrames(TClientSession &session) {
  qsizetype consumed = 0;
  try {
    const QByteArrayView buffer(session.Buffer);
    // Each pass works on the unconsumed tail. A body of the wrong length still counts as consumed,
    // so that frame is dropped and the frames after it wait for the next read.
    while (buffer.sliced(consumed).contains(kFrameEnd)) {
      const TFrameCut cut = ExtractFrame(buffer.sliced(consumed));
      consumed += cut.consumed;
      if (cut.body.size() != EncodedRecordLength)
        break;
      queueRequest(session, cut.body);
    }
  } catch (const std::exception &) {
    session.Buffer.clear();
    return false;
  }
  // The view above points into Buffer, so the prefix is removed only after the loop.
  session.Buffer.remove(0, consumed);
  return true;
}

// The request is zeroed so fields the body does not fill are 0, and Sender is overwritten with the
// session's Id whatever the client sent. The arrival is noted before the append because the
// scheduler may take the request at once, and forgotten when the queue already holds
// queuedRequests.
void TDownLoaderManager::queueRequest(const TClientSession &session, const QByteArray &body) {
  auto request = std::make_unique<TMiniResRequest>();
  *request = {};
  DecodeInto(body, request.get(), sizeof *request);
  request->Sender = session.Id;
  const TMiniResRequest *queued = request.get();
  noteArrival(queued);
  if (MessageList.AppendBelow(std::move(request), limits_.queuedRequests)) {
    Wake();
    return;
  }
  forgetArrival(queued);
  Log(QStringLiteral("local channel: request queue full; request of client %1 dropped")
          .arg(session.Id));
}

// Keyed by the request's address; traceHandOut removes the entry when the scheduler hands the
// request out.
void TDownLoaderManager::noteArrival(const TMiniResRequest *request) {
  if (!HandOutTrace)
    return;
  std::lock_guard guard(arrivalsLock_);
  arrivals_[request] = std::chrono::steady_clock::now();
}

void TDownLoaderManager::forgetArrival(const TMiniResRequest *request) {
  if (!HandOutTrace)
    return;
  std::lock_guard guard(arrivalsLock_);
  arrivals_.erase(request);
}

// The time is copied under the lock and HandOutTrace runs outside it; a request that was never
// noted is ignored.
void TDownLoaderManager::traceHandOut(const TMiniResRequest *request) {
  if (!HandOutTrace)
    return;
  std::chrono::steady_clock::time_point arrived;
  {
    std::lock_guard guard(arrivalsLock_);
    const auto it = arrivals_.find(request);
    if (it == arrivals_.end())
      return;
    arrived = it->second;
    arrivals_.erase(it);
  }
  HandOutTrace(std::chrono::steady_clock::now() - arrived);
}

// The session is held in a local shared_ptr so it outlives the erased Connection. Its bit is
// cleared from ServerFlag and every unlock entry, and it leaves Sessions before the Connection
// goes.
void TDownLoaderManager::clientDisconnected(QTcpSocket *socket) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [socket](const auto &c) { return c->socket == socket; });
  if (it == connections_.end())
    return;
  const std::shared_ptr<TClientSession> session = (*it)->session;
  ServerFlag &= ~session->ClientBit;
  {
    auto entries = UnlockList.LockList();
    for (TUnlockEntry &entry : *entries)
      entry.RefreshedMask &= ~session->ClientBit;
  }
  {
    auto sessions = Sessions.LockList();
    sessions->erase(std::remove(sessions->begin(), sessions->end(), session), sessions->end());
  }
  connections_.erase(it);
  socket->deleteLater();
  Wake();
}

// A client that does not take its notices is closed before they pile up in its send buffer.
void TDownLoaderManager::sendToAll(const QByteArray &frame) {
  // Stalled sockets are aborted after the loop, since an abort can reach clientDisconnected, which
  // erases from connections_. Example: with the 1 MiB default, a client with 1 048 000 unsent
  // bytes is closed when a 600-byte frame would pass 1 048 576.
  std::vector<QTcpSocket *> stalled;
  for (const auto &connection : connections_) {
    QTcpSocket *socket = connection->socket;
    if (socket->bytesToWrite() + frame.size() > limits_.unsentBytes)
      stalled.push_back(socket);
    else
      socket->write(frame);
  }
  for (QTcpSocket *socket : stalled) {
    Log(QStringLiteral("local channel: a client takes no notices; closing it"));
    socket->abort();
  }
}

// Returns at once without a channel. sendLock_ serialises callers from several threads, and the
// frame is captured by value so it lives until sendToAll runs.
void TDownLoaderManager::Broadcast(std::int32_t ident, const QString &fileName) {
  if (!serverSocket_)
    return;
  std::lock_guard guard(sendLock_);
  TMiniResNotice notice{};
  notice.Ident = ident;
  SetRecordText(notice.FileName, fileName);
  const QByteArray frame = RecordFrame(&notice);
  // Sockets belong to the thread that runs the channel; other threads hand the frame over.
  if (QThread::currentThread() == thread())
    sendToAll(frame);
  else
    QMetaObject::invokeMethod(
        this, [this, frame] { sendToAll(frame); }, Qt::QueuedConnection);
}

// A monitor code travels as a notice whose Ident is the code and whose file name is empty.
void TDownLoaderManager::ForwardMonitorCode(std::int32_t code) {
  Broadcast(code, QString());
}

} // namespace vexa
