#include "login/LoginConnection.h"

#include "support/DemoOperatorProcess.h"
#include "support/StandInProcess.h"
#include "core/Trace.h"
#include "login/Framing.h"
#include "login/MessageCoder.h"
#include "support/StatusTexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test::RunEventsFor;
using test::StandInProcess;
using test::WaitUntil;

// One status report: the kind number handed to the sink and its text. Sequences of these are
// compared whole in the expectations.
struct Status {
  int kind;
  QString text;
  bool operator==(const Status &other) const = default;
};

// Lets gtest print a Status in failure messages, e.g. (2, text).
std::ostream &operator<<(std::ostream &out, const Status &status) {
  return out << "(" << status.kind << ", " << status.text.toStdString() << ")";
}

// Plays both the login host and the result handler, recording every call the connection makes on
// them.
class Recorder : public ILoginHost, public IResultMessageHandler {
public:
  void SetAccountButtons(bool enabled) override { buttons = enabled; }
  void HandleResultMessage(const QByteArray &body) override {
    bodies.push_back(body);
    // std::exchange empties whileHandling before calling it, so the hook runs at most once, even
    // if it leads to another handler call.
    if (whileHandling)
      std::exchange(whileHandling, nullptr)();
  }

  // Stays empty until the connection first sets the buttons, so a test can tell "never set" from
  // false.
  std::optional<bool> buttons;
  std::vector<QByteArray> bodies;
  // Runs once inside the next handler call (a message box's event loop, say).
  std::function<void()> whileHandling;
};

// The header text of a result message as the login server builds it.
QByteArray headerText(quint16 id, qint32 code) {
  TMessageHeader header;
  header.MessageId = id;
  header.ResultCode = code;
  return MessageCoder().EncodeHeader(header);
}

// A body that does not split yields a default header, so MessageId checks fail cleanly rather than
// crash.
TMessageHeader decoded(const QByteArray &body) {
  const auto split = SplitMessage(body);
  return split ? MessageCoder().DecodeHeader(split->header) : TMessageHeader{};
}

QString sendCommand(const QByteArray &bytes) {
  return QStringLiteral("send ") + QString::fromLatin1(bytes.toHex());
}

class LoginLink : public ::testing::Test {
protected:
  // The sink must be in place before any connect, because ConnectLoginServer reports its first
  // status at once.
  void SetUp() override {
    SetStatusSink([this](int kind, const QString &text) { statuses.push_back({kind, text}); });
    link.SetResultMessageHandler(&recorder);
  }
  // Clears the global sink so that later tests do not push into this fixture's destroyed vector.
  void TearDown() override { SetStatusSink(nullptr); }

  void connectTo(quint16 port) { link.ConnectLoginServer(QStringLiteral("127.0.0.1"), port); }
  // Connects and waits until the stand-in has checked the answer of this connection.
  void bringUp(StandInProcess &server) {
    // Counts the answers before connecting, so the wait for one more belongs to this connection
    // and not to an earlier one.
    const size_t answers = server.events("answer").size();
    connectTo(server.port());
    ASSERT_TRUE(server.waitForEvents("answer", answers + 1)) << server.transcript();
    ASSERT_TRUE(server.events("answer").back().value("matched").toBool()) << server.transcript();
  }
  bool waitForStatus(const QString &text) {
    // Waits until text is the newest status, not merely any past one.
    return WaitUntil([&] { return !statuses.empty() && statuses.back().text == text; });
  }
  // Sends through the stand-in and waits until it has written the bytes.
  void send(StandInProcess &server, const QString &command) {
    const size_t sent = server.events("sent").size();
    server.command(command);
    ASSERT_TRUE(server.waitForEvents("sent", sent + 1)) << server.transcript();
  }

  std::vector<Status> statuses;
  Recorder recorder;
  // Declared after recorder, so recorder already exists when the connection is built from it.
  TLoginConnection link{recorder};
};

TEST_F(LoginLink, GreetingIsAnsweredAndTheServerAcceptsTheAnswer) {
  StandInProcess server;
  bringUp(server);
  // The first connection's answer carries sequence digit 0.
  EXPECT_EQ(server.events("answer").front().value("sequence").toInt(), 0);
  ASSERT_TRUE(waitForStatus(test::kServerGood));
  // Connecting is reported with kind 2 and a good server with kind 0, in that order, with nothing
  // in between.
  EXPECT_EQ(statuses, (std::vector<Status>{{2, test::kConnecting}, {0, test::kServerGood}}));
  EXPECT_EQ(recorder.buttons, true);
}

TEST_F(LoginLink, SequenceDigitsRunOnAcrossReconnects) {
  StandInProcess server;
  // Framing while no link is up must send nothing (no frame event below) and must not use up a
  // sequence digit.
  link.FrameMessage("sent while down: dropped, and the digit stays");
  // Eleven connections take the digit through 0 to 9 and then to 1, as the expected string below
  // shows.
  for (int connection = 0; connection < 11; ++connection) {
    bringUp(server);
    if (connection == 1) {
      // The reconnect closed an established link: "closed" first, then "connecting".
      const std::vector<Status> reconnect(statuses.end() - 4, statuses.end() - 1);
      EXPECT_EQ(reconnect,
                (std::vector<Status>{
                    {0, test::kServerGood}, {1, test::kServerClosed}, {2, test::kConnecting}}));
    }
  }
  QString digits;
  for (const QJsonObject &answer : server.events("answer")) {
    digits += QString::number(answer.value("sequence").toInt());
    EXPECT_TRUE(answer.value("matched").toBool());
  }
  EXPECT_EQ(digits, QStringLiteral("01234567891"));
  // No frame event means the message framed while down never reached the server on any later
  // connection.
  EXPECT_TRUE(server.events("frame").empty()) << server.transcript();
}

TEST_F(LoginLink, ReconnectingDisablesTheButtonsUntilTheNewConnection) {
  StandInProcess server;
  bringUp(server);
  ASSERT_EQ(recorder.buttons, true);
  connectTo(server.port());
  // The buttons go off at once, inside ConnectLoginServer, before the new link is up.
  EXPECT_EQ(recorder.buttons, false);
  EXPECT_EQ(statuses.back(), (Status{2, test::kConnecting}));
  ASSERT_TRUE(waitForStatus(test::kServerGood));
  EXPECT_EQ(recorder.buttons, true);
}

TEST_F(LoginLink, ResultFramesAreHandedOverWholeAndInOrder) {
  StandInProcess server;
  bringUp(server);
  send(server, QStringLiteral("result 505 7"));
  ASSERT_TRUE(WaitUntil([&] { return recorder.bodies.size() == 1; }));
  EXPECT_EQ(decoded(recorder.bodies[0]).MessageId, 505);
  EXPECT_EQ(decoded(recorder.bodies[0]).ResultCode, 7);

  // Two frames and some noise between them in one write.
  send(server, sendCommand("#" + headerText(506, 0) + "!noise!#" + headerText(507, 3) + "!"));
  ASSERT_TRUE(WaitUntil([&] { return recorder.bodies.size() == 3; }));
  EXPECT_EQ(decoded(recorder.bodies[1]).MessageId, 506);
  EXPECT_EQ(decoded(recorder.bodies[2]).MessageId, 507);
  EXPECT_EQ(decoded(recorder.bodies[2]).ResultCode, 3);
  // Keeps waiting so that a duplicate frame, or one cut out of the noise, would be seen.
  RunEventsFor(100);
  EXPECT_EQ(recorder.bodies.size(), 3u);
}

TEST_F(LoginLink, AFrameSplitOverTwoReadsIsHandledOnceItsEndArrives) {
  StandInProcess server;
  bringUp(server);
  const QByteArray frame = "#" + headerText(508, 0) + "!";
  // Twenty bytes stop short of the closing '!', so nothing may be handed over yet.
  send(server, sendCommand(frame.left(20)));
  RunEventsFor(200);
  EXPECT_TRUE(recorder.bodies.empty());
  send(server, sendCommand(frame.mid(20)));
  ASSERT_TRUE(WaitUntil([&] { return !recorder.bodies.empty(); }));
  RunEventsFor(100);
  ASSERT_EQ(recorder.bodies.size(), 1u);
  // The body handed over is the header text alone, without the '#' and '!' markers.
  EXPECT_EQ(recorder.bodies[0], headerText(508, 0));
}

TEST_F(LoginLink, FramesThatArriveWhileAHandlerWaitsAreHandledAfterIt) {
  StandInProcess server;
  bringUp(server);
  // The hook runs inside the first handler call, like a nested event loop, and sends the second
  // frame while that call is still open.
  recorder.whileHandling = [&] {
    send(server, QStringLiteral("result 507 1"));
    RunEventsFor(300);
    EXPECT_EQ(recorder.bodies.size(), 1u) << "handled inside the handler before it returned";
  };
  send(server, QStringLiteral("result 506 0"));
  // Nothing more comes from the server: the waiting frame must not need another read event.
  ASSERT_TRUE(WaitUntil([&] { return recorder.bodies.size() == 2; }, 5000));
  EXPECT_EQ(decoded(recorder.bodies[0]).MessageId, 506);
  EXPECT_EQ(decoded(recorder.bodies[1]).MessageId, 507);
}

TEST_F(LoginLink, AFrameInTheGreetingsReadIsLostAndTheNextGreetingIsAnswered) {
  StandInProcess server({"--result-with-greeting", "506:0"});
  connectTo(server.port());
  ASSERT_TRUE(server.waitForEvents("greeting", 1));
  ASSERT_TRUE(waitForStatus(test::kServerGood));
  RunEventsFor(300);
  // The frame that came with the greeting is never handed over, and that greeting gets no answer.
  EXPECT_TRUE(recorder.bodies.empty());
  EXPECT_TRUE(server.events("answer").empty() && server.events("frame").empty())
      << server.transcript();

  // A second greeting on the same link is answered normally, still with digit 0, since no earlier
  // answer used a digit.
  server.command(QStringLiteral("greet"));
  ASSERT_TRUE(server.waitForEvents("answer", 1)) << server.transcript();
  EXPECT_TRUE(server.events("answer").front().value("matched").toBool());
  EXPECT_EQ(server.events("answer").front().value("sequence").toInt(), 0);
  send(server, QStringLiteral("result 505 0"));
  ASSERT_TRUE(WaitUntil([&] { return recorder.bodies.size() == 1; }));
  EXPECT_EQ(decoded(recorder.bodies[0]).MessageId, 505);
}

TEST_F(LoginLink, AGreetingThatDoesNotDecodeIsNotAnswered) {
  // This greeting cannot be decoded: nothing is sent for it, yet the buttons still come on, as
  // checked below.
  StandInProcess server({"--greeting", "garbage"});
  connectTo(server.port());
  ASSERT_TRUE(server.waitForEvents("greeting", 1));
  RunEventsFor(300);
  EXPECT_TRUE(server.events("frame").empty()) << server.transcript();
  EXPECT_EQ(recorder.buttons, true);

  server.command(QStringLiteral("greet"));
  ASSERT_TRUE(server.waitForEvents("answer", 1)) << server.transcript();
  EXPECT_TRUE(server.events("answer").front().value("matched").toBool());
  EXPECT_EQ(server.events("answer").front().value("sequence").toInt(), 0);
}

TEST_F(LoginLink, UnreachableHostsCannotBeConnected) {
  // A short timeout, so the silent port gives up quickly.
  link.SetConnectTimeout(300ms);
  {
    // Each port lives in its own scope and is released before the next case.
    test::RefusingLoopbackPort refusing;
    connectTo(static_cast<quint16>(refusing.port()));
    ASSERT_TRUE(waitForStatus(test::kCannotConnect));
  }
  {
    test::SilentLoopbackPort silent;
    ASSERT_NE(silent.port(), 0);
    connectTo(silent.port());
    ASSERT_TRUE(waitForStatus(test::kCannotConnect));
  }
  // An address the lookup could not supply.
  link.ConnectLoginServer(QString(), 7000);
  // Each attempt reports connecting (2) and then a failure (1). The empty address ends in a link
  // fault instead of cannot-connect.
  const std::vector<Status> expected = {{2, test::kConnecting}, {1, test::kCannotConnect},
                                        {2, test::kConnecting}, {1, test::kCannotConnect},
                                        {2, test::kConnecting}, {1, test::kLinkFault}};
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(recorder.buttons, false);
  EXPECT_FALSE(link.Connecting());
}

TEST_F(LoginLink, ALinkClosedByTheServerReportsTheLoss) {
  {
    StandInProcess server({"--close-after-greeting"});
    connectTo(server.port());
    ASSERT_TRUE(waitForStatus(test::kLinkLost));
    EXPECT_EQ(statuses.back().kind, 1);
    EXPECT_EQ(recorder.buttons, false);
  }
  StandInProcess server;
  bringUp(server);
  ASSERT_TRUE(waitForStatus(test::kServerGood));
  // Stopping the process closes the link from the server's side.
  server.stop();
  ASSERT_TRUE(waitForStatus(test::kLinkLost));
  EXPECT_EQ(recorder.buttons, false);
  EXPECT_FALSE(link.Connected());
}

TEST_F(LoginLink, GarbageIsDiscardedAndTheLinkStaysUp) {
  StandInProcess server;
  bringUp(server);
  QByteArray garbage;
  for (int i = 0; i < 256; ++i)
    if (i != '#' && i != '!')
      garbage += static_cast<char>(i);
  send(server, sendCommand(garbage + "!" + garbage + "!!"));
  send(server, QStringLiteral("result 504 1"));
  ASSERT_TRUE(WaitUntil([&] { return !recorder.bodies.empty(); }));
  RunEventsFor(100);
  ASSERT_EQ(recorder.bodies.size(), 1u);
  EXPECT_EQ(decoded(recorder.bodies[0]).MessageId, 504);
  EXPECT_EQ(statuses.back(), (Status{0, test::kServerGood}));
  EXPECT_EQ(recorder.buttons, true);
}

TEST_F(LoginLink, AnEndlessFrameIsDroppedAndTheNextConnectionStartsClean) {
  StandInProcess server;
  bringUp(server);
  // Floods 4000000 bytes that never close a frame, and the connection drops the link rather than
  // keep buffering.
  send(server, QStringLiteral("flood 4000000"));
  ASSERT_TRUE(waitForStatus(test::kLinkLost));
  EXPECT_EQ(recorder.buttons, false);
  ASSERT_TRUE(server.waitForEvents("closed", 1)) << server.transcript();
  EXPECT_TRUE(recorder.bodies.empty());

  // The new connection starts with an empty buffer, so the next result is handed over exactly,
  // with nothing of the flood in front of it.
  bringUp(server);
  send(server, QStringLiteral("result 505 0"));
  ASSERT_TRUE(WaitUntil([&] { return !recorder.bodies.empty(); }));
  EXPECT_EQ(recorder.bodies[0], headerText(505, 0));
}

TEST_F(LoginLink, APartialFrameLeftByAClosedLinkJoinsTheNextConnectionsData) {
  StandInProcess server;
  bringUp(server);
  const QByteArray frame = "#" + headerText(509, 2) + "!";
  send(server, sendCommand(frame.left(20)));
  // Closing after the first 20 bytes leaves a partial frame behind in the connection.
  server.command(QStringLiteral("close"));
  ASSERT_TRUE(waitForStatus(test::kLinkLost));
  EXPECT_TRUE(recorder.bodies.empty());

  bringUp(server);
  // The rest, arriving on the new connection, completes that old partial frame, which then decodes
  // as 509 with code 2.
  send(server, sendCommand(frame.mid(20)));
  ASSERT_TRUE(WaitUntil([&] { return !recorder.bodies.empty(); }));
  EXPECT_EQ(decoded(recorder.bodies[0]).MessageId, 509);
  EXPECT_EQ(decoded(recorder.bodies[0]).ResultCode, 2);
}

} // namespace
} // namespace vexa
