#pragma once
// The login server's side of the login link, for demos and tests: greets each connection with
// a challenge, checks the answer, and sends result messages and raw bytes on command. Every
// event is one JSON line on standard output.
#include "Accounts.h"
#include "login/MessageCoder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <map>
#include <optional>
#include <vector>

class QTcpSocket;

namespace standin {

enum class GreetingMode { Challenge, None, Garbage };

struct Options {
  QHostAddress bind{QHostAddress::LocalHost};
  quint16 port = 0;
  GreetingMode greeting = GreetingMode::Challenge;
  bool closeAfterGreeting = false;
  std::optional<vexa::TMessageHeader> resultWithGreeting;
  QByteArray messageKey; // key text of the message coder
  AccountStore accounts;
};

class StandIn : public QObject {
  Q_OBJECT
public:
  explicit StandIn(const Options &options, QObject *parent = nullptr);

  bool Listen();
  quint16 Port() const { return server_.serverPort(); }
  // One command line: greet | result ID CODE | send HEX | flood N | close |
  // account NAME:PASSWORD:BIRTHDAY:Q1:A1:Q2:A2 | lock NAME. A greeting sent on command always
  // carries a real challenge.
  void RunCommand(const QString &line);

private:
  struct Connection {
    QTcpSocket *socket = nullptr;
    QString challenge;
    bool answered = false;
    QByteArray buffer;
  };

  void accept();
  void greet(int id, Connection &connection, bool onAccept);
  void read(int id);
  void takeFrame(int id, Connection &connection, const QByteArray &body);
  std::vector<int> openIds() const;
  void sendToAll(const QByteArray &bytes, const QString &what);
  QByteArray resultFrame(const vexa::TMessageHeader &header) const;
  bool takeAccountRequest(int id, Connection &connection, const QByteArray &payload);

  Options options_;
  QTcpServer server_;
  vexa::TMessageCoder coder_;
  AccountStore &accounts_;
  std::map<int, Connection> connections_;
  int nextId_ = 1;
};

// One JSON object per line on standard output, flushed at once.
void Emit(const QJsonObject &event);

} // namespace standin
