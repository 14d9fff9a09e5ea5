#pragma once
// Download tools: one tool turns one update item into a finished file on disk, and the update
// manager runs the enabled items of one update type through a fresh tool each.
//
// Everything here blocks and runs on the calling thread; callers run it on a worker thread.
// The events are called on that thread with the item and plain values only, so a receiver
// may forward them to the UI thread as they are (the item outlives the run).
#include "directory/ServerInfo.h"
#include "update/Download.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vexa::update {

// The cloud-store and album services' hosts ("host" or "host:port"): LAUNCHER_360_HOST and
// LAUNCHER_ALBUM_HOST when set, else the build's defaults.
QString Store360Host();
QString AlbumHost();

// GET of a page as text; false on any failure or a status other than 200.
bool GetPageText(const QString &url, QString &text);

class TUpdateTool {
public:
  using TDownEndEvent = std::function<void(TUpdateItem &item)>;
  using TDownBeginEvent = std::function<void(TUpdateItem &item, qint64 total)>;
  using TStatusEvent = std::function<void(TUpdateItem &item, const QString &text)>;
  using TProgressEvent = std::function<void(TUpdateItem &item, qint64 maximum, qint64 position)>;
  using TCheckEvent = std::function<bool(TUpdateItem &item)>;

  // The tool for the item's source kind; null for an unrecognised kind.
  static std::unique_ptr<TUpdateTool> CreateTool(TUpdateItem &item);

  explicit TUpdateTool(TUpdateItem &item);
  virtual ~TUpdateTool();
  TUpdateTool(const TUpdateTool &) = delete;
  TUpdateTool &operator=(const TUpdateTool &) = delete;

  // Bytes for the HTTP family and FTP, pictures for the album.
  virtual qint64 GetMaxProgress() const { return 0; }
  // Finds the real download address.
  virtual void Prepare() {}
  virtual bool DownLoad() = 0;

  bool NeedUpdate();
  // The whole cycle: check, prepare, download, validate, install.
  void Run();
  // Puts the downloaded file, or the members of the downloaded archive, in place.
  void Install();
  // Unpacks the archive (or just names the downloaded file) and adds the full paths.
  void ExtractToList(QStringList &list);

  QString TargetDir() const;
  QString TargetFile() const;
  // False when Path or FileName lead out of the base directory.
  bool TargetStaysInBase() const;

  TUpdateItem &Item() const { return item_; }
  const QString &TempFile() const { return tempFile_; }
  const QString &UnpackDir() const { return unpackDir_; }
  const QStringList &Members() const { return members_; }
  bool Succeeded() const { return succeeded_; }

  TDownEndEvent OnDownEnd;
  TDownBeginEvent OnDownBegin;
  TStatusEvent OnStatus;
  TProgressEvent OnProgress;
  // When set, replaces the need-update test.
  TCheckEvent OnCheck;
  QString BaseDir;
  // What a Path starting with "$" stands for (relative to BaseDir).
  QString DollarDir;
  bool DeleteTempFile = true;
  // Raised from another thread to abandon a transfer.
  const std::atomic<bool> *Cancel = nullptr;

protected:
  void status(const QString &text);
  void progress(qint64 maximum, qint64 position);
  // Truncates the temporary file for a new download.
  bool resetTempFile();
  // The MD5 a plain file must have; empty for archives and items without a Code.
  QString expectedMd5() const;
  bool succeeded_ = false;

private:
  void unpack();
  void installArchive();

  TUpdateItem &item_;
  QString unpackDir_;
  QString tempFile_;
  QStringList members_;
};

class THttpUpdateTool : public TUpdateTool {
public:
  explicit THttpUpdateTool(TUpdateItem &item);
  qint64 GetMaxProgress() const override { return contentLength_; }
  bool DownLoad() override;

protected:
  bool transfer(bool allowFtp);
  QString address_;
  qint64 contentLength_ = 0;
  qint64 received_ = 0;
  bool documentEnded_ = false;
};

class TBAIDUStoreUpdateTool : public THttpUpdateTool {
public:
  using THttpUpdateTool::THttpUpdateTool;
  void Prepare() override;
  bool DownLoad() override;

protected:
  bool resolved_ = false;
};

class T360StoreUpdateTool : public TBAIDUStoreUpdateTool {
public:
  using TBAIDUStoreUpdateTool::TBAIDUStoreUpdateTool;
  void Prepare() override;
};

// Downloads over FTP (or HTTP, when the item's address says so) with resume.
class TFtpUpdateTool : public THttpUpdateTool {
public:
  using THttpUpdateTool::THttpUpdateTool;
  bool DownLoad() override;
};

// A file carried in the pixels of one or more 24-bit bitmaps.
class TAlbumUpdateTool : public TUpdateTool {
public:
  // A hostile page cannot make the tool fetch more pictures than this.
  static constexpr int kMaxPictures = 4096;

  explicit TAlbumUpdateTool(TUpdateItem &item);
  qint64 GetMaxProgress() const override { return pictures_.size(); }
  void Prepare() override;
  bool DownLoad() override;

private:
  struct TAlbumItem {
    explicit TAlbumItem(QString address);
    ~TAlbumItem();
    TAlbumItem(const TAlbumItem &) = delete;
    TAlbumItem &operator=(const TAlbumItem &) = delete;
    QString tempFile;
    QString address;
  };
  bool fetchPicture(TAlbumItem &picture, qint64 &budget);
  bool assemble();

  int fetched_ = 0;
  std::vector<std::unique_ptr<TAlbumItem>> pictures_;
};

class TUpdateManager {
public:
  using TStatusEvent = TUpdateTool::TStatusEvent;
  using TProgressEvent = TUpdateTool::TProgressEvent;
  using TDownBeginEvent = std::function<void(TUpdateItem &item, qint64 total)>;
  using TDownEndEvent = std::function<void(TUpdateItem &item, qint64 total)>;
  using TItemEvent = std::function<void(TUpdateManager &manager)>;

  explicit TUpdateManager(TServerInfo &info);

  // Runs every enabled item of the type, in list order, each through a fresh tool. An error
  // in one item ends that item only; a raised Cancel ends the current transfer and skips the
  // items after it.
  void RunItems(TutDownType type);
  TUpdateTool *CurrentTool() const { return current_; }

  QString BaseDir;
  const std::atomic<bool> *Cancel = nullptr;
  TStatusEvent OnStatus;
  TProgressEvent OnProgress;
  TDownBeginEvent OnDownBegin;
  TDownEndEvent OnDownEnd;
  TItemEvent OnItemStart;
  TItemEvent OnItemEnd;

private:
  void wire(TUpdateTool &tool);

  TServerInfo &info_;
  TUpdateTool *current_ = nullptr;
};

} // namespace vexa::update
