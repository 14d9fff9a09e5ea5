#pragma once
// A loopback HTTP server for the resource service's tests: serves files from memory, records
// every path asked for, in order, and can hold its answers back until released.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vexa::test {

class ResourceServer {
public:
  ResourceServer();
  ~ResourceServer();
  ResourceServer(const ResourceServer &) = delete;
  ResourceServer &operator=(const ResourceServer &) = delete;

  // "http://127.0.0.1:PORT/res/"
  QString base() const;
  // Served under base() + path.
  void put(const QString &path, const QByteArray &bytes);
  // While held, requests are recorded but wait for release() before they are answered.
  void hold();
  void release();
  QStringList requested() const;

private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::map<std::string, std::string> files_;
  QStringList requested_;
};

// zlib-compressed bytes, as the operator's tool writes ".z" files.
QByteArray ZCompress(const QByteArray &bytes);

} // namespace vexa::test
