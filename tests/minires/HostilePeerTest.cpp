// A hostile local peer on the channel: many connections, garbage, frames that never end,
// oversized bodies and clients that never read, all at once, while an honest client talks.
#include "StandInClient.h"
#include "support/TestEnvironment.h"

#include "core/Globals.h"
#include "login/AlphabetCodec.h"
#include "minires/DownLoaderManager.h"
#include "minires/MiniResRecords.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace vexa {
namespace {

QByteArray HonestFrame(int number) {
  TMiniResRequest request{};
  request.Kind = mrFile;
  SetRecordText(request.FileName, QStringLiteral("honest%1.txt").arg(number));
  return '#' + Encode64(QByteArrayView(reinterpret_cast<const char *>(&request), sizeof request)) +
         '!';
}

// The honest client's requests in the queue, in order. Garbage that happens to form a frame
// of the right length is a request too, so others may stand between them.
QStringList HonestNames(TDownLoaderManager &manager) {
  manager.MessageList.Flush();
  QStringList names;
  for (const auto &request : manager.MessageList.Main())
    if (const QString name = RecordText(request->FileName); name.startsWith(u"honest"))
      names << name;
  return names;
}

qint64 ResidentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly))
    return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Non-blocking POSIX sockets, so that the hostile side never waits on the launcher.
int ConnectRaw(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, TDownLoaderManager::kChannelAddress, &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// False once the launcher has closed the connection.
bool SendSome(int fd, const QByteArray &bytes) {
  const ssize_t sent = ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
  return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

struct HostileOutcome {
  int closedByLauncher = 0;
  int churned = 0;
};

// Runs every kind of bad client for `duration`, then closes them all.
class HostilePeers {
public:
  HostilePeers(quint16 port, std::uint32_t seed, std::chrono::milliseconds duration)
      : port_(port), random_(seed), duration_(duration), thread_([this] { run(); }) {}
  ~HostilePeers() { thread_.join(); }
  bool sending() const { return sending_; }
  HostileOutcome outcome() {
    thread_.join();
    thread_ = std::thread([] {});
    return outcome_;
  }

private:
  enum class Kind { Idle, Holder, Garbage, Endless, Oversized };

  void run() {
    std::vector<std::pair<int, Kind>> peers;
    const auto open = [&](Kind kind) {
      if (const int fd = ConnectRaw(port_); fd >= 0)
        peers.emplace_back(fd, kind);
    };
    for (int i = 0; i < 20; ++i)
      open(Kind::Idle);
    // Each holds an unfinished frame below its own bound; together they pass the total one.
    const QByteArray held = '#' + QByteArray(60000, 'C');
    for (int i = 0; i < 20; ++i) {
      open(Kind::Holder);
      SendSome(peers.back().first, held);
    }
    for (Kind kind : {Kind::Garbage, Kind::Endless, Kind::Oversized})
      for (int i = 0; i < 4; ++i)
        open(kind);
    const QByteArray endless = '#' + QByteArray(8192, 'A');
    const QByteArray oversized = '#' + QByteArray(200 * 1024, 'B') + '!';
    const auto end = std::chrono::steady_clock::now() + duration_;
    while (std::chrono::steady_clock::now() < end) {
      for (auto &[fd, kind] : peers) {
        if (fd < 0 || kind == Kind::Idle || kind == Kind::Holder)
          continue;
        const QByteArray &bytes = kind == Kind::Garbage   ? garbage()
                                  : kind == Kind::Endless ? endless
                                                          : oversized;
        if (!SendSome(fd, bytes)) {
          ::close(fd);
          ++outcome_.closedByLauncher;
          fd = ConnectRaw(port_); // and again, to keep the pressure up
        }
      }
      // Connections opened and dropped at once, beyond the number the launcher keeps.
      for (int i = 0; i < 20; ++i)
        if (const int fd = ConnectRaw(port_); fd >= 0) {
          ::close(fd);
          ++outcome_.churned;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sending_ = false;
    for (auto &[fd, kind] : peers)
      if (fd >= 0)
        ::close(fd);
  }

  const QByteArray &garbage() {
    garbage_.resize(4096);
    for (char &c : garbage_)
      c = static_cast<char>(random_() & 0xff);
    return garbage_;
  }

  quint16 port_;
  std::mt19937 random_;
  std::chrono::milliseconds duration_;
  QByteArray garbage_;
  HostileOutcome outcome_;
  std::atomic<bool> sending_{true};
  std::thread thread_;
};

TEST(HostilePeerTest, HonestClientIsServedAndMemoryStaysBoundedUnderEveryKindOfAbuse) {
  ResetSharedVariables();
  g_sGamePath = test::NewScratchSubdir("game") + '/';
  const quint16 first = test::FreePortRun(3);
  TChannelLimits limits;
  limits.firstPort = first;
  limits.lastPort = static_cast<quint16>(first + 2);
  TDownLoaderManager manager(limits);
  manager.OpenChannel();
  ASSERT_TRUE(manager.ChannelOpen());

  QTcpSocket honest;
  qint64 noticeBytes = 0;
  QObject::connect(&honest, &QTcpSocket::readyRead,
                   [&] { noticeBytes += honest.readAll().size(); });
  honest.connectToHost(QHostAddress(QString::fromLatin1(TDownLoaderManager::kChannelAddress)),
                       manager.ChannelPort());
  ASSERT_TRUE(test::WaitUntil([&] { return manager.ConnectedClientCount() == 1; }));

  const qint64 residentBefore = ResidentBytes();
  const std::uint32_t seed = std::random_device{}();
  std::printf("hostile peer seed %u\n", seed);
  HostilePeers peers(manager.ChannelPort(), seed, std::chrono::milliseconds(4000));

  const TMiniResNotice blank{};
  const qint64 noticeSize = RecordFrame(&blank).size();
  qint64 broadcast = 0;
  qint64 worstLatency = 0;
  int requests = 0;
  qint64 residentPeak = residentBefore;
  int mostClients = 0;
  while (peers.sending()) {
    // Notices to everyone, which the clients that never read cannot take.
    for (int i = 0; i < 300; ++i)
      manager.Broadcast(7, QStringLiteral("tide%1.bin").arg(i));
    broadcast += 300;
    QElapsedTimer answered;
    answered.start();
    honest.write(HonestFrame(requests++));
    ASSERT_TRUE(test::WaitUntil([&] { return HonestNames(manager).size() == requests; }, 5000))
        << "request " << requests << " not queued; honest client "
        << (honest.state() == QAbstractSocket::ConnectedState ? "connected" : "closed");
    worstLatency = std::max(worstLatency, answered.elapsed());
    residentPeak = std::max(residentPeak, ResidentBytes());
    mostClients = std::max(mostClients, manager.ConnectedClientCount());
  }
  const HostileOutcome outcome = peers.outcome();

  const QStringList honestNames = HonestNames(manager);
  for (int i = 0; i < honestNames.size(); ++i)
    EXPECT_EQ(honestNames[i], QStringLiteral("honest%1.txt").arg(i)) << "out of order or lost";
  EXPECT_GE(requests, 5);
  EXPECT_LT(worstLatency, 2000) << "an honest request waited too long";
  EXPECT_EQ(honest.state(), QAbstractSocket::ConnectedState);
  EXPECT_TRUE(test::WaitUntil([&] { return noticeBytes == broadcast * noticeSize; }, 10000))
      << noticeBytes << " of " << broadcast * noticeSize << " notice bytes";
  EXPECT_TRUE(test::WaitUntil([&] { return manager.ConnectedClientCount() == 1; }, 10000));
  EXPECT_LE(mostClients, limits.connections);
  EXPECT_GT(outcome.closedByLauncher, 0);
  EXPECT_GT(outcome.churned, 0);
  // 64 clients may each hold their bounded buffers; far more would mean they grow unchecked.
  // AddressSanitizer keeps freed memory in quarantine, so there the figure says nothing.
#if !defined(__SANITIZE_ADDRESS__) && !__has_feature(address_sanitizer)
  EXPECT_LT(residentPeak - residentBefore, qint64(256) << 20);
#endif
}

} // namespace
} // namespace vexa
