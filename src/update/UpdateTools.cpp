/*
 * Implements the download tools and the update manager. A tool resolves its target from the item's
 * Path and FileName under BaseDir, and NeedUpdate decides whether to fetch. Prepare finds the real
 * address, DownLoad fetches into the tool's own temporary file, and Install places that file or
 * the unpacked archive members with PlaceFileAtomically. The HTTP family shares one resumable
 * transfer; the cloud-store tools first read a share page for the address, and the album tool
 * fetches several pictures and joins the parts they carry. TUpdateManager creates one tool per
 * enabled item, wires its events onto the manager's own, and tracks the running tool in current_.
 */
#include "update/UpdateTools.h"

#include "common/Ansi.h"
#include "common/Hash.h"
#include "common/TempFiles.h"
#include "core/Trace.h"
#include "update/Archive.h"
#include "update/PageMarkers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vexa::update {
namespace {

// A page is text for a few markers; anything longer is no page of these services.
constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;

// Texts written for Windows use "\"; the file system here wants "/".
QString withSlash(QString dir) {
  // For example "Data\\Maps" becomes "Data/Maps/", and an empty text becomes "/".
  dir.replace(QChar('\\'), QChar('/'));
  if (!dir.endsWith(QChar('/')))
    dir += QChar('/');
  return dir;
}

// An empty environment value counts as unset, so the built-in default is used.
QString hostSetting(const char *variable, const char *builtIn) {
  const QString value = qEnvironmentVariable(variable);
  return value.isEmpty() ? QString::fromUtf8(builtIn) : value;
}

} // namespace

QString Store360Host() {
  return hostSetting("LAUNCHER_360_HOST", LAUNCHER_360_HOST_DEFAULT);
}

QString AlbumHost() {
  return hostSetting("LAUNCHER_ALBUM_HOST", LAUNCHER_ALBUM_HOST_DEFAULT);
}

// The body is read as UTF-8 only when the content type says so, otherwise in the ANSI code page.
// text is filled even for a non-200 status, though false is returned. Only HttpError is caught
// here; other exceptions reach the caller.
bool GetPageText(const QString &url, QString &text) {
  http::Options options;
  options.userAgent = QString::fromLatin1(http::kBrowserUserAgent);
  options.maxBodyBytes = kMaxPageBytes;
  options.totalTimeout = std::chrono::seconds(60);
  try {
    const http::Response response = http::Get(url, options);
    text = http::ContentTypeSaysUtf8(response.contentType) ? QString::fromUtf8(response.body)
                                                           : FromAnsi(response.body);
    return response.status == 200;
  } catch (const http::HttpError &error) {
    DebugOut(QStringLiteral("GetPageText ") + url + QStringLiteral(": ") +
             QString::fromStdString(error.what()));
    return false;
  }
}

// --- TUpdateTool ---------------------------------------------------------------------------

std::unique_ptr<TUpdateTool> TUpdateTool::CreateTool(TUpdateItem &item) {
  // FTP and both cloud stores reuse the HTTP transfer; the album tool has its own.
  switch (item.DownKind) {
  case dkHttp:
    return std::make_unique<THttpUpdateTool>(item);
  case dkBAIDUNetDisk:
    return std::make_unique<TBAIDUStoreUpdateTool>(item);
  case dt360NetDisk:
    return std::make_unique<T360StoreUpdateTool>(item);
  case dkFtp:
    return std::make_unique<TFtpUpdateTool>(item);
  case dkAlbum:
    return std::make_unique<TAlbumUpdateTool>(item);
  }
  return nullptr;
}

// Each tool reserves its own temporary file name; the destructor removes the file only while
// DeleteTempFile is set.
TUpdateTool::TUpdateTool(TUpdateItem &item) : item_(item), tempFile_(CreateTempFileName()) {}

TUpdateTool::~TUpdateTool() {
  if (DeleteTempFile && QFile::exists(tempFile_))
    QFile::remove(tempFile_);
}

// Example: BaseDir "C:\\Game", Path "$\\Maps" and DollarDir "res" give "C:/Game/res//Maps/", which
// collapses to "C:/Game/res/Maps/"; Path "./Data" gives "C:/Game/Data/".
QString TUpdateTool::TargetDir() const {
  QString path = withSlash(item_.Path);
  if (path.startsWith(QChar('$')))
    path = withSlash(DollarDir) + path.mid(1);
  else if (path.startsWith(QLatin1String("./")))
    path = path.mid(2);
  QString dir = withSlash(BaseDir) + path;
  while (dir.contains(QLatin1String("//")))
    dir.replace(QLatin1String("//"), QLatin1String("/"));
  return dir;
}

QString TUpdateTool::TargetFile() const {
  return TargetDir() + QString(item_.FileName).replace(QChar('\\'), QChar('/'));
}

// Path and FileName come from the operator's list over the network: "..", however spelled,
// must not lead a download out of the directory the items are installed in.
bool TUpdateTool::TargetStaysInBase() const {
  // Both sides are made absolute and cleaned, so "a/../../x" resolves before the prefix test.
  // Testing against base plus a slash keeps a sibling such as "/game2" from passing for "/game".
  const QString base = QDir(withSlash(BaseDir)).absolutePath();
  const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(TargetFile()));
  return target == base || target.startsWith(withSlash(base));
}

void TUpdateTool::status(const QString &text) {
  if (OnStatus)
    OnStatus(item_, text);
}

void TUpdateTool::progress(qint64 maximum, qint64 position) {
  if (OnProgress)
    OnProgress(item_, maximum, position);
}

bool TUpdateTool::resetTempFile() {
  QFile file(tempFile_);
  // Truncate empties the file, so a new download never follows an older one's bytes.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

// An archive yields an empty digest, so no MD5 is passed to the transfer for it.
QString TUpdateTool::expectedMd5() const {
  return item_.Zip ? QString() : item_.Code;
}

// OnCheck, when set, decides alone and no status is reported. Otherwise a missing target needs an
// update, an existing target with an empty Code never does, and in the remaining case the digests
// are compared with SameMd5.
bool TUpdateTool::NeedUpdate() {
  if (OnCheck)
    return OnCheck(item_);
  status(QStringLiteral("正在检查：") + item_.FileName);
  const QString target = TargetFile();
  if (!QFileInfo(target).isFile())
    return true;
  if (item_.Code.isEmpty())
    return false;
  return !SameMd5(Md5FileHex(target), item_.Code);
}

// A plain file whose MD5 differs from a non-empty Code counts as failed and is not installed:
// installing it would put a corrupt file in place and fetch it again at every start.
void TUpdateTool::Run() {
  // The containment check comes before NeedUpdate, so not even the MD5 of a file outside the base
  // is read.
  if (!TargetStaysInBase()) {
    DebugOut(QStringLiteral("update item leaves the base directory: ") + TargetFile());
    status(QStringLiteral("更新失败：") + item_.FileName);
    return;
  }
  if (!NeedUpdate())
    return;
  status(QStringLiteral("正在更新：") + item_.FileName);
  Prepare();
  bool installed = false;
  // succeeded_ is tested as well, because the album tool's DownLoad returns true even on failure.
  if (DownLoad() && succeeded_) {
    try {
      Install();
      installed = true;
    } catch (const std::exception &error) {
      DebugOut(QStringLiteral("install ") + item_.FileName + QStringLiteral(": ") +
               QString::fromStdString(error.what()));
    }
  }
  status((installed ? QStringLiteral("更新完成：") : QStringLiteral("更新失败：")) +
         item_.FileName);
}

void TUpdateTool::unpack() {
  // Each unpack gets a fresh GUID-named directory, which is passed to RecordTempName; members_
  // receives the member names relative to that directory.
  unpackDir_ = UserTempDirectory() + QChar('/') + NewGuidHex() + QChar('/');
  RecordTempName(unpackDir_);
  members_ = ExtractArchive(tempFile_, unpackDir_);
}

void TUpdateTool::Install() {
  // Throws when the download failed, when the temporary file is missing, or when the target
  // directory cannot be created.
  if (!succeeded_ || !QFileInfo(tempFile_).isFile())
    throw std::runtime_error("nothing was downloaded");
  if (!QDir().mkpath(TargetDir()))
    throw std::runtime_error("cannot create " + TargetDir().toStdString());
  if (!item_.Zip) {
    PlaceFileAtomically(tempFile_, TargetFile());
    return;
  }
  installArchive();
}

void TUpdateTool::installArchive() {
  // The guard holds a reference to unpackDir_, so it sees the path that unpack sets after the
  // guard is built. It removes that directory when the function leaves, including when a placement
  // throws.
  struct RemoveUnpacked {
    const QString &dir;
    ~RemoveUnpacked() {
      if (!dir.isEmpty())
        QDir(dir).removeRecursively();
    }
  } cleanup{unpackDir_};
  unpack();
  const QString targetDir = TargetDir();
  for (const QString &name : members_) {
    const QString target = targetDir + name;
    // Members may sit in subdirectories, so each target's directory is created first.
    QDir().mkpath(QFileInfo(target).absolutePath());
    PlaceFileAtomically(unpackDir_ + name, target);
    QFile::remove(unpackDir_ + name);
  }
}

void TUpdateTool::ExtractToList(QStringList &list) {
  if (item_.Zip) {
    unpack();
    for (const QString &name : members_)
      list.append(unpackDir_ + name);
    return;
  }
  // Nothing is unpacked for a plain file: the list gets the temporary file itself, so the caller
  // must keep DeleteTempFile false while that file is still needed.
  unpackDir_ = QFileInfo(tempFile_).absolutePath() + QChar('/');
  list.append(tempFile_);
}

// --- HTTP family and FTP --------------------------------------------------------------------

THttpUpdateTool::THttpUpdateTool(TUpdateItem &item) : TUpdateTool(item), address_(item.Url) {}

bool THttpUpdateTool::DownLoad() {
  return transfer(false);
}

bool THttpUpdateTool::transfer(bool allowFtp) {
  // Every field is reset, so progress and the result describe only this transfer.
  received_ = 0;
  contentLength_ = 0;
  documentEnded_ = false;
  succeeded_ = false;
  if (!resetTempFile())
    return false;
  DownloadRequest request;
  request.url = address_;
  request.path = TempFile();
  request.expectedMd5 = expectedMd5();
  request.allowFtp = allowFtp;
  request.cancel = Cancel;
  request.progress = [this](qint64 total, qint64 held) {
    // The callback runs inside DownloadResumable; a negative total is stored as 0, and
    // GetMaxProgress then reports 0.
    contentLength_ = std::max<qint64>(total, 0);
    received_ = held;
    progress(contentLength_, received_);
  };
  const DownloadResult result = DownloadResumable(request);
  documentEnded_ = result.complete;
  if (!result.ok())
    DebugOut(QStringLiteral("download ") + address_ + QStringLiteral(": ") + result.error);
  // A transfer that completed with zero bytes still counts as a failure.
  succeeded_ = result.ok() && result.size > 0;
  return succeeded_;
}

// A failed page read or lookup only leaves resolved_ false, and DownLoad reports the failure. On
// success the item's Url is rewritten too, and the item outlives the tool.
void TBAIDUStoreUpdateTool::Prepare() {
  QString page;
  if (!GetPageText(Item().Url, page))
    return;
  if (const auto address = BaiduDownloadAddress(page)) {
    Item().Url = *address;
    address_ = *address;
    resolved_ = true;
  }
}

bool TBAIDUStoreUpdateTool::DownLoad() {
  if (!resolved_) {
    status(Item().FileName + QStringLiteral("下载失败"));
    return false;
  }
  return THttpUpdateTool::DownLoad();
}

// Two page reads: the share page gives the node id and short URL, and a query on Store360Host
// gives the address. Item().Url stays unchanged, and the inherited DownLoad checks resolved_.
void T360StoreUpdateTool::Prepare() {
  QString page;
  if (!GetPageText(Item().Url, page))
    return;
  const auto ids = Find360ShareIds(page);
  if (!ids)
    return;
  QString answer;
  const QString query = QStringLiteral("http://") + Store360Host() +
                        QStringLiteral("/share/downloadfile?nid=") + ids->nodeId +
                        QStringLiteral("&shorturl=") + ids->shortUrl;
  if (!GetPageText(query, answer))
    return;
  if (const auto address = Find360DownloadAddress(answer)) {
    address_ = *address;
    resolved_ = true;
  }
}

// The same resumable transfer, with FTP addresses allowed.
bool TFtpUpdateTool::DownLoad() {
  return transfer(true);
}

// --- album ----------------------------------------------------------------------------------

TAlbumUpdateTool::TAlbumItem::TAlbumItem(QString pictureAddress)
    : tempFile(CreateTempFileName()), address(std::move(pictureAddress)) {}

// Each picture's temporary file is removed when the tool's list is destroyed.
TAlbumUpdateTool::TAlbumItem::~TAlbumItem() {
  QFile::remove(tempFile);
}

TAlbumUpdateTool::TAlbumUpdateTool(TUpdateItem &item) : TUpdateTool(item) {}

// The picture list comes from the detail page, capped at kMaxPictures; backslashes are removed
// from each address before it is stored.
void TAlbumUpdateTool::Prepare() {
  QString page;
  if (!GetPageText(Item().Url, page))
    return;
  const auto sign = TextBetween(page, QString::fromUtf16(kAlbumSignMarker), QStringLiteral("'"));
  if (!sign)
    return;
  QString detail;
  if (!GetPageText(QStringLiteral("http://") + AlbumHost() + QStringLiteral("/picture/detail/") +
                       *sign,
                   detail))
    return;
  for (const QString &address : AlbumPictureAddresses(detail, kMaxPictures))
    pictures_.push_back(std::make_unique<TAlbumItem>(QString(address).remove(QChar('\\'))));
}

// budget is shared by all pictures: each fetch gets the remaining budget as its limit, and its
// size is subtracted afterwards.
bool TAlbumUpdateTool::fetchPicture(TAlbumItem &picture, qint64 &budget) {
  DownloadRequest request;
  request.url = picture.address;
  request.path = picture.tempFile;
  request.maxBytes = budget;
  request.cancel = Cancel;
  const DownloadResult result = DownloadResumable(request);
  budget -= result.size;
  if (!result.complete)
    DebugOut(QStringLiteral("album picture ") + picture.address + QStringLiteral(": ") +
             result.error);
  return result.complete;
}

// Always returns true; the outcome is in succeeded_. A cancel stops the loop and marks the run
// failed. A failed picture does not stop the loop, because fetchPicture stands first in the && and
// so still runs for every picture.
bool TAlbumUpdateTool::DownLoad() {
  succeeded_ = false;
  if (OnDownBegin)
    OnDownBegin(Item(), GetMaxProgress());
  qint64 budget = kMaxDownloadBytes;
  bool everyPicture = true;
  for (const auto &picture : pictures_) {
    if (Cancel && Cancel->load()) {
      everyPicture = false;
      break;
    }
    everyPicture = fetchPicture(*picture, budget) && everyPicture;
    ++fetched_;
    // Progress here counts pictures, not bytes, against GetMaxProgress.
    progress(GetMaxProgress(), fetched_);
  }
  if (OnDownEnd)
    OnDownEnd(Item());
  // assemble runs only when every picture arrived.
  succeeded_ = everyPicture && assemble();
  return true;
}

// Joins the carried parts in picture order into the tool's temporary file.
bool TAlbumUpdateTool::assemble() {
  // Fails on an unreadable picture, a short write, a PictureError from CarriedPart or an empty
  // result. The MD5 covers the joined parts and is compared only when expectedMd5 is not empty.
  QFile out(TempFile());
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  QCryptographicHash md5(QCryptographicHash::Md5);
  try {
    for (const auto &picture : pictures_) {
      QFile in(picture->tempFile);
      if (!in.open(QIODevice::ReadOnly))
        return false;
      const QByteArray part = CarriedPart(in.readAll());
      md5.addData(part);
      if (out.write(part) != part.size())
        return false;
    }
  } catch (const PictureError &error) {
    DebugOut(QStringLiteral("album picture: ") + QString::fromStdString(error.what()));
    return false;
  }
  if (!out.flush() || out.size() == 0)
    return false;
  const QString expected = expectedMd5();
  return expected.isEmpty() || SameMd5(QString::fromLatin1(md5.result().toHex()), expected);
}

// --- TUpdateManager -------------------------------------------------------------------------

TUpdateManager::TUpdateManager(TServerInfo &info) : info_(info) {}

// Progress and the begin and end events read current_, so they report nothing while current_ is
// null; status is forwarded regardless.
void TUpdateManager::wire(TUpdateTool &tool) {
  tool.OnStatus = [this](TUpdateItem &item, const QString &text) {
    if (OnStatus)
      OnStatus(item, text);
  };
  tool.OnProgress = [this](TUpdateItem &, qint64 maximum, qint64 position) {
    if (OnProgress && current_)
      OnProgress(current_->Item(), maximum, position);
  };
  tool.OnDownBegin = [this](TUpdateItem &item, qint64) {
    if (OnDownBegin && current_)
      OnDownBegin(item, current_->GetMaxProgress());
  };
  tool.OnDownEnd = [this](TUpdateItem &item) {
    if (OnDownEnd && current_)
      OnDownEnd(item, current_->GetMaxProgress());
  };
}

void TUpdateManager::RunItems(TutDownType type) {
  // Items are visited by index over the whole list, so the server's list order is the run order.
  for (int index = 0; index < info_.UpdateItems.Count(); ++index) {
    TUpdateItem &item = info_.UpdateItems[index];
    if (!item.Enable || item.DownType != type)
      continue;
    // Cancel is checked before the start event, so items skipped by a cancel send no events at
    // all.
    if (Cancel && Cancel->load())
      break;
    if (OnItemStart)
      OnItemStart(*this);
    try {
      std::unique_ptr<TUpdateTool> tool = TUpdateTool::CreateTool(item);
      if (!tool)
        throw std::runtime_error("no tool for source kind " + std::to_string(item.DownKind));
      // BaseDir and the resource folder get trailing slashes before the tool joins paths onto
      // them.
      tool->BaseDir = withSlash(BaseDir);
      tool->DollarDir = withSlash(info_.ResFolder());
      tool->Cancel = Cancel;
      wire(*tool);
      current_ = tool.get();
      tool->Run();
    } catch (const std::exception &error) {
      DebugOut(QStringLiteral("update item ") + item.FileName + QStringLiteral(": ") +
               QString::fromStdString(error.what()));
    }
    // current_ is cleared before the end event, even after an exception, because the tool was
    // destroyed when the try block ended.
    current_ = nullptr;
    if (OnItemEnd)
      OnItemEnd(*this);
  }
}

} // namespace vexa::update
