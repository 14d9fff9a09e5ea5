#pragma once
// Start-up retrieval of the directory: the module information from the first configured
// address that answers, then the server list on a worker thread.
#include "common/Http.h"
#include "core/ExeInfo.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace vexa {

class TServerInfo;

// What the retrieval needs from the application object. Called on the UI thread only.
class IDirectoryHost {
public:
  virtual ~IDirectoryHost() = default;
  // Takes a downloaded server-list document (ApplyServerListDocument), reloads the settings
  // file and refills the server tree. May throw; the retrieval logs the error.
  virtual void ApplyServerList(const QString &text) = 0;
  // The local test servers are in the server list: reload the settings file and refill the
  // server tree.
  virtual void ShowLocalList() = 0;
};

// The model side of applying a server list: loads it into the directory object (throws as
// TServerInfo::LoadSrvlist does), then takes its display defaults into the shared
// variables (full screen, vertical sync, 3D, classic interface, screen size).
void ApplyServerListDocument(TServerInfo &info, const QString &text);

// Server-list body to text: UTF-8 when the Content-Type says so or the bytes are valid
// UTF-8 (a byte-order mark is dropped), else the ANSI code page.
QString DecodeServerListBody(const QByteArray &body, const QByteArray &contentType);
// Every line followed by CR LF, whatever line breaks the text had.
QString NormaliseLineBreaks(const QString &text);

// The launcher configuration record as the application object read it at start-up
// (g_ExeInfo): the executable is not read again, so a file deleted or replaced since then
// changes nothing.
TExeInfo StartupConfiguration();

// A longer document fails to download. Parsing costs up to about 45 bytes per byte for the
// worst shapes of JSON, so this keeps a hostile document near 50 MB, while thousands of
// servers (about 140 bytes each, written compactly) fit; real lists take a few kilobytes.
inline constexpr qint64 kMaxDocumentBytes = 1024 * 1024;

// Limits of each document request (module information, server list).
struct DocumentLimits {
  // The whole request, connecting included: a server that trickles its answer is given up
  // like a dead one. Enough for the largest document over a slow line.
  std::chrono::milliseconds overall{30000};
  // A transfer below 1 byte a second for this long is given up sooner; 0: never.
  std::chrono::seconds stall{10};
};

class TDirectoryRetrieval {
public:
  using ConfigurationSource = std::function<TExeInfo()>;

  // Construct on the UI thread: the server-list worker hands its result to that thread.
  TDirectoryRetrieval(TServerInfo &info, IDirectoryHost &host,
                      ConfigurationSource configuration = StartupConfiguration,
                      DocumentLimits limits = {});
  // Abandons a running server-list download and waits for its worker.
  ~TDirectoryRetrieval();
  TDirectoryRetrieval(const TDirectoryRetrieval &) = delete;
  TDirectoryRetrieval &operator=(const TDirectoryRetrieval &) = delete;

  // Reads the three configured addresses and fetches the module information; "local" or
  // no address lists the built-in test servers. False when no server list address is known.
  bool LoadDirectory();
  // The same without waiting: `done` gets the answer on the UI thread. While the requests run
  // the directory is not to be touched.
  void LoadDirectoryThen(std::function<void(bool)> done);
  // One download of the module information and its application, with the browser agent
  // and no-cache headers the operators' servers expect. The UI thread keeps handling
  // events while the request runs.
  bool FetchModinfo(const QString &url);
  void FetchModinfoThen(const QString &url, std::function<void(bool)> done);
  // Resets the directory, loads the module document (ANSI text) and starts the server-list
  // download it names. Throws as TServerInfo::LoadModinfo does.
  void ApplyModinfo(const QByteArray &body);
  // Starts the worker that fetches the server list (with the HTTP client's own headers) and
  // hands it to IDirectoryHost on the UI thread. An empty address starts nothing.
  void StartServerListDownload(const QString &url);
  // Blocks until every started server-list worker has ended; their hand-offs to the UI
  // thread are then queued there.
  void WaitForServerListDownload();
  // The application is ending: running requests are abandoned and the fallback chain stops
  // without further status texts.
  void Cancel();
  // Runs `settled` on the UI thread once no server-list download is under way any more (the
  // list applied or given up), at once when none is. Dropped when context is gone by then.
  void WhenServerListSettled(QObject *context, std::function<void()> settled);

private:
  void loadLocalList();
  void tryAddress(const QStringList &addresses, int index, std::function<void(bool)> done);
  bool directoryKnown();
  bool applyFetchedModinfo(const QString &url, const QByteArray &body, std::exception_ptr failure);
  void downloadServerList(const QString &url);
  void applyServerList(const QString &text);
  void downloadEnded(const std::optional<QString> &text);
  http::Options documentOptions() const;

  TServerInfo &info_;
  IDirectoryHost &host_;
  ConfigurationSource configuration_;
  DocumentLimits limits_;
  std::atomic<bool> cancel_{false};
  QObject uiContext_; // queued hand-offs from workers run in its (the UI) thread
  std::vector<std::thread> workers_;
  int downloadsUnderWay_ = 0; // UI thread only
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> settledWaiters_;
};

} // namespace vexa
