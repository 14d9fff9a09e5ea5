// The stand-in itself: what it refuses and that its answer check can say no.
#include "support/StandInProcess.h"
#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace vexa {
namespace {

// Any bind address other than loopback, a malformed one included, must make the program exit with
// code 2 before it prints a port line.
TEST(LoginStandIn, RefusesToListenBeyondLoopback) {
  for (const char *address : {"0.0.0.0", "192.168.10.20", "::", "not-an-address"}) {
    QProcess process;
    process.start(test::BuiltProgram(QStringLiteral("tools/login-standin/login-standin")),
                  {"--port", "0", "--bind", address});
    ASSERT_TRUE(process.waitForFinished(10000)) << address;
    EXPECT_EQ(process.exitCode(), 2) << address;
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << address;
  }
}

// A wrong digest, framed with sequence 4, is reported as an unmatched answer that carries that
// digit.
TEST(LoginStandIn, TellsAWrongAnswerFromARightOne) {
  test::StandInProcess server;
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(server.waitForEvents("greeting", 1)) << server.transcript();
  client.write(FrameText(4, EncodeUtf8Text(QStringLiteral("not the digest"))));
  ASSERT_TRUE(server.waitForEvents("answer", 1)) << server.transcript();
  const QJsonObject answer = server.events("answer").front();
  EXPECT_FALSE(answer.value("matched").toBool());
  EXPECT_EQ(answer.value("sequence").toInt(), 4);

  // Whatever follows the answer is logged as a frame of its own.
  client.write("#7abc!");
  ASSERT_TRUE(server.waitForEvents("frame", 1)) << server.transcript();
  // The logged body is the text between the '#' and '!' markers.
  EXPECT_EQ(server.events("frame").front().value("body").toString(), QStringLiteral("7abc"));
}

} // namespace
} // namespace vexa
