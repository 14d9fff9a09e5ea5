// The download pipeline against real servers on loopback: resume, validation, hostile answers.
#include "update/Download.h"

#include "UpdateTestSupport.h"
#include "support/DemoOperatorProcess.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <mutex>

namespace vexa::update {
namespace {

using test::NewScratchSubdir;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Fills a buffer with bytes that depend on both i*7 and i/251, so the content does not repeat
// every 256 bytes and a piece stitched in at the wrong offset no longer matches: byte 0 is 0, byte
// 1 is 7, and byte 251 is (1757 + 1) & 0xFF = 222 rather than the 221 that i*7 alone would give.
QByteArray patterned(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(UpdDownload, ResumesAfterACutConnection) {
  const QByteArray body = patterned(50000);
  // The last argument is the byte count at which the server drops the connection. The expected
  // Range headers below show a first request with no Range and a second one from byte 20000.
  test::CuttingServer server(body, "/file", 20000);
  ASSERT_TRUE(server.Start());
  const QString path = NewScratchSubdir("cut") + "/part";
  std::vector<std::pair<qint64, qint64>> reports;
  DownloadRequest request;
  request.url = server.url("/file");
  request.path = path;
  // The expected digest is upper-cased here, while other tests pass it as test::Md5Of returns it,
  // so both spellings reach the comparison.
  request.expectedMd5 = test::Md5Of(body).toUpper();
  // Each progress call is recorded as a (total, held) pair so that the last report and every
  // reported total can be checked afterwards.
  request.progress = [&](qint64 total, qint64 held) { reports.emplace_back(total, held); };
  const DownloadResult result = DownloadResumable(request);
  EXPECT_TRUE(result.ok()) << result.error.toStdString();
  EXPECT_EQ(ReadFileBytes(path), body);
  // ranges() holds the Range header of each request in order, with an empty string when a request
  // sent none.
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=20000-"}));
  ASSERT_FALSE(reports.empty());
  // The final report must show the whole 50000 bytes held out of 50000.
  EXPECT_EQ(reports.back(), std::make_pair(qint64(50000), qint64(50000)));
  // The resumed transfer reports the whole file's size, not the rest's.
  EXPECT_TRUE(std::all_of(reports.begin(), reports.end(),
                          [](const auto &r) { return r.first == 50000 || r.first == -1; }));
}

// With a cut at 0 bytes the first attempt brings nothing. The test expects the download to end
// incomplete after exactly one request rather than retrying without progress.
TEST(UpdDownload, OnlyOneAttemptWhenTheServerCutsWithoutData) {
  test::CuttingServer server(patterned(1000), "/file", 0);
  ASSERT_TRUE(server.Start());
  DownloadRequest request;
  request.url = server.url("/file");
  request.path = NewScratchSubdir("nodata") + "/part";
  const DownloadResult result = DownloadResumable(request);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(server.ranges().size(), 1u);
}

// Serves a 30000-byte patterned file as /pkg.bin from a scratch root through the demo-operator
// process. The fixture fails in SetUp if that process did not start.
class UpdDownloadSite : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = NewScratchSubdir("site");
    body_ = patterned(30000);
    WriteFileBytes(root_ + "/pkg.bin", body_);
    server_ = std::make_unique<test::DemoOperatorProcess>(root_);
    ASSERT_TRUE(server_->started());
  }
  // Builds a request for /pkg.bin into the given path, with no expected MD5 and no progress
  // callback.
  DownloadRequest request(const QString &path) {
    DownloadRequest r;
    r.url = server_->url("/pkg.bin");
    r.path = path;
    return r;
  }
  QString root_;
  QByteArray body_;
  std::unique_ptr<test::DemoOperatorProcess> server_;
};

TEST_F(UpdDownloadSite, Md5IsComparedWithoutRegardToCase) {
  const QString dir = NewScratchSubdir("md5");
  int n = 0;
  // The same digest is tried in lower case and then in upper case. Each run writes to its own
  // numbered file, so the second run cannot resume from the first run's finished file.
  for (const QString &expected : {test::Md5Of(body_).toLower(), test::Md5Of(body_).toUpper()}) {
    DownloadRequest r = request(dir + "/" + QString::number(++n));
    r.expectedMd5 = expected;
    const DownloadResult result = DownloadResumable(r);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    // Whatever case was expected, the digest the download reports is upper case.
    EXPECT_EQ(result.md5, test::Md5Of(body_).toUpper());
  }
  DownloadRequest wrong = request(dir + "/wrong");
  // A digest of 32 zeros cannot match. The transfer still completes, but ok() is false and the
  // error names the MD5 check, which separates a finished transfer from a verified one.
  wrong.expectedMd5 = QString(32, QChar('0'));
  const DownloadResult result = DownloadResumable(wrong);
  EXPECT_TRUE(result.complete);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.error.contains("MD5")) << result.error.toStdString();
}

TEST_F(UpdDownloadSite, PartialFileIsResumedWithRange) {
  const QString path = NewScratchSubdir("partial") + "/part";
  // A correct 12345-byte prefix of the served file is left at the path before the download starts.
  WriteFileBytes(path, body_.left(12345));
  DownloadRequest r = request(path);
  r.expectedMd5 = test::Md5Of(body_);
  qint64 firstHeld = -1;
  // Only the first progress call is kept. Held being 12345 there shows that the count starts from
  // the bytes already on disk, not from zero.
  r.progress = [&](qint64, qint64 held) {
    if (firstHeld < 0)
      firstHeld = held;
  };
  EXPECT_TRUE(DownloadResumable(r).ok());
  EXPECT_EQ(ReadFileBytes(path), body_);
  EXPECT_EQ(firstHeld, 12345);
}

// A partial file longer than the server's file gets 416: it is no prefix of this file, so
// the download starts over.
TEST_F(UpdDownloadSite, RangeNotSatisfiableStartsOver) {
  const QString path = NewScratchSubdir("stale") + "/part";
  WriteFileBytes(path, patterned(40000));
  DownloadRequest r = request(path);
  r.expectedMd5 = test::Md5Of(body_);
  const DownloadResult result = DownloadResumable(r);
  EXPECT_TRUE(result.ok()) << result.error.toStdString();
  // The stale 40000 bytes are replaced, so the file ends up exactly the 30000 served bytes with
  // nothing left after them.
  EXPECT_EQ(ReadFileBytes(path), body_);
}

// A 404 is expected to end the download incomplete, with the status in the error text.
// QFileInfo::size() also gives 0 for a path that does not exist, so the last check accepts either
// no file or an empty one.
TEST_F(UpdDownloadSite, MissingFileFailsWithoutRetry) {
  DownloadRequest r = request(NewScratchSubdir("missing") + "/part");
  r.url = server_->url("/nothing-here.bin");
  const DownloadResult result = DownloadResumable(r);
  EXPECT_FALSE(result.complete);
  EXPECT_TRUE(result.error.contains("404")) << result.error.toStdString();
  EXPECT_EQ(QFileInfo(r.path).size(), 0);
}

// Three hostile routes on a loopback httplib server. body_ is declared before http_, so it is
// already built when the /norange handler reads it through this.
class UpdDownloadHostile : public ::testing::Test {
protected:
  void SetUp() override {
    // Each answer redirects to the same path again, so following redirects never reaches a body.
    http_.server().Get("/loop", [](const httplib::Request &, httplib::Response &response) {
      response.set_redirect("/loop");
    });
    // Announces a terabyte and sends slowly.
    http_.server().Get("/huge", [](const httplib::Request &, httplib::Response &response) {
      // 1 << 40 is 1099511627776 declared bytes. The provider writes only 8 bytes every 20 ms and
      // stops once the sink is no longer writable.
      response.set_content_provider(size_t(1) << 40, "application/octet-stream",
                                    [](size_t, size_t, httplib::DataSink &sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      return sink.is_writable() && sink.write("xxxxxxxx", 8);
                                    });
    });
    // Ignores Range and always sends the whole body with 200.
    http_.server().Get("/norange",
                       [this](const httplib::Request &request, httplib::Response &response) {
                         // The handler receives the request as const. Clearing its parsed ranges
                         // keeps httplib from answering with a partial response.
                         const_cast<httplib::Request &>(request).ranges.clear();
                         response.set_content(std::string(body_.constData(), body_.size()),
                                              "application/octet-stream");
                       });
    ASSERT_TRUE(http_.Start());
  }
  QByteArray body_ = patterned(5000);
  test::LoopbackHttp http_;
};

TEST_F(UpdDownloadHostile, RedirectLoopFails) {
  DownloadRequest r;
  r.url = http_.url("/loop");
  r.path = NewScratchSubdir("loop") + "/part";
  const DownloadResult result = DownloadResumable(r);
  EXPECT_FALSE(result.complete);
  // The error must mention redirects, in any letter case.
  EXPECT_TRUE(result.error.contains("redirect", Qt::CaseInsensitive)) << result.error.toStdString();
}

TEST_F(UpdDownloadHostile, HugeDeclaredSizeIsRefusedBeforeTheBody) {
  DownloadRequest r;
  r.url = http_.url("/huge");
  r.path = NewScratchSubdir("huge") + "/part";
  const DownloadResult result = DownloadResumable(r);
  EXPECT_FALSE(result.complete);
  // Nothing may be written: the refusal has to come from the declared size, before any body byte
  // is stored.
  EXPECT_EQ(QFileInfo(r.path).size(), 0);
}

TEST_F(UpdDownloadHostile, ServerIgnoringRangeReplacesThePartialFile) {
  DownloadRequest r;
  r.url = http_.url("/norange");
  r.path = NewScratchSubdir("norange") + "/part";
  // A 1000-byte prefix is already on disk. The server answers with the whole 5000 bytes, so the
  // result must be exactly body_ and not 6000 bytes of prefix plus body.
  WriteFileBytes(r.path, body_.left(1000));
  r.expectedMd5 = test::Md5Of(body_);
  const DownloadResult result = DownloadResumable(r);
  EXPECT_TRUE(result.ok()) << result.error.toStdString();
  EXPECT_EQ(ReadFileBytes(r.path), body_);
}

// Runs against a real vsftpd, and is skipped when that program is not executable on this machine.
TEST(UpdDownloadFtp, DownloadsAndResumesFromARealFtpServer) {
  if (!QFileInfo(test::VsftpdProcess::Program()).isExecutable())
    GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps.sh installs it)";
  const QString root = NewScratchSubdir("ftproot");
  const QByteArray body = patterned(70000);
  WriteFileBytes(root + "/pack.bin", body);
  test::VsftpdProcess ftp(root);
  ASSERT_TRUE(ftp.started());
  const QString dir = NewScratchSubdir("ftp");
  DownloadRequest r;
  r.url = ftp.url("/pack.bin");
  r.allowFtp = true;
  r.expectedMd5 = test::Md5Of(body);
  r.path = dir + "/whole";
  qint64 total = 0;
  // Only the last reported total is kept, and it must equal the 70000-byte file size.
  r.progress = [&](qint64 t, qint64) { total = t; };
  EXPECT_TRUE(DownloadResumable(r).ok());
  EXPECT_EQ(ReadFileBytes(r.path), body);
  EXPECT_EQ(total, body.size());

  r.path = dir + "/resumed";
  // A 33333-byte prefix is left on disk so that the second download resumes over FTP.
  WriteFileBytes(r.path, body.left(33333));
  EXPECT_TRUE(DownloadResumable(r).ok());
  EXPECT_EQ(ReadFileBytes(r.path), body);

  r.path = dir + "/missing";
  r.url = ftp.url("/absent.bin");
  // A file absent on the FTP server ends the download incomplete.
  EXPECT_FALSE(DownloadResumable(r).complete);
  // Without the FTP permission an ftp:// address is refused outright.
  r.url = ftp.url("/pack.bin");
  r.allowFtp = false;
  EXPECT_FALSE(DownloadResumable(r).complete);
}

// The target is a symbolic link to another file. Placing the new file must swap the link itself
// for a regular file, leaving the file it pointed to unchanged.
TEST(UpdPlaceFile, ReplacesALinkInsteadOfWritingThroughIt) {
  const QString dir = NewScratchSubdir("place");
  WriteFileBytes(dir + "/elsewhere", "keep me");
  ASSERT_TRUE(QFile::link(dir + "/elsewhere", dir + "/target"));
  WriteFileBytes(dir + "/source", "new contents");
  PlaceFileAtomically(dir + "/source", dir + "/target");
  EXPECT_FALSE(QFileInfo(dir + "/target").isSymLink());
  EXPECT_EQ(ReadFileBytes(dir + "/target"), "new contents");
  EXPECT_EQ(ReadFileBytes(dir + "/elsewhere"), "keep me");
  // The listing includes hidden entries so that a dot-named temporary file left behind would be
  // counted. Three is the full expected count, so no extra file may remain in the folder.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

} // namespace
} // namespace vexa::update
