/*
 * Test helpers for the update tests: a loopback HTTP server whose accept loop runs on its own
 * thread, a vsftpd child process serving a folder anonymously and read-only on a free local port,
 * and writers for zip archives and 24-bit bitmaps that carry a payload in their pixels.
 * CuttingServer builds on LoopbackHttp: it records the Range header of every request and drops the
 * connection after a set number of bytes for the first few requests, so that resume logic can be
 * tested. RunOffWindowThread runs update work on a worker thread while the calling thread spins an
 * event loop, so that queued progress calls reach the host on the window's thread.
 */
#include "UpdateTestSupport.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>

#include <archive.h>
#include <archive_entry.h>

namespace vexa::test {

LoopbackHttp::~LoopbackHttp() {
  // stop() has to come before join(), because the listen thread does not return until it is
  // stopped.
  server_.stop();
  if (thread_.joinable())
    thread_.join();
}

bool LoopbackHttp::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() reaches the accept loop only once it runs.
  for (int i = 0; i < 5000 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Returns false if the accept loop is still not running after about 5000 one-millisecond polls.
  return server_.is_running();
}

QString LoopbackHttp::url(const QString &path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

VsftpdProcess::VsftpdProcess(const QString &root) {
  // A free port is picked, then handed over; another process may take it in between, so a
  // few ports are tried.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    // Listening on port 0 lets the system pick the port; the probe is closed so that vsftpd can
    // bind that port.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
      continue;
    const int port = probe.serverPort();
    probe.close();
    if (tryPort(root, port))
      port_ = port;
  }
}

bool VsftpdProcess::tryPort(const QString &root, int port) {
  // Each attempt gets its own folder, so one attempt's config and log do not mix with another's.
  const QString dir = NewScratchSubdir(QStringLiteral("vsftpd"));
  const QString config = dir + QStringLiteral("/vsftpd.conf");
  WriteFileBytes(config, QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                        "listen_port=%1\nbackground=NO\nrun_as_launching_user=YES\n"
                                        "anonymous_enable=YES\nanon_root=%2\nlocal_enable=NO\n"
                                        "write_enable=NO\nseccomp_sandbox=NO\npasv_enable=YES\n"
                                        "pasv_address=127.0.0.1\nxferlog_enable=NO\n"
                                        "vsftpd_log_file=%3/vsftpd.log\n")
                             .arg(port)
                             .arg(root, dir)
                             .toUtf8());
  process_.start(Program(), {config});
  if (!process_.waitForStarted(5000))
    return false;
  // Waits up to 10 s for the FTP greeting starting with "220"; the loop also stops early if vsftpd
  // exits, for example when the port was taken.
  const QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (socket.waitForConnected(500) && socket.waitForReadyRead(2000) &&
        socket.readAll().startsWith("220"))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A vsftpd that never greets is killed before the next port is tried.
  process_.kill();
  process_.waitForFinished(5000);
  return false;
}

VsftpdProcess::~VsftpdProcess() {
  if (process_.state() == QProcess::NotRunning)
    return;
  // Asks vsftpd to terminate first and kills it only if it is still running after 5 s.
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString VsftpdProcess::url(const QString &path) const {
  return QStringLiteral("ftp://127.0.0.1:%1%2").arg(port_).arg(path);
}

void WriteFileMakingFolders(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  WriteFileBytes(path, bytes);
}

QString Md5Of(const QByteArray &bytes) {
  // Gives lower-case hex.
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void WriteZip(const QString &path, const std::vector<ZipMember> &members) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  // libarchive's zip writer; members are written in the order given.
  archive *writer = archive_write_new();
  archive_write_set_format_zip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const ZipMember &member : members) {
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, member.name.toUtf8().constData());
    archive_entry_set_perm(entry, static_cast<mode_t>(member.permissions));
    // A member is a folder if folder is set, otherwise a symlink if linkTarget is set, otherwise a
    // regular file whose size is its data.
    if (member.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (!member.linkTarget.isEmpty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink_utf8(entry, member.linkTarget.toUtf8().constData());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, member.data.size());
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    // Only members with data write bytes after their header.
    if (!member.data.isEmpty())
      archive_write_data(writer, member.data.constData(), static_cast<size_t>(member.data.size()));
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

QByteArray CarrierBitmap(const QByteArray &part, int width, int height) {
  // BMP rows are padded to a multiple of 4 bytes; for width 2, rowBytes is 6 and stride is 8.
  const int rowBytes = width * 3;
  const int stride = (rowBytes + 3) / 4 * 4;
  QByteArray pixels(stride * height, '\0');
  // Rows from the top, as the carrier is read; stored bottom-up.
  QByteArray carried(4, '\0');
  // The payload is a 4-byte little-endian length of part, two 0x7f bytes, then part itself.
  qToLittleEndian<quint32>(static_cast<quint32>(part.size()), carried.data());
  carried += QByteArray(2, '\x7f') + part;
  // Fills the rest of the image with 0x55; bytes beyond rowBytes × height are never copied, so an
  // oversized payload is cut off.
  carried.resize(std::max<qsizetype>(carried.size(), qsizetype(rowBytes) * height), '\x55');
  for (int row = 0; row < height; ++row)
    std::memcpy(pixels.data() + (height - 1 - row) * stride, carried.constData() + row * rowBytes,
                static_cast<size_t>(rowBytes));
  // 54 bytes is the 14-byte file header plus the 40-byte info header; fields left at zero mean no
  // compression.
  QByteArray header(54, '\0');
  auto *h = reinterpret_cast<uchar *>(header.data());
  h[0] = 'B';
  h[1] = 'M';
  qToLittleEndian<quint32>(54 + pixels.size(), h + 2);
  qToLittleEndian<quint32>(54, h + 10);
  qToLittleEndian<quint32>(40, h + 14);
  qToLittleEndian<qint32>(width, h + 18);
  qToLittleEndian<qint32>(height, h + 22);
  qToLittleEndian<quint16>(1, h + 26);
  qToLittleEndian<quint16>(24, h + 28);
  return header + pixels;
}

CuttingServer::CuttingServer(QByteArray body, const std::string &path, size_t cutAfter, int cuts)
    : body_(std::move(body)), cutAfter_(cutAfter), cuts_(cuts) {
  http_.server().Get(path, [this](const httplib::Request &request, httplib::Response &response) {
    serve(request, response);
  });
}

std::vector<std::string> CuttingServer::ranges() {
  std::lock_guard lock(mutex_);
  return ranges_;
}

void CuttingServer::serve(const httplib::Request &request, httplib::Response &response) {
  bool cut = false;
  {
    std::lock_guard lock(mutex_);
    ranges_.push_back(request.get_header_value("Range"));
    // Only the first cuts requests are cut; later requests, such as resumes, are served in full.
    cut = static_cast<int>(ranges_.size()) <= cuts_;
  }
  // The body is served by hand from the asked offset, not by the library's range handling.
  const_cast<httplib::Request &>(request).ranges.clear();
  size_t first = 0;
  const std::string range = request.get_header_value("Range");
  // Only the start of "bytes=N-" is read; "bytes=1500-" gives first = 1500 and a 206 reply.
  if (range.rfind("bytes=", 0) == 0)
    first = std::stoul(range.substr(6));
  if (first > 0) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                             std::to_string(body_.size() - 1) + "/" +
                                             std::to_string(body_.size()));
  }
  response.set_content_provider(
      static_cast<size_t>(body_.size()) - first, "application/octet-stream",
      [this, first, cut](size_t offset, size_t wanted, httplib::DataSink &sink) {
        // offset counts from first; returning false once cutAfter_ bytes have gone out drops the
        // connection.
        if (cut && offset >= cutAfter_)
          return false; // drops the connection mid-body
        size_t chunk = std::min<size_t>(wanted, 1000);
        // Chunks are trimmed so that exactly cutAfter_ bytes are sent: with cutAfter_ = 2500 that
        // is 1000, 1000 and 500 bytes, then the drop.
        if (cut)
          chunk = std::min(chunk, cutAfter_ - offset);
        return sink.write(body_.constData() + first + offset, chunk);
      });
}

bool RunOffWindowThread(QObject &window, update::IUpdateProgressHost &host,
                        const std::function<void(update::IUpdateProgressHost &)> &work) {
  // The queued host posts each call to the thread of window, which is the thread running the loop
  // below.
  update::QueuedProgressHost queued(&window, host);
  QEventLoop loop;
  bool ended = false;
  std::thread worker([&] {
    work(queued);
    QMetaObject::invokeMethod(&loop, [&] {
      ended = true;
      loop.quit();
    });
  });
  // The loop ends after 30 s even if the work has not finished; ended then stays false.
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  const bool inTime = ended;
  // The join waits for the worker even after a timeout, so work that never ends blocks here.
  worker.join();
  QCoreApplication::sendPostedEvents(); // progress posted after the loop ended
  return inTime;
}

} // namespace vexa::test
