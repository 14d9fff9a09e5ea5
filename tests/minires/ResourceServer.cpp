/*
 * Runs an httplib server on its own thread, bound to a free loopback port. Each GET under /res/
 * first records the path that was asked for. It then waits while hold() is in force, and answers
 * from the in-memory map or with 404. The file map, the list of requests and the held flag are all
 * guarded by one mutex. The handler waits on released_, which release() signals after it clears
 * the flag.
 */
#include "ResourceServer.h"

#include <httplib.h>
#include <zlib.h>

namespace vexa::test {

ResourceServer::ResourceServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(/res/(.*))",
               [this](const httplib::Request &request, httplib::Response &response) {
                 std::unique_lock lock(mutex_);
                 requested_ << QString::fromStdString(request.matches[1].str());
                 // wait() gives up the mutex, so put() and requested() still work while a request
                 // is parked. Recording before waiting lets tests see held requests.
                 released_.wait(lock, [this] { return !held_; });
                 const auto file = files_.find(request.matches[1].str());
                 if (file == files_.end()) {
                   response.status = 404;
                   return;
                 }
                 response.set_content(file->second, "application/octet-stream");
               });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ResourceServer::~ResourceServer() {
  // Release before stop, so that a handler blocked in wait returns and the listening thread can be
  // joined.
  release();
  server_->stop();
  thread_.join();
}

QString ResourceServer::base() const {
  return QStringLiteral("http://127.0.0.1:%1/res/").arg(port_);
}

void ResourceServer::put(const QString &path, const QByteArray &bytes) {
  std::lock_guard guard(mutex_);
  files_[path.toStdString()] = bytes.toStdString();
}

void ResourceServer::hold() {
  std::lock_guard guard(mutex_);
  held_ = true;
}

void ResourceServer::release() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

QStringList ResourceServer::requested() const {
  std::lock_guard guard(mutex_);
  return requested_;
}

QByteArray ZCompress(const QByteArray &bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  QByteArray out(static_cast<qsizetype>(length), '\0');
  // `length` goes in as the capacity from compressBound and comes back as the compressed size;
  // level 6 is used.
  compress2(reinterpret_cast<Bytef *>(out.data()), &length,
            reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uLong>(bytes.size()),
            6);
  out.truncate(static_cast<qsizetype>(length));
  return out;
}

} // namespace vexa::test
