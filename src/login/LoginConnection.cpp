/*
 * Runs one probe link to a login server at a time. ConnectLoginServer replaces the socket and
 * starts the connect timer. The connected, read, error and disconnected signals then drive the
 * connecting_, connected_ and firstPacket_ flags, the status line and the account buttons. The
 * first read is taken whole as the greeting and answered. Later reads are cut into frames, queued
 * and handed one by one to the result-message handler, with a cap on the bytes held.
 */
#include "login/LoginConnection.h"

#include "core/Trace.h"
#include "login/Framing.h"
#include "login/Greeting.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpSocket>

namespace vexa {
namespace {

// Any other Qt error, including a refused lookup or a network failure, is shown as an aborted
// connection.
int errorCodeOf(QAbstractSocket::SocketError error) {
  switch (error) {
  case QAbstractSocket::ConnectionRefusedError:
    return kErrorRefused;
  case QAbstractSocket::SocketTimeoutError:
    return kErrorTimedOut;
  case QAbstractSocket::HostNotFoundError:
    return kErrorHostNotFound;
  default:
    return kErrorAborted;
  }
}

// Only these two states count as an attempt, so a timer that fires after the link is up does
// nothing.
bool attemptInProgress(const QTcpSocket &socket) {
  return socket.state() == QAbstractSocket::HostLookupState ||
         socket.state() == QAbstractSocket::ConnectingState;
}

} // namespace

TLoginConnection::TLoginConnection(ILoginHost &host, QObject *parent) : TLoginConnection(parent) {
  host_ = &host;
}

TLoginConnection::TLoginConnection(QObject *parent) : QObject(parent) {
  connectTimer_.setSingleShot(true);
  connect(&connectTimer_, &QTimer::timeout, this, &TLoginConnection::connectTimedOut);
}

TLoginConnection::~TLoginConnection() {
  if (socket_) {
    // Detached first so no signal raised while the socket is torn down reaches this half-destroyed
    // object.
    socket_->disconnect(this);
    delete socket_;
  }
}

bool TLoginConnection::Active() const {
  return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void TLoginConnection::ConnectLoginServer(const QString &address, quint16 port) {
  connecting_ = true;
  connected_ = false;
  CloseLoginSocket();
  firstPacket_ = true;
  Print(StatusAction, QStringLiteral("正在连接服务器"));

  // The address is a literal one: a name here means the lookup before it failed.
  const QHostAddress peer(address);
  // QHostAddress is null for a host name or for malformed text, so no socket is made and
  // host-not-found is reported at once.
  if (peer.isNull()) {
    Log(QStringLiteral("login server address \"%1\" is not an IP address").arg(address));
    OnLoginError(kErrorHostNotFound);
    return;
  }
  socket_ = new QTcpSocket(this);
  // Caps how much Qt itself buffers unread, to match the cap takeFrames applies to its own
  // buffers.
  socket_->setReadBufferSize(kMaxHeldBytes);
  connect(socket_, &QTcpSocket::connected, this, &TLoginConnection::OnLoginConnect);
  connect(socket_, &QTcpSocket::readyRead, this, &TLoginConnection::OnLoginRead);
  connect(socket_, &QTcpSocket::errorOccurred, this, &TLoginConnection::socketError);
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    // The socket is dropped before the handler runs. connected_ is still set, so the status line
    // tells a lost link from one that never came up.
    discardSocket();
    OnLoginDisconnect();
  });
  // The timer runs for the whole attempt. OnLoginConnect, discardSocket and connectTimedOut stop
  // it.
  connectTimer_.start(connectTimeout_);
  socket_->connectToHost(peer, port);
}

void TLoginConnection::CloseLoginSocket() {
  // Closing counts as established, so a link that is shutting down still runs the disconnect
  // handler. An attempt still connecting is dropped without any status change.
  const bool wasEstablished = socket_ && (socket_->state() == QAbstractSocket::ConnectedState ||
                                          socket_->state() == QAbstractSocket::ClosingState);
  discardSocket();
  if (wasEstablished)
    OnLoginDisconnect();
}

void TLoginConnection::FrameMessage(QByteArrayView payload) {
  if (!Active()) {
    Log(QStringLiteral("FrameMessage: the login link is not up; payload dropped"));
    return;
  }
  socket_->write(FrameText(frameSequence_, payload));
  // The digit advances only after an actual write: frames carry 0, then 1 to 9 in a cycle.
  frameSequence_ = NextFrameSequence(frameSequence_);
}

void TLoginConnection::OnLoginConnect() {
  connectTimer_.stop();
  // Goes on only when the socket is really in ConnectedState.
  if (!Active())
    return;
  connected_ = true;
  connecting_ = false;
  Print(StatusInfo, QStringLiteral("服务器状态良好"));
  setAccountButtons(true);
}

void TLoginConnection::OnLoginDisconnect() {
  Print(StatusFailure,
        connected_ ? QStringLiteral("服务器连接断开") : QStringLiteral("服务器已关闭"));
  connected_ = false;
  connecting_ = false;
  firstPacket_ = true;
  setAccountButtons(false);
}

void TLoginConnection::OnLoginError(int code) {
  connecting_ = false;
  // kErrorNotSocket changes no text. Timeout and refusal read as "cannot connect"; every other
  // code reads as an abnormal connection. The buttons are disabled in every case.
  if (code != kErrorNotSocket)
    Print(StatusFailure, code == kErrorTimedOut || code == kErrorRefused
                             ? QStringLiteral("无法连接服务器")
                             : QStringLiteral("服务器连接异常"));
  setAccountButtons(false);
}

void TLoginConnection::OnLoginRead() {
  if (!socket_)
    return;
  const QByteArray read = socket_->readAll();
  // firstPacket_ stays set until a greeting has been answered, so every read before that is tried
  // as a greeting.
  if (firstPacket_)
    takeGreeting(read);
  else
    takeFrames(read);
  // Bytes that came in while a handler ran a nested event loop raise no new read event.
  if (socket_ && socket_->bytesAvailable() > 0)
    QMetaObject::invokeMethod(this, &TLoginConnection::OnLoginRead, Qt::QueuedConnection);
}

bool TLoginConnection::AnswerGreeting(QByteArrayView text) {
  const std::optional<QByteArray> answer = GreetingAnswerPayload(text);
  if (!answer) {
    Log(QStringLiteral("login greeting does not decode; waiting for another"));
    return false;
  }
  FrameMessage(*answer);
  return true;
}

// The whole read is the greeting: "#" text "!", markers dropped unseen.
void TLoginConnection::takeGreeting(const QByteArray &read) {
  // Example: the read "#abc!" (5 bytes) gives "abc"; the markers themselves are not checked. A
  // read shorter than 2 bytes gives empty text, which fails to decode.
  const QByteArrayView text =
      read.size() >= 2 ? QByteArrayView(read).sliced(1, read.size() - 2) : QByteArrayView();
  try {
    if (AnswerGreeting(text))
      firstPacket_ = false;
  } catch (const std::exception &error) {
    Log(QStringLiteral("login greeting failed: %1").arg(error.what()));
  }
}

// Frames are cut from the bytes as received: the markers are ASCII, and no byte of a
// multi-byte character in the ANSI code page can be mistaken for one.
void TLoginConnection::takeFrames(const QByteArray &read) {
  receiveBuffer_ += read;
  qsizetype offset = 0;
  const auto rest = [&] { return QByteArrayView(receiveBuffer_).sliced(offset); };
  // Each pass consumes at least one byte. An end marker with no start marker before it is consumed
  // whole, and a start marker with no end marker after it consumes the bytes before it. Example:
  // "#1ab!#2c" cuts "1ab" and stops at "#2c".
  while (rest().size() >= 2 && rest().contains(kFrameEnd)) {
    TFrameCut cut = ExtractFrame(rest());
    offset += cut.consumed;
    // A "#!" frame is consumed but never queued or delivered.
    if (!cut.body.isEmpty()) {
      pendingBytes_ += cut.body.size();
      pendingBodies_.push_back(std::move(cut.body));
    }
  }
  receiveBuffer_.remove(0, offset);
  // The cap covers the unfinished tail and the queued but unhandled bodies together.
  if (receiveBuffer_.size() + pendingBytes_ > kMaxHeldBytes) {
    dropPeer("the login server sends more than a frame may hold");
    return;
  }
  deliverFrames();
}

// A handler may open a message box, whose event loop can bring more frames; they queue
// behind the ones still to be handled, so frames are handled once and in order.
void TLoginConnection::deliverFrames() {
  // A nested call made from inside a handler's event loop only leaves its frames queued; the outer
  // loop delivers them.
  if (delivering_)
    return;
  delivering_ = true;
  // Clears the flag even when a handler throws, so delivery is not blocked for good.
  const auto done = qScopeGuard([this] { delivering_ = false; });
  while (!pendingBodies_.empty()) {
    // Popped and counted off before the handler runs, so a nested delivery cannot handle the same
    // body again.
    const QByteArray body = std::move(pendingBodies_.front());
    pendingBodies_.pop_front();
    pendingBytes_ -= body.size();
    if (handler_)
      handler_->HandleResultMessage(body);
    else
      Log(QStringLiteral("login frame without a handler dropped"));
  }
}

void TLoginConnection::dropPeer(const char *why) {
  Log(QStringLiteral("dropping the login connection: %1").arg(QLatin1String(why)));
  receiveBuffer_.clear();
  pendingBodies_.clear();
  pendingBytes_ = 0;
  CloseLoginSocket();
}

// The socket is replaced for every attempt, so nothing a finished one still has queued can
// reach the handlers.
void TLoginConnection::discardSocket() {
  connectTimer_.stop();
  if (!socket_)
    return;
  // socket_ is cleared before abort, so anything abort sets off finds no socket. deleteLater is
  // used because this can run inside one of the socket's own signals.
  QTcpSocket *old = socket_;
  socket_ = nullptr;
  old->disconnect(this);
  old->abort();
  old->deleteLater();
}

void TLoginConnection::setAccountButtons(bool enabled) {
  // host_ may be null until SetLoginHost is called; the buttons are then left alone.
  if (host_)
    host_->SetAccountButtons(enabled);
}

void TLoginConnection::connectTimedOut() {
  if (!socket_ || !attemptInProgress(*socket_))
    return;
  discardSocket();
  OnLoginError(kErrorTimedOut);
}

void TLoginConnection::socketError() {
  if (!socket_)
    return;
  const QAbstractSocket::SocketError error = socket_->error();
  Log(QStringLiteral("login socket error: %1").arg(socket_->errorString()));
  // A peer's close is reported by the disconnect event that follows.
  if (error == QAbstractSocket::RemoteHostClosedError)
    return;
  const bool established = socket_->state() == QAbstractSocket::ConnectedState ||
                           socket_->state() == QAbstractSocket::ClosingState;
  // Only a failed attempt is discarded here; an established socket is kept.
  if (!established)
    discardSocket();
  OnLoginError(errorCodeOf(error));
}

} // namespace vexa
