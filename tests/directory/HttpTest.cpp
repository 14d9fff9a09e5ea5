// The libcurl GET helper against an in-process loopback server.
#include "common/Http.h"
#include "support/DemoOperatorProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vexa::http {
namespace {

// Runs an httplib server on a free loopback port in a background thread. Each route exercises one
// behaviour of Get: header echo, redirect chains, chosen statuses, large bodies, and a stalled and
// a trickling body.
class DirHttp : public ::testing::Test {
protected:
  void SetUp() override {
    server_.Get("/hello", [this](const httplib::Request &request, httplib::Response &response) {
      // The handler runs on a server thread, so lastHeaders_ is written and read only under
      // mutex_.
      std::lock_guard lock(mutex_);
      lastHeaders_ = request.headers;
      response.set_content("hello body", "text/plain; charset=UTF-8");
    });
    // Each /hop/N redirects to /hop/N-1 until /hop/0, so /hop/N takes N redirects.
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
      const int left = std::stoi(request.matches[1]);
      if (left == 0)
        response.set_content("arrived", "text/plain");
      else
        response.set_redirect("/hop/" + std::to_string(left - 1));
    });
    server_.Get(R"(/status/(\d+))",
                [](const httplib::Request &request, httplib::Response &response) {
                  // The status in the path is sent back as is, together with a body.
                  response.status = std::stoi(request.matches[1]);
                  response.set_content("error page", "text/plain");
                });
    server_.Get("/big", [](const httplib::Request &, httplib::Response &response) {
      response.set_content(std::string(5000, 'x'), "application/octet-stream");
    });
    // The same 5000 bytes as /big but with no declared length: ten 500-byte chunks, then done once
    // the offset reaches 5000.
    server_.Get("/big-chunked", [](const httplib::Request &, httplib::Response &response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [](size_t offset, httplib::DataSink &sink) {
                                              if (offset >= 5000) {
                                                sink.done();
                                                return true;
                                              }
                                              const std::string piece(500, 'y');
                                              return sink.write(piece.data(), piece.size());
                                            });
    });
    server_.Get("/stall", [this](const httplib::Request &, httplib::Response &response) {
      // Declares 100 bytes but never writes one; it raises stallReached_ and blocks until TearDown
      // sets stopping_, then returns false to end the response.
      response.set_content_provider(100, "text/plain", [this](size_t, size_t, httplib::DataSink &) {
        stallReached_ = true;
        while (!stopping_)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      });
    });
    // 40 bytes at 2 bytes a second: fast enough for any stall limit, done after 20 s.
    server_.Get("/trickle", [this](const httplib::Request &, httplib::Response &response) {
      response.set_content_provider(40, "text/plain",
                                    [this](size_t, size_t, httplib::DataSink &sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                      // Stops writing once stopping_ is set, so TearDown's stop is
                                      // not held up for the rest of the 20 seconds.
                                      return !stopping_ && sink.write("t", 1);
                                    });
    });
    // bind_to_any_port picks a free port and returns it; ASSERT_GT rejects a failed bind.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() reaches the accept loop only once it runs.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server_.is_running());
  }

  void TearDown() override {
    // stopping_ is raised before stop() so handler threads held in /stall or /trickle return and
    // the server can finish.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  QString url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }

  httplib::Server server_;
  std::thread thread_;
  // Shared between the server's handler threads and the test thread, hence atomic.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stallReached_{false};
  int port_ = 0;
  std::mutex mutex_;
  httplib::Headers lastHeaders_;
};

TEST_F(DirHttp, SendsOnlyTheHeadersAskedFor) {
  Options browser;
  browser.userAgent = QString::fromLatin1(kBrowserUserAgent);
  browser.noCache = true;
  struct Case {
    const char *name;
    Options options;
    std::string agent, cacheControl, pragma;
  };
  // Default Options must send none of the three headers; header() below gives an empty string for
  // a header that was absent.
  const Case cases[] = {{"the client's defaults", Options(), "", "", ""},
                        {"browser agent and no cache", browser,
                         "Mozilla/5.0 (Windows NT 5.1; rv:8.0) Gecko/20100101 Firefox/8.0",
                         "no-cache", "no-cache"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Response response = Get(url("/hello"), c.options);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello body");
    EXPECT_EQ(response.contentType, "text/plain; charset=UTF-8");
    // The lock is taken after Get returns, by which time the handler has stored this request's
    // headers.
    std::lock_guard lock(mutex_);
    auto header = [this](const char *name) {
      const auto it = lastHeaders_.find(name);
      return it == lastHeaders_.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("User-Agent"), c.agent);
    EXPECT_EQ(header("Cache-Control"), c.cacheControl);
    EXPECT_EQ(header("Pragma"), c.pragma);
  }
}

TEST_F(DirHttp, FollowsUpToFiveRedirects) {
  // Five redirects are followed and effectiveUrl names the last address; a chain of six throws.
  const Response response = Get(url("/hop/5"));
  EXPECT_EQ(response.body, "arrived");
  EXPECT_EQ(response.effectiveUrl, url("/hop/0"));
  EXPECT_THROW(Get(url("/hop/6")), HttpError);
}

TEST_F(DirHttp, ErrorStatusesFail) {
  // 4xx and 5xx answers throw with the status kept and written into the message; 204 is a success
  // even though it is not 200.
  for (int status : {400, 404, 500, 503}) {
    try {
      Get(url(QStringLiteral("/status/%1").arg(status)));
      ADD_FAILURE() << status << " did not fail";
    } catch (const HttpError &e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_NE(std::string(e.what()).find(std::to_string(status)), std::string::npos);
    }
  }
  EXPECT_EQ(Get(url("/status/204")).status, 204);
}

TEST_F(DirHttp, BodiesOverTheLimitFail) {
  Options options;
  options.maxBodyBytes = 4096;
  EXPECT_THROW(Get(url("/big"), options), HttpError);
  EXPECT_THROW(Get(url("/big-chunked"), options), HttpError);
  options.maxBodyBytes = 5000;
  // The limit is inclusive: a body of exactly maxBodyBytes passes, with or without a declared
  // length.
  EXPECT_EQ(Get(url("/big"), options).body.size(), 5000);
  EXPECT_EQ(Get(url("/big-chunked"), options).body.size(), 5000);
}

// The overall limit stands behind the stall limit here, and the reverse below: each test
// fails, not hangs, when the limit it names does not work.
TEST_F(DirHttp, StalledTransferHitsTheStallLimit) {
  Options options;
  // A second without data trips the stall limit well before the 30-second overall limit; status 0
  // marks a failure with no HTTP status.
  options.lowSpeedTime = std::chrono::seconds(1);
  options.totalTimeout = std::chrono::seconds(30);
  try {
    Get(url("/stall"), options);
    ADD_FAILURE() << "a stalled transfer succeeded";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.status(), 0);
    EXPECT_NE(std::string(e.what()).find("transfer stalled"), std::string::npos) << e.what();
  }
}

TEST_F(DirHttp, TricklingTransferHitsTheOverallLimit) {
  Options options;
  // 1500 ms ends the transfer after about three of its 40 bytes; the error text quotes that limit
  // in milliseconds.
  options.totalTimeout = std::chrono::milliseconds(1500);
  try {
    Get(url("/trickle"), options);
    ADD_FAILURE() << "a trickling transfer ran to its end";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.status(), 0);
    EXPECT_NE(std::string(e.what()).find("time limit of 1500 ms"), std::string::npos) << e.what();
  }
}

TEST_F(DirHttp, CancelAbandonsTheTransfer) {
  // No stall limit, and a whole-transfer limit far beyond a prompt cancel: a cancel that
  // does not work ends in a time-out, which the message tells apart.
  Options options;
  options.lowSpeedTime = std::chrono::seconds(0);
  options.totalTimeout = std::chrono::seconds(30);
  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  // The transfer that waits comes first: the fixture's server has seen no other request.
  for (const bool raisedBeforeTheStart : {false, true}) {
    SCOPED_TRACE(raisedBeforeTheStart ? "raised before the start" : "raised while waiting");
    cancel = raisedBeforeTheStart;
    // ended lets the raiser stop waiting if Get returns before the stall is reached. stallReached_
    // is never reset, so in the second pass the raiser sets cancel at once, while cancel is
    // already true before Get starts.
    std::atomic<bool> ended{false};
    std::thread raiser([&] {
      while (!stallReached_ && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancel = true;
    });
    try {
      Get(url("/stall"), options);
      ADD_FAILURE() << "a stalled transfer succeeded";
    } catch (const HttpError &e) {
      EXPECT_EQ(e.status(), 0);
      EXPECT_NE(std::string(e.what()).find("transfer cancelled"), std::string::npos) << e.what();
    }
    // Set after Get returns, so the raiser always ends and can be joined.
    ended = true;
    raiser.join();
  }
}

TEST_F(DirHttp, SinkReceivesTheBodyAndMayRefuseIt) {
  QByteArray received;
  // With a sink, Get hands the body over in pieces; the test joins them and checks all 5000 bytes.
  Get(url("/big"), {}, [&received](const char *data, size_t size) {
    received.append(data, static_cast<qsizetype>(size));
    return true;
  });
  EXPECT_EQ(received, QByteArray(5000, 'x'));
  // A sink that returns false ends the transfer with HttpError.
  EXPECT_THROW(Get(url("/big"), {}, [](const char *, size_t) { return false; }), HttpError);
}

TEST(DirHttpAddresses, OnlyHttpAddressesAreFetched) {
  // Bare words in either case, the ftp and file schemes, and the empty string all throw HttpError.
  for (const char *address : {"LOCAL", "local", "ftp://127.0.0.1/x", "file:///etc/hostname", ""}) {
    EXPECT_THROW(Get(QString::fromLatin1(address)), HttpError) << address;
  }
}

TEST(DirHttpAddresses, RefusingPortFailsToConnect) {
  // A connection refused at the socket also throws, with status 0 because no HTTP answer arrived.
  const test::RefusingLoopbackPort refusing;
  ASSERT_GT(refusing.port(), 0);
  try {
    Get(refusing.url("/"));
    ADD_FAILURE() << "a refusing port answered";
  } catch (const HttpError &e) {
    EXPECT_EQ(e.status(), 0);
  }
}

TEST(DirHttpContentType, CharsetRecognition) {
  // The charset parameter matches regardless of case or quotes, and utf8 without a hyphen counts;
  // other charsets, a missing charset and an empty type do not.
  EXPECT_TRUE(ContentTypeSaysUtf8("application/json; charset=utf-8"));
  EXPECT_TRUE(ContentTypeSaysUtf8("text/plain;Charset=\"UTF-8\""));
  EXPECT_TRUE(ContentTypeSaysUtf8("text/plain; charset=utf8"));
  EXPECT_FALSE(ContentTypeSaysUtf8("text/plain; charset=gbk"));
  EXPECT_FALSE(ContentTypeSaysUtf8("application/json"));
  EXPECT_FALSE(ContentTypeSaysUtf8(""));
}

} // namespace
} // namespace vexa::http
