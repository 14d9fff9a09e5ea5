#pragma once
// Peers and fixtures of the update tests: an in-process HTTP server, a real FTP server on
// loopback, zip archives written by libarchive, and bitmaps that carry a file.
#include "update/SelfUpdate.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::test {

// A cpp-httplib server on a free loopback port, running on a thread of its own.
class LoopbackHttp {
public:
  LoopbackHttp() = default;
  ~LoopbackHttp();
  httplib::Server &server() { return server_; }
  // Call after registering the routes; false when it cannot listen.
  bool Start();
  QString url(const QString &path) const;

private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Serves one body at a path with Range support; each of the first `cuts` requests drops its
// connection `cutAfter` bytes after where it started. Other routes can be added before Start.
class CuttingServer {
public:
  CuttingServer(QByteArray body, const std::string &path, size_t cutAfter, int cuts = 1);
  httplib::Server &server() { return http_.server(); }
  bool Start() { return http_.Start(); }
  QString url(const QString &path) const { return http_.url(path); }
  // The Range header of every request so far ("" for none).
  std::vector<std::string> ranges();

private:
  void serve(const httplib::Request &request, httplib::Response &response);
  LoopbackHttp http_;
  QByteArray body_;
  size_t cutAfter_;
  int cuts_;
  std::mutex mutex_;
  std::vector<std::string> ranges_;
};

// vsftpd serving root anonymously, read-only, on a free loopback port.
class VsftpdProcess {
public:
  static QString Program() { return QStringLiteral("/usr/sbin/vsftpd"); }
  explicit VsftpdProcess(const QString &root);
  ~VsftpdProcess();
  bool started() const { return port_ > 0; }
  QString url(const QString &path) const;

private:
  bool tryPort(const QString &root, int port);
  QProcess process_;
  int port_ = 0;
};

struct ZipMember {
  ZipMember(QString memberName, QByteArray bytes = {})
      : name(std::move(memberName)), data(std::move(bytes)) {}
  static ZipMember Link(QString name, QString target) {
    ZipMember member(std::move(name));
    member.linkTarget = std::move(target);
    return member;
  }
  static ZipMember Folder(QString name) {
    ZipMember member(std::move(name));
    member.folder = true;
    return member;
  }
  QString name;
  QByteArray data;
  QString linkTarget; // non-empty: a symbolic link instead of a file
  bool folder = false;
  int permissions = 0644;
};
// Writes a zip with the members as given (names unchecked); fails the test when it cannot.
void WriteZip(const QString &path, const std::vector<ZipMember> &members);

// The MD5 of the bytes in lower-case hex.
QString Md5Of(const QByteArray &bytes);

// Writes a file, making its folders first.
void WriteFileMakingFolders(const QString &path, const QByteArray &bytes);

// A bottom-up 24-bit bitmap of the given size whose pixels carry part as an album picture does.
QByteArray CarrierBitmap(const QByteArray &part, int width, int height);

// Runs work on a thread of its own, as the launcher runs its update steps, with progress posted
// to host on window's thread; the event loop runs meanwhile. False when it had not ended after 30
// s.
bool RunOffWindowThread(QObject &window, update::IUpdateProgressHost &host,
                        const std::function<void(update::IUpdateProgressHost &)> &work);

} // namespace vexa::test

// Readable test failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}
