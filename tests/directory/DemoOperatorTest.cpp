// The demo-operator program serving a site folder.
#include "support/DemoOperatorProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>

namespace vexa::test {
namespace {

// Each test gets a fresh site folder, its own demo-operator run with a 200 ms stall, and an
// httplib client bound to that run's port.
class DirDemoOperator : public ::testing::Test {
protected:
  void SetUp() override {
    const QString scratch = NewScratchSubdir(QStringLiteral("operator"));
    root_ = scratch + "/site";
    QDir().mkpath(root_ + "/sub");
    QDir().mkpath(root_ + "/empty");
    payload_.resize(100000);
    for (int i = 0; i < payload_.size(); ++i)
      payload_[i] = static_cast<char>((i * 7919) % 251);
    WriteFileBytes(root_ + "/data.bin", payload_);
    // The {{base}} placeholders are what the JSON test expects the server to replace with its own
    // address.
    WriteFileBytes(root_ + "/doc.json", R"({"srvlist":"{{base}}/s.json","again":"{{base}}"})");
    WriteFileBytes(root_ + "/sub/index.html", "<p>sub</p>");
    WriteFileBytes(root_ + "/empty.txt", "");
    // secret.txt sits beside the root, outside it; escape.txt below is a link inside the root that
    // points to it, for the refusal test.
    WriteFileBytes(scratch + "/secret.txt", "top secret");
    QFile::link(scratch + "/secret.txt", root_ + "/escape.txt");
    server_ = std::make_unique<DemoOperatorProcess>(root_, QStringList{"--stall-ms", "200"});
    // Stops the test when the program did not report its port, showing what it printed on standard
    // error.
    ASSERT_TRUE(server_->started()) << server_->errors().toStdString();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  // The headers go with this one request only.
  httplib::Result get(const std::string &path, const httplib::Headers &headers = {}) {
    return client_->Get(path.c_str(), headers);
  }

  QString root_;
  QByteArray payload_;
  std::unique_ptr<DemoOperatorProcess> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DirDemoOperator, ServesFilesWithTheirLengthAndType) {
  auto result = get("/data.bin");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(payload_.size()));
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(QByteArray::fromStdString(result->body), payload_);

  // A folder path ending in a slash is answered with that folder's index.html.
  result = get("/sub/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "<p>sub</p>");
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");

  result = get("/empty.txt");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Length"), "0");
}

TEST_F(DirDemoOperator, JsonFilesGetTheirBaseAddressFilledIn) {
  auto result = get("/doc.json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  const std::string base = server_->base().toStdString();
  // Both placeholders are replaced, and Content-Length counts the filled-in body, not the file on
  // disk.
  const std::string expected = R"({"srvlist":")" + base + R"(/s.json","again":")" + base + "\"}";
  EXPECT_EQ(result->body, expected);
  EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(expected.size()));
}

TEST_F(DirDemoOperator, RangesAreServedPartially) {
  struct Case {
    std::string range;
    size_t first;
    size_t last;
  };
  // bytes=-5 means the last five bytes, 99995 to 99999; an end past the file, as in 99000-200000,
  // is cut to the last byte 99999; bytes=0-0 is a single byte.
  const Case cases[] = {{"bytes=10-19", 10, 19},
                        {"bytes=99990-", 99990, 99999},
                        {"bytes=-5", 99995, 99999},
                        {"bytes=99000-200000", 99000, 99999},
                        {"bytes=0-0", 0, 0}};
  for (const Case &c : cases) {
    auto result = get("/data.bin", {{"Range", c.range}});
    ASSERT_TRUE(result) << c.range;
    EXPECT_EQ(result->status, 206) << c.range;
    EXPECT_EQ(result->get_header_value("Content-Range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/100000")
        << c.range;
    EXPECT_EQ(
        QByteArray::fromStdString(result->body),
        payload_.mid(static_cast<qsizetype>(c.first), static_cast<qsizetype>(c.last - c.first + 1)))
        << c.range;
  }
  // The first 12 bytes end before the placeholder, so they are the same whether the range counts
  // over the filled-in body or the stored one.
  auto json = get("/doc.json", {{"Range", "bytes=0-11"}});
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 206);
  EXPECT_EQ(json->body, R"({"srvlist":")");
}

TEST_F(DirDemoOperator, UnsatisfiableRangeIs416) {
  // A start at 100000 is already past the last byte 99999; the answer names only the full length.
  for (const std::string range : {"bytes=100000-", "bytes=200000-300000"}) {
    auto result = get("/data.bin", {{"Range", range}});
    ASSERT_TRUE(result) << range;
    EXPECT_EQ(result->status, 416) << range;
    EXPECT_EQ(result->get_header_value("Content-Range"), "bytes */100000") << range;
  }
}

TEST_F(DirDemoOperator, MissingFilesAndFoldersWithoutIndexAre404) {
  // /empty/ is a folder with no index.html.
  for (const std::string path : {"/nothing.json", "/sub/missing", "/empty/"}) {
    auto result = get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
  }
}

TEST_F(DirDemoOperator, PathsLeavingTheRootAreRefused) {
  for (const QByteArray path :
       {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
        "/sub/%2E%2E/%2e%2e/secret.txt", "/escape.txt", "/..%5csecret.txt"}) {
    // A raw socket sends each path exactly as written, dot segments and percent escapes included;
    // Connection: close makes the server end its answer by closing, which RawHttpExchange waits
    // for.
    const QByteArray answer = RawHttpExchange(
        server_->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_FALSE(answer.isEmpty()) << path.constData();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 403")) << path.constData() << "\n"
                                                   << answer.left(200).constData();
    // Besides the 403, the outside file's text must not appear anywhere in the answer.
    EXPECT_FALSE(answer.contains("top secret")) << path.constData();
  }
}

TEST_F(DirDemoOperator, SlowPathServesTheFileAfterItsStall) {
  // The /slow/ prefix maps onto the same root, delayed by the 200 ms stall, and JSON files under
  // it are still filled in.
  auto result = get("/slow/doc.json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find(server_->base().toStdString() + "/s.json"), std::string::npos);
  auto missing = get("/slow/none.bin");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(DirDemoOperatorSlow, SlowRequestsOfClientsThatLeftFreeTheirWorkers) {
  constexpr int kWorkers = 8; // the program's request threads
  const QString root = NewScratchSubdir(QStringLiteral("slow-site"));
  WriteFileBytes(root + "/doc.json", R"({"a":1})");
  // A stall far beyond the wait below: only a freed worker can answer in time.
  DemoOperatorProcess server(root, {"--stall-ms", "3600000"});
  ASSERT_TRUE(server.started()) << server.errors().toStdString();

  // Eight connections each start a stalled request and then drop; a ninth request can only be
  // answered if the program releases the workers those requests held.
  for (int i = 0; i < kWorkers; ++i) {
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.port()));
    ASSERT_TRUE(slow.waitForConnected(5000)) << i;
    slow.write("GET /slow/doc.json HTTP/1.1\r\nHost: x\r\n\r\n");
    // The headers come before the stall: a worker holds the request.
    QByteArray head;
    while (!head.contains("\r\n\r\n") && slow.waitForReadyRead(10000))
      head += slow.readAll();
    ASSERT_TRUE(head.startsWith("HTTP/1.1 200")) << i << ": " << head.constData();
    // abort drops the connection at once, leaving the stalled request with a client that has gone.
    slow.abort();
  }

  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60, 0);
  const auto result = client.Get("/doc.json");
  ASSERT_TRUE(result) << "no worker answered: " << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, R"({"a":1})");
}

TEST_F(DirDemoOperator, EndsCleanlyOnTerminate) {
  // terminate asks the program to stop, and a normal exit with code 0 shows it handled that
  // request. The fixture's destructor then finds the program not running and skips its own
  // shutdown.
  QProcess &process = server_->process();
  process.terminate();
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

// The ranged 20000 bytes at 20000 bytes per second cannot arrive in much under a second. A file
// outside the prefix is not held back: at that rate its 400000 bytes would take 20 seconds.
TEST(DirDemoOperatorRate, FilesUnderThePrefixAreSentAtTheGivenRate) {
  const QString root = NewScratchSubdir(QStringLiteral("rated-site"));
  QDir().mkpath(root + "/mod");
  QByteArray payload(400000, 'r');
  for (int i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(i % 253);
  // Only the first 30000 bytes go under /mod/; the range from 10000 leaves 20000 of them.
  WriteFileBytes(root + "/mod/pack.zip", payload.left(30000));
  WriteFileBytes(root + "/free.bin", payload);
  DemoOperatorProcess server(root, {"--rate", "20000", "--rate-prefix", "/mod/"});
  ASSERT_TRUE(server.started()) << server.errors().toStdString();
  httplib::Client client("127.0.0.1", server.port());

  QElapsedTimer clock;
  clock.start();
  auto rated = client.Get("/mod/pack.zip", {{"Range", "bytes=10000-"}});
  ASSERT_TRUE(rated);
  EXPECT_EQ(rated->status, 206);
  EXPECT_EQ(QByteArray::fromStdString(rated->body), payload.mid(10000, 20000));
  // 900 ms leaves some slack under the one second the rate implies for 20000 bytes.
  EXPECT_GE(clock.elapsed(), 900);

  clock.restart();
  auto free = client.Get("/free.bin");
  ASSERT_TRUE(free);
  EXPECT_EQ(QByteArray::fromStdString(free->body), payload);
  EXPECT_LT(clock.elapsed(), 10000);
}

TEST(DirDemoOperatorOptions, RefusesNonLoopbackAddressesAndBadArguments) {
  const QString program = BuiltProgram(QStringLiteral("tools/demo-operator/demo-operator"));
  const QString root = NewScratchSubdir(QStringLiteral("refuse"));
  // Each list must be refused: a bind address other than loopback, port 70000 above the 65535
  // maximum, no --root, a root that does not exist, a rate of zero or not a number, and a rate
  // prefix without a leading slash.
  const QStringList bad[] = {{"--root", root, "--bind", "0.0.0.0"},
                             {"--root", root, "--bind", "192.168.1.1"},
                             {"--root", root, "--port", "70000"},
                             {"--port", "0"},
                             {"--root", root + "/missing"},
                             {"--root", root, "--rate", "0"},
                             {"--root", root, "--rate", "fast"},
                             {"--root", root, "--rate", "1000", "--rate-prefix", "mod/"}};
  for (const QStringList &arguments : bad) {
    QProcess process;
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(10000)) << arguments.join(' ').toStdString();
    // A refusal is exit code 2 with nothing on standard output, so no listening line was ever
    // printed.
    EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  }
}

} // namespace
} // namespace vexa::test
