/*
 * Stands in for the login server: a TCP server that reports everything it does as JSON lines on
 * stdout. Each accepted connection gets an id and an entry in connections_ that holds its socket,
 * its read buffer and its challenge state, and readyRead cuts the buffered bytes into frames. The
 * first frame after a challenge is taken as the answer and checked. After that, frames are tried
 * as account requests and are otherwise only reported. RunCommand lets a controlling process
 * greet, send results or raw bytes, flood, add or lock accounts, and close connections.
 */
#include "StandIn.h"

#include "common/Hash.h"
#include "common/StringCipher.h"
#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "login/Greeting.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <cstdio>

namespace standin {
namespace {

// What a launcher may send before closing a frame; more is a broken peer.
constexpr qsizetype kMaxPending = 64 * 1024;
// The upper bound on the payload of the flood command.
constexpr qint64 kMaxFlood = 64LL * 1024 * 1024;

QString newChallenge() {
  // 64 random bits written as 16 upper-case hex digits with leading zeros, so a value of 0x1F
  // gives "000000000000001F".
  const quint64 value = QRandomGenerator::global()->generate64();
  return QString::number(value, 16).toUpper().rightJustified(16, '0');
}

QByteArray greetingFrame(const QString &challenge) {
  const QString enciphered = vexa::EncipherText(challenge, vexa::GreetingPassword());
  return vexa::kFrameStart + vexa::EncodeUtf8Text(enciphered) + vexa::kFrameEnd;
}

// Text that is a well-formed frame but no enciphered challenge.
QByteArray garbageGreetingFrame() {
  return vexa::kFrameStart + vexa::EncodeUtf8Text(QStringLiteral("no challenge here")) +
         vexa::kFrameEnd;
}

// The expected answer is the hex MD5 of the hex MD5 of the challenge. An answer that cannot be
// deciphered counts as a mismatch, not as an error.
bool answerMatches(const QByteArray &payload, const QString &challenge) {
  if (challenge.isEmpty())
    return false;
  try {
    const QString answer =
        vexa::DecipherText(vexa::DecodeUtf8Text(payload), vexa::AnswerPassword());
    return answer == vexa::Md5Hex(vexa::Md5Hex(challenge));
  } catch (const vexa::CipherError &) {
    return false;
  }
}

int sequenceDigit(const QByteArray &body) {
  // The first byte of the body is the sequence digit; -1 marks a body that does not start with a
  // digit.
  return !body.isEmpty() && body[0] >= '0' && body[0] <= '9' ? body[0] - '0' : -1;
}

} // namespace

void Emit(const QJsonObject &event) {
  const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

StandIn::StandIn(const Options &options, QObject *parent)
    : QObject(parent), options_(options), coder_(options.messageKey), accounts_(options_.accounts) {
  connect(&server_, &QTcpServer::newConnection, this, &StandIn::accept);
}

bool StandIn::Listen() {
  return server_.listen(options_.bind, options_.port);
}

void StandIn::accept() {
  // Loops to take every connection queued since the last signal.
  while (QTcpSocket *socket = server_.nextPendingConnection()) {
    const int id = nextId_++;
    Connection &connection = connections_[id];
    connection.socket = socket;
    // The lambdas capture the id rather than a reference to the Connection and look it up each
    // time, because the map entry is erased on disconnect.
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { read(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] {
      const auto found = connections_.find(id);
      if (found == connections_.end())
        return;
      // deleteLater is used because this handler runs inside the socket's own signal.
      found->second.socket->deleteLater();
      connections_.erase(found);
      Emit({{"event", "closed"}, {"connection", id}});
    });
    Emit({{"event", "connected"}, {"connection", id}});
    greet(id, connection, true);
  }
}

// The greeting on accept follows the options; one sent on command is a plain challenge.
void StandIn::greet(int id, Connection &connection, bool onAccept) {
  QByteArray frame;
  // A greeting sent on command always carries a fresh challenge, whatever greeting mode was
  // configured.
  switch (onAccept ? options_.greeting : GreetingMode::Challenge) {
  case GreetingMode::None:
    return;
  case GreetingMode::Garbage:
    frame = garbageGreetingFrame();
    break;
  case GreetingMode::Challenge:
    connection.challenge = newChallenge();
    // A new challenge clears answered, so the next frame is again taken as the answer.
    connection.answered = false;
    frame = greetingFrame(connection.challenge);
    break;
  }
  const bool withResult = onAccept && options_.resultWithGreeting;
  // The result frame goes out in the same write, so the launcher receives the greeting and the
  // result together.
  if (withResult)
    frame += resultFrame(*options_.resultWithGreeting);
  connection.socket->write(frame);
  Emit({{"event", "greeting"},
        {"connection", id},
        {"challenge", connection.challenge},
        {"withResult", withResult}});
  if (onAccept && options_.closeAfterGreeting)
    connection.socket->disconnectFromHost();
}

void StandIn::read(int id) {
  const auto found = connections_.find(id);
  if (found == connections_.end())
    return;
  Connection &connection = found->second;
  connection.buffer += connection.socket->readAll();
  while (connection.buffer.contains(vexa::kFrameEnd)) {
    const vexa::TFrameCut cut = vexa::ExtractFrame(connection.buffer);
    connection.buffer.remove(0, cut.consumed);
    // A frame with an empty body is dropped and does not count as the answer.
    if (cut.body.isEmpty())
      continue;
    takeFrame(id, connection, cut.body);
  }
  // The limit is checked after extraction, so it counts only the unterminated remainder: more than
  // 64 KiB without kFrameEnd aborts the connection.
  if (connection.buffer.size() > kMaxPending) {
    Emit({{"event", "error"}, {"connection", id}, {"message", "frame too long; closing"}});
    connection.socket->abort();
  }
}

void StandIn::takeFrame(int id, Connection &connection, const QByteArray &body) {
  const int sequence = sequenceDigit(body);
  // mid(1) skips the sequence digit. A frame that is not an account request falls through and is
  // reported as a plain frame.
  if (connection.answered && takeAccountRequest(id, connection, body.mid(1)))
    return;
  // Frames that arrive before any challenge, or after the answer, are only reported.
  if (connection.answered || connection.challenge.isEmpty()) {
    Emit({{"event", "frame"},
          {"connection", id},
          {"sequence", sequence},
          {"body", QString::fromLatin1(body)}});
    return;
  }
  // Set before the match is checked, so only the first frame after a challenge counts as the
  // answer, whether or not it matches.
  connection.answered = true;
  Emit({{"event", "answer"},
        {"connection", id},
        {"sequence", sequence},
        {"matched", answerMatches(body.mid(1), connection.challenge)}});
}

// Password change and recovery requests are answered at once; the event names the account
// and the result, never a password.
bool StandIn::takeAccountRequest(int id, Connection &connection, const QByteArray &payload) {
  const std::optional<vexa::TAccountRequest> request = vexa::ReadAccountRequest(payload, coder_);
  if (!request)
    return false;
  const bool change = request->messageId == vexa::kChangePasswordRequest;
  // Every request that is not a change request is handled as a recovery.
  const Result result = change ? accounts_.ChangePassword(vexa::AsChangePassword(*request))
                               : accounts_.GetBackPassword(vexa::AsGetBackPassword(*request));
  vexa::TMessageHeader header;
  header.MessageId = result.messageId;
  header.ResultCode = result.code;
  connection.socket->write(resultFrame(header));
  Emit({{"event", "account"},
        {"connection", id},
        {"request", change ? "change" : "recover"},
        {"account", request->fields.value(0)},
        {"messageId", result.messageId},
        {"code", result.code}});
  return true;
}

QByteArray StandIn::resultFrame(const vexa::TMessageHeader &header) const {
  return vexa::kFrameStart + coder_.EncodeHeader(header) + vexa::kFrameEnd;
}

// Commands loop over this copy of the ids and look each one up again, because closing a socket can
// erase its entry from connections_.
std::vector<int> StandIn::openIds() const {
  std::vector<int> ids;
  for (const auto &entry : connections_)
    ids.push_back(entry.first);
  return ids;
}

void StandIn::sendToAll(const QByteArray &bytes, const QString &what) {
  for (auto &[id, connection] : connections_)
    connection.socket->write(bytes);
  Emit({{"event", "sent"},
        {"what", what},
        {"bytes", bytes.size()},
        {"connections", static_cast<int>(connections_.size())}});
}

void StandIn::RunCommand(const QString &line) {
  const QStringList words = line.split(' ', Qt::SkipEmptyParts);
  if (words.isEmpty())
    return;
  const QString &command = words[0];
  bool ok = true, ok2 = true;
  // Each command takes a fixed number of words; any other count falls through to the last branch
  // and is reported as a bad command.
  if (command == "greet" && words.size() == 1) {
    for (const int id : openIds())
      if (const auto found = connections_.find(id); found != connections_.end())
        greet(id, found->second, false);
  } else if (command == "result" && words.size() == 3) {
    vexa::TMessageHeader header;
    header.MessageId = words[1].toUShort(&ok);
    header.ResultCode = words[2].toInt(&ok2);
    if (ok && ok2)
      sendToAll(resultFrame(header), "result");
  } else if (command == "send" && words.size() == 2) {
    const auto bytes = QByteArray::fromHex(words[1].toLatin1());
    // Round-tripping through hex rejects odd lengths and characters that are not hex, since the
    // hex of the decoded bytes then differs from the input.
    ok = bytes.toHex().compare(words[1].toLatin1(), Qt::CaseInsensitive) == 0;
    if (ok)
      sendToAll(bytes, "send");
  } else if (command == "flood" && words.size() == 2) {
    const qint64 size = words[1].toLongLong(&ok);
    // A size of zero, a negative size or a size above 64 MiB is rejected.
    ok = ok && size > 0 && size <= kMaxFlood;
    if (ok)
      sendToAll(vexa::kFrameStart + QByteArray(size, 'A'), "flood");
  } else if (command == "account" && words.size() == 2) {
    ok = accounts_.AddFromText(words[1]);
  } else if (command == "lock" && words.size() == 2) {
    ok = accounts_.Lock(words[1]);
  } else if (command == "close" && words.size() == 1) {
    // The event is emitted before the sockets close, so it comes before their closed events.
    Emit({{"event", "sent"}, {"what", "close"}, {"connections", int(connections_.size())}});
    // Closing runs the disconnect event, which forgets the connection.
    for (const int id : openIds())
      if (const auto found = connections_.find(id); found != connections_.end())
        found->second.socket->disconnectFromHost();
  } else {
    ok = false;
  }
  if (!ok || !ok2)
    Emit({{"event", "error"}, {"message", QStringLiteral("bad command: %1").arg(line)}});
}

} // namespace standin
