// vexa-bench: runs one of the launcher's own paths once, for the benchmark table to time.
//   download URL OUT MD5   the update download tool (HTTP, MD5 checked as the bytes arrive)
//   md5 FILE               Md5FileHex
//   unzip ZIP DIR          the zip extraction a game-module install runs
//   make-skin SIZE DIR     writes DIR/skin.stored (as packed) and DIR/skin.zlib (its zlib bytes)
//   skin FILE              decipher, inflate and read a stored skin
//   inflate FILE           zlib inflate alone
//   window                 a minimal Qt widgets program showing one window
//   channel-idle N SECONDS the local channel and scheduler with N idle clients: CPU used
//   channel-latency N R    N clients sending R requests each, one every 20 ms: the time from a
//                          request's arrival to its hand-out to a worker, p50 and p99
#include "common/Hash.h"
#include "minires/DownLoaderManager.h"
#include "ui/forms/ComponentStream.h"
#include "ui/skin/SkinCodec.h"
#include "update/Archive.h"
#include "update/UpdateTools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <zlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace vexa;

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

int Download(const QString &url, const QString &out, const QString &md5) {
  TUpdateItem item;
  item.Url = url;
  item.Code = md5;
  item.FileName = QFileInfo(out).fileName();
  item.DownKind = dkHttp;
  auto tool = update::TUpdateTool::CreateTool(item);
  tool->BaseDir = QFileInfo(out).absolutePath();
  tool->Prepare();
  const bool ok = tool->DownLoad() && tool->Succeeded();
  if (ok && !QFile::rename(tool->TempFile(), out))
    return 1;
  std::printf("%s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}

// Pictures as a skin carries them: noisy rows over flat runs, so zlib works but not trivially.
QByteArray PictureBytes(qsizetype size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator random(seed);
  for (qsizetype i = 0; i < size; i += 64) {
    const char fill = static_cast<char>(random.bounded(256));
    const qsizetype run = std::min<qsizetype>(64, size - i);
    if (random.bounded(2))
      std::memset(bytes.data() + i, fill, run);
    else
      random.fillRange(reinterpret_cast<quint32 *>(bytes.data() + i), run / 4);
  }
  return bytes;
}

int MakeSkin(qsizetype size, const QString &dir) {
  forms::Object root;
  root.className = QStringLiteral("TMainForm");
  root.name = QStringLiteral("MainForm");
  const qsizetype perPicture = 256 * 1024;
  for (int i = 0; size > perPicture + 4096; ++i, size -= perPicture + 64) {
    forms::Object image;
    image.className = QStringLiteral("TuImage");
    image.name = QStringLiteral("img%1").arg(i);
    image.properties.push_back({"Left", forms::Value::OfInteger(i)});
    image.properties.push_back(
        {"Picture.Data", forms::Value::OfBinary(PictureBytes(perPicture, quint32(i)))});
    root.children.push_back(std::move(image));
  }
  const QByteArray stream = forms::WriteComponentStream(root);
  WriteAll(dir + "/skin.stored", PackSkinStream(stream));
  uLongf length = compressBound(uLong(stream.size()));
  QByteArray deflated(qsizetype(length), Qt::Uninitialized);
  compress2(reinterpret_cast<Bytef *>(deflated.data()), &length,
            reinterpret_cast<const Bytef *>(stream.constData()), uLong(stream.size()), 6);
  deflated.resize(qsizetype(length));
  WriteAll(dir + "/skin.zlib", deflated);
  std::printf("%lld\n", static_cast<long long>(stream.size()));
  return 0;
}

// The work's own time in nanoseconds, after the file has been read: process start-up and disk
// are left out of both sides of the skin row.
void PrintElapsed(const QElapsedTimer &timer) {
  std::printf("elapsed_ns %lld\n", static_cast<long long>(timer.nsecsElapsed()));
}

int LoadSkin(const QString &path) {
  const QByteArray stored = ReadAll(path);
  QElapsedTimer timer;
  timer.start();
  const forms::ReadResult read = forms::ReadComponentStream(UnpackStoredSkin(stored));
  PrintElapsed(timer);
  return read.error ? 1 : 0;
}

int Inflate(const QString &path) {
  const QByteArray deflated = ReadAll(path);
  QElapsedTimer timer;
  timer.start();
  QByteArray out(kMaxSkinStreamSize, Qt::Uninitialized);
  uLongf length = uLongf(out.size());
  const int result =
      uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                 reinterpret_cast<const Bytef *>(deflated.constData()), uLong(deflated.size()));
  PrintElapsed(timer);
  return result == Z_OK ? 0 : 1;
}

int Window(int argc, char **argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(860, 460);
  window.show();
  std::fprintf(stderr, "window shown\n");
  return QApplication::exec();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The scheduler runs against a resource address that answers nothing, as when the operator's
// resource server is down; the clients stay connected and silent.
int ChannelIdle(int argc, char **argv, int clients, int seconds) {
  QCoreApplication app(argc, argv);
  QTemporaryDir game;
  TDownLoaderManager manager;
  manager.OpenChannel();
  if (!manager.ChannelOpen())
    throw std::runtime_error("the local channel did not open");
  manager.StartScheduler(QStringLiteral("http://127.0.0.1:9/"), game.path());
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (int i = 0; i < clients; ++i) {
    sockets.push_back(std::make_unique<QTcpSocket>());
    sockets.back()->connectToHost(QString::fromLatin1(TDownLoaderManager::kChannelAddress),
                                  manager.ChannelPort());
    if (!sockets.back()->waitForConnected(5000))
      throw std::runtime_error("a client could not connect");
  }
  QTimer::singleShot(1000, &app, [] { QCoreApplication::exit(); }); // settle
  QCoreApplication::exec();
  const double before = CpuSeconds();
  QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(); });
  QCoreApplication::exec();
  std::printf("clients %d cpu_percent %.4f\n", manager.ConnectedClientCount(),
              100.0 * (CpuSeconds() - before) / seconds);
  return 0;
}

// Names the package lists, so that every request goes on to a worker; no two alike, as the
// scheduler drops a name it fetched within the last 30 s.
QString LatencyFileName(int client, int request) {
  return QStringLiteral("c%1/r%2.map").arg(client).arg(request);
}

void WriteLatencyPackage(const QString &gameDirectory, int clients, int requests) {
  QStringList files;
  for (int c = 0; c < clients; ++c)
    for (int r = 0; r < requests; ++r)
      files << QLatin1Char('"') + LatencyFileName(c, r) + QLatin1Char('"');
  WriteAll(gameDirectory + QString::fromLatin1(kPackageDescriptionName),
           (QStringLiteral(R"({"format": 1, "libraries": [], "files": [)") + files.join(',') +
            QStringLiteral("]}"))
               .toUtf8());
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// The resource address answers nothing (a closed port), so each job fails at once and its
// worker is free again; the requests are spread over each 20 ms so that three workers suffice.
int ChannelLatency(int argc, char **argv, int clients, int requests) {
  QCoreApplication app(argc, argv);
  QTemporaryDir game;
  const QString gameDirectory = game.path() + QLatin1Char('/');
  WriteLatencyPackage(gameDirectory, clients, requests);
  TMiniResOptions options;
  options.fetchAttempts = 1;
  options.retryDelay = std::chrono::milliseconds(0);
  TDownLoaderManager manager({}, platform::platform().ports, options);
  std::mutex lock;
  std::vector<double> micros;
  manager.HandOutTrace = [&](std::chrono::nanoseconds latency) {
    std::lock_guard guard(lock);
    micros.push_back(static_cast<double>(latency.count()) / 1000.0);
  };
  manager.OpenChannel();
  if (!manager.ChannelOpen())
    throw std::runtime_error("the local channel did not open");
  manager.StartScheduler(QStringLiteral("http://127.0.0.1:9/"), gameDirectory);
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (int i = 0; i < clients; ++i) {
    sockets.push_back(std::make_unique<QTcpSocket>());
    sockets.back()->connectToHost(QString::fromLatin1(TDownLoaderManager::kChannelAddress),
                                  manager.ChannelPort());
    if (!sockets.back()->waitForConnected(5000))
      throw std::runtime_error("a client could not connect");
  }
  constexpr int kPeriodMs = 20;
  std::vector<int> sent(static_cast<std::size_t>(clients), 0);
  QTimer ticker;
  int tick = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // One millisecond steps: client c sends when the step reaches its slot in the period.
    const int step = tick++ % kPeriodMs;
    for (int c = 0; c < clients; ++c) {
      auto &count = sent[static_cast<std::size_t>(c)];
      if (c * kPeriodMs / clients != step || count >= requests)
        continue;
      TMiniResRequest request{};
      request.Kind = mrFile;
      SetRecordText(request.FileName, LatencyFileName(c, count++));
      sockets[static_cast<std::size_t>(c)]->write(RecordFrame(&request));
    }
    std::lock_guard guard(lock);
    if (micros.size() == static_cast<std::size_t>(clients) * requests)
      QCoreApplication::exit();
  });
  ticker.setTimerType(Qt::PreciseTimer);
  // The scheduler reads the package description first.
  QTimer::singleShot(1000, &app, [&ticker] { ticker.start(1); });
  QTimer::singleShot(1000 + (requests + 50) * kPeriodMs * 2, &app,
                     [] { QCoreApplication::exit(); });
  QCoreApplication::exec();
  std::lock_guard guard(lock);
  std::printf("clients %d handed_out %zu p50_us %.1f p99_us %.1f\n", clients, micros.size(),
              Percentile(micros, 0.50), Percentile(micros, 0.99));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
  try {
    if (command == QLatin1String("window"))
      return Window(argc, argv);
    if (command == QLatin1String("channel-idle") && argc == 4)
      return ChannelIdle(argc, argv, arg(2).toInt(), arg(3).toInt());
    if (command == QLatin1String("channel-latency") && argc == 4)
      return ChannelLatency(argc, argv, arg(2).toInt(), arg(3).toInt());
    if (command == QLatin1String("download") && argc == 5)
      return Download(arg(2), arg(3), arg(4));
    if (command == QLatin1String("md5") && argc == 3) {
      std::printf("%s\n", qPrintable(Md5FileHex(arg(2))));
      return 0;
    }
    if (command == QLatin1String("unzip") && argc == 4) {
      QElapsedTimer timer;
      timer.start();
      update::ExtractArchive(arg(2), arg(3));
      PrintElapsed(timer);
      return 0;
    }
    if (command == QLatin1String("make-skin") && argc == 4)
      return MakeSkin(arg(2).toLongLong(), arg(3));
    if (command == QLatin1String("skin") && argc == 3)
      return LoadSkin(arg(2));
    if (command == QLatin1String("inflate") && argc == 3)
      return Inflate(arg(2));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "vexa-bench: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: vexa-bench download|md5|unzip|make-skin|skin|inflate|window ...\n");
  return 2;
}
