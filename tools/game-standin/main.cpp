// game-standin: a stand-in game client. Installed as Game.exe, it reads the start record from
// its argument, connects to the launcher's local channel and reports what it got as JSON.
#include "StartRecordReader.h"

#include "launch/ClientEnvironment.h"

#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "minires/MiniResRecords.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

using namespace vexa;

namespace {

// How long main blocks waiting for the TCP connection to the launcher's channel; when it runs out,
// the report says the channel is not connected.
constexpr int kConnectTimeoutMs = 5000;

// Settings taken from the command line, with environment variables standing in for some of them;
// the defaults apply when neither gives a value.
struct Options {
  QString record;
  QStringList requests;
  bool notices = false;
  bool refresh = false;
  int lifetimeMs = 30000;
};

// The command line takes precedence: --lifetime wins over GAME_STANDIN_LIFETIME_MS, while
// GAME_STANDIN_SEND adds to the --send requests instead of replacing them. Only the first
// positional argument is kept as the record, and it is an empty string when none is given.
Options ParseOptions(const QCoreApplication &app) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Stand-in game client. Environment: GAME_STANDIN_REPORT=FILE also writes the report to "
      "FILE; GAME_STANDIN_LIFETIME_MS=N sets the default lifetime; GAME_STANDIN_SEND=R1;R2 adds "
      "requests as --send does; GAME_STANDIN_REFRESH=1 acts as --refresh.");
  parser.addHelpOption();
  parser.addOption(
      {"send", "Send a request KIND,URGENT,INDEX,NAME once connected (repeatable).", "request"});
  parser.addOption({"notices", "Print every notice received as one JSON line."});
  parser.addOption({"refresh", "Answer each refresh notice (10006): reload the named file from "
                               "the program's directory, print it, and report mrRefreshed."});
  parser.addOption({"lifetime", "Keep running this many milliseconds after the report.", "ms"});
  parser.addPositionalArgument("record", "The enciphered start record (base64).");
  // process() ends the program itself for --help and for options it does not know.
  parser.process(app);
  Options options;
  const QStringList positional = parser.positionalArguments();
  options.record = positional.value(0);
  options.requests = parser.values("send");
  const QString sendFromEnvironment = qEnvironmentVariable("GAME_STANDIN_SEND");
  // Empty pieces are dropped, so "a;;b;" yields the two requests "a" and "b".
  if (!sendFromEnvironment.isEmpty())
    options.requests += sendFromEnvironment.split(';', Qt::SkipEmptyParts);
  options.notices = parser.isSet("notices");
  options.refresh = parser.isSet("refresh") || qEnvironmentVariable("GAME_STANDIN_REFRESH") == "1";
  const QString lifetime = parser.isSet("lifetime")
                               ? parser.value("lifetime")
                               : qEnvironmentVariable("GAME_STANDIN_LIFETIME_MS");
  if (!lifetime.isEmpty())
    options.lifetimeMs = lifetime.toInt();
  return options;
}

// Flushing after each line lets a process reading the pipe see each report or notice as soon as it
// is printed.
void PrintLine(const QJsonObject &object) {
  const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

// QSaveFile replaces the target only on commit, so a reader never sees a half-written report. When
// the file cannot be opened, nothing is written and no error is shown.
void WriteReportFile(const QJsonObject &report) {
  const QString path = qEnvironmentVariable("GAME_STANDIN_REPORT");
  if (path.isEmpty())
    return;
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(QJsonDocument(report).toJson(QJsonDocument::Compact));
    file.commit();
  }
}

// "KIND,URGENT,INDEX,NAME" as one request frame; the name may hold commas.
QByteArray RequestFrame(const QString &text) {
  // Splitting on every comma and rejoining from the fourth part keeps commas in the name. For
  // example, "1,0,5,a,b.bmp" gives kind 1, urgent 0, index 5 and name "a,b.bmp". With fewer than
  // four parts the frame is empty, and writing it sends nothing.
  const QStringList parts = text.split(',');
  if (parts.size() < 4)
    return {};
  TMiniResRequest request{};
  // toUInt gives 0 for text that is not a number, and the cast keeps only the low 8 bits, so "300"
  // becomes 44.
  request.Kind = static_cast<std::uint8_t>(parts[0].toUInt());
  request.Urgent = static_cast<std::uint8_t>(parts[1].toUInt());
  request.ImageIndex = parts[2].toInt();
  SetRecordText(request.FileName, parts.mid(3).join(','));
  return RecordFrame(&request);
}

TMiniResNotice DecodeNotice(const QByteArray &body) {
  TMiniResNotice notice{};
  DecodeInto(body, &notice, sizeof notice);
  return notice;
}

QJsonObject NoticeJson(const TMiniResNotice &notice) {
  return {
      {"notice", QJsonObject{{"ident", notice.Ident}, {"fileName", RecordText(notice.FileName)}}}};
}

// Reads the refreshed file again, as the game client reloads it, and tells what it now holds.
QJsonObject Reload(const QString &name) {
  // Backslashes in the notice's name become '/'. The path is resolved against the executable's
  // directory, not the working directory.
  QFile file(
      QDir(QCoreApplication::applicationDirPath()).filePath(QString(name).replace('\\', '/')));
  QJsonObject reloaded{{"fileName", name}};
  // The MD5 of the whole file identifies which bytes were read at reload. A file that cannot be
  // opened reports its error instead.
  if (file.open(QIODevice::ReadOnly))
    reloaded["md5"] = QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
  else
    reloaded["error"] = file.errorString();
  return {{"reloaded", reloaded}};
}

// Only Kind and the name are set; the value-initialised request leaves every other field zero.
QByteArray RefreshedFrame(const QString &name) {
  TMiniResRequest request{};
  request.Kind = mrRefreshed;
  SetRecordText(request.FileName, name);
  return RecordFrame(&request);
}

// env.json from the program's own directory, as the game client reads it.
void AddEnvironment(QJsonObject &report) {
  // Each check stops at the first problem with its own envError. The report therefore tells
  // whether env.json was absent, could not be deciphered, or held no JSON object.
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("env.json");
  if (!QFile::exists(path)) {
    report["envError"] = QStringLiteral("env.json is missing");
    return;
  }
  const std::optional<QString> text = ReadEncryptedFile(path);
  if (!text) {
    report["envError"] = QStringLiteral("env.json is not enciphered with this build's keys");
    return;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (!document.isObject()) {
    report["envError"] =
        QString(QStringLiteral("env.json holds no JSON object: ") + error.errorString());
    return;
  }
  report["env"] = document.object();
  report["envText"] = *text;
}

// Cuts the channel's incoming bytes into notices, prints them when asked and answers reload
// notices. Its lambdas capture this, so the object must outlive the event loop.
class ChannelClient {
public:
  ChannelClient(QTcpSocket &socket, bool printNotices, bool refresh) : socket_(socket) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this, printNotices, refresh] {
      // Bytes build up across readyRead calls because a frame can arrive in pieces; only complete
      // frames, ended by kFrameEnd, are cut off.
      buffer_ += socket_.readAll();
      while (buffer_.contains(kFrameEnd)) {
        const TFrameCut cut = ExtractFrame(buffer_);
        buffer_.remove(0, cut.consumed);
        // A frame whose body is not exactly one encoded record long is dropped without any output.
        if (cut.body.size() != EncodedRecordLength())
          continue;
        const TMiniResNotice notice = DecodeNotice(cut.body);
        if (printNotices)
          PrintLine(NoticeJson(notice));
        if (refresh && notice.Ident == kNoticeReload) {
          PrintLine(Reload(RecordText(notice.FileName)));
          // The reload line is printed before the refreshed frame is written back. The output
          // therefore shows what the file held when the client acknowledged it.
          socket_.write(RefreshedFrame(RecordText(notice.FileName)));
        }
      }
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, [printNotices] {
      if (printNotices)
        PrintLine({{"channelClosed", true}});
    });
  }

private:
  QTcpSocket &socket_;
  QByteArray buffer_;
};

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const Options options = ParseOptions(app);

  QJsonObject report{{"pid", QCoreApplication::applicationPid()},
                     {"workingDirectory", QDir::currentPath()},
                     {"program", QCoreApplication::applicationFilePath()},
                     {"arguments", static_cast<int>(app.arguments().size() - 1)}};
  // The port stays 0 when the record cannot be read, and the connect step below is then skipped.
  quint16 port = 0;
  try {
    const QJsonObject record =
        standin::DescribeStartRecord(standin::DecipherStartRecord(options.record));
    report["record"] = record;
    // toInteger gives 0 for a missing member. The cast keeps only the low 16 bits of a larger
    // value.
    port = static_cast<quint16>(record["channelPort"].toInteger());
  } catch (const std::exception &error) {
    report["recordError"] = QString::fromStdString(error.what());
  }

  // The environment is read even when the record failed, so a single report shows both problems.
  AddEnvironment(report);

  QTcpSocket socket;
  if (port != 0) {
    socket.connectToHost(QStringLiteral("127.0.0.128"), port);
    // The result of the wait is not used here; the connection state is read from the socket just
    // below.
    socket.waitForConnected(kConnectTimeoutMs);
  }
  const bool connected = socket.state() == QAbstractSocket::ConnectedState;
  report["channel"] =
      QJsonObject{{"address", "127.0.0.128"}, {"port", port}, {"connected", connected}};
  // The report is printed and saved before any request is sent or any notice is handled, so it
  // describes only the state at launch.
  PrintLine(report);
  WriteReportFile(report);

  // Notices are handled only while the event loop below runs. The client lives on main's stack for
  // all of that time, as its lambdas require.
  ChannelClient client(socket, options.notices, options.refresh);
  if (connected)
    for (const QString &request : options.requests)
      socket.write(RequestFrame(request));
  // A negative lifetime is clamped to 0, which quits at the first pass of the event loop.
  QTimer::singleShot(std::max(0, options.lifetimeMs), &app, &QCoreApplication::quit);
  app.exec();
  // Exit status 2 means the start record could not be deciphered or described; failures of
  // env.json or the channel do not change the status.
  return report.contains("record") ? 0 : 2;
}
