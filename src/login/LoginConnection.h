#pragma once
// The probe connection to the selected server's login server. It answers the server's
// greeting, keeps the status line and the account buttons in step with the link, and hands
// every later frame to the result-message handler. Lives on the UI thread.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>

class QTcpSocket;

namespace vexa {

// What the link needs of the launcher window.
class ILoginHost {
public:
  virtual ~ILoginHost() = default;
  // Enables or disables the start, register, change-password and recover-password buttons.
  virtual void SetAccountButtons(bool enabled) = 0;
};

// Receives each non-empty frame body after the greeting.
class IResultMessageHandler {
public:
  virtual ~IResultMessageHandler() = default;
  virtual void HandleResultMessage(const QByteArray &body) = 0;
};

// Socket error codes the link tells apart, in the numbering the status rules use.
enum LoginSocketError : int {
  kErrorNotSocket = 10038, // shows nothing
  kErrorTimedOut = 10060,
  kErrorRefused = 10061,
  kErrorAborted = 10053,
  kErrorHostNotFound = 11001,
};

class TLoginConnection : public QObject {
  Q_OBJECT
public:
  // Bytes held for frames not yet finished or not yet handled; a peer that goes past this
  // without closing its frames is dropped.
  static constexpr qsizetype kMaxHeldBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};

  explicit TLoginConnection(ILoginHost &host, QObject *parent = nullptr);
  // Without a host until SetLoginHost: the link exists before the window it reports to.
  explicit TLoginConnection(QObject *parent = nullptr);
  ~TLoginConnection() override;

  void SetLoginHost(ILoginHost *host) { host_ = host; }

  void SetResultMessageHandler(IResultMessageHandler *handler) { handler_ = handler; }
  // How long an attempt may wait for the peer before it counts as timed out.
  void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }

  // Closes any connection or attempt and opens a new one to the dotted IPv4 address.
  void ConnectLoginServer(const QString &address, quint16 port);
  // Ends the connection (running the disconnect handler when it was established) or,
  // silently, an attempt in progress.
  void CloseLoginSocket();
  // Sends "#", the sequence digit, the payload and "!" while the link is established;
  // otherwise drops the payload and keeps the digit.
  void FrameMessage(QByteArrayView payload);

  bool Connecting() const { return connecting_; }
  bool Connected() const { return connected_; }
  bool Active() const;

  void OnLoginConnect();
  void OnLoginDisconnect();
  void OnLoginRead();
  void OnLoginError(int code);
  // Decodes the greeting text (between its markers) and sends the answer; false when it
  // does not decode, leaving the next read to be taken as a greeting again.
  bool AnswerGreeting(QByteArrayView text);

private:
  void takeGreeting(const QByteArray &read);
  void takeFrames(const QByteArray &read);
  void deliverFrames();
  void dropPeer(const char *why);
  void discardSocket();
  void connectTimedOut();
  void socketError();
  void setAccountButtons(bool enabled);

  ILoginHost *host_ = nullptr;
  IResultMessageHandler *handler_ = nullptr;
  QPointer<QTcpSocket> socket_;
  QTimer connectTimer_;
  std::chrono::milliseconds connectTimeout_ = kDefaultConnectTimeout;

  bool connecting_ = false;
  bool connected_ = false;
  bool firstPacket_ = false;
  QByteArray receiveBuffer_;
  std::deque<QByteArray> pendingBodies_;
  qsizetype pendingBytes_ = 0;
  bool delivering_ = false;
  quint8 frameSequence_ = 0;
};

} // namespace vexa
