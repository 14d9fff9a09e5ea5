#include "update/ModuleUpdate.h"

#include "common/Ansi.h"
#include "common/Http.h"
#include "common/TempFiles.h"
#include "core/Trace.h"
#include "directory/JsonRead.h"
#include "launch/ClientEnvironment.h"
#include "platform/Platform.h"
#include "update/Archive.h"
#include "update/Download.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexa::update {
namespace {

// A version file is one short JSON object.
constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

std::filesystem::path fsPath(const QString &path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

int partValue(const QString &part) {
  bool ok = false;
  const int value = part.toInt(&ok, 10);
  return ok ? value : 0;
}

// The "version" member of a version file's text; throws when the text is no JSON.
QString versionOf(const QString &text) {
  const std::optional<QJsonObject> document = json::ParseObject(text);
  if (!document)
    throw std::runtime_error("version file is not JSON");
  return json::ReadText(*document, QStringLiteral("version"));
}

// The bytes' ANSI form read as UTF-8, when that is exact; the name itself otherwise.
QString repairedName(const QString &name) {
  const QByteArray ansi = ToAnsi(name);
  if (FromAnsi(ansi) != name)
    return name;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8.decode(ansi);
  if (utf8.hasError() || decoded.isEmpty() || decoded.contains(u'/'))
    return name;
  return decoded;
}

const QString &gameModuleDescription() {
  static const QString text = QString::fromUtf8(kGameModuleDescription);
  return text;
}

const QString &launcherDescription() {
  static const QString text = QString::fromUtf8(kLauncherDescription);
  return text;
}

bool isGameModule(const QString &path) {
  return GetFileDescription(path) == gameModuleDescription();
}

// The folders below root, parents first, relative to it.
QStringList foldersBelow(const QString &root) {
  QStringList folders;
  QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    folders << QDir(root).relativeFilePath(it.next());
  folders.sort();
  return folders;
}

// Staging folders of an unpacking that never finished (the launcher was killed): their
// members are in the package still, which the check fetches and unpacks again.
void removeStaleStaging(const QString &gameDir) {
  const QDir dir(gameDir);
  for (const QString &name :
       dir.entryList({QStringLiteral(".unpack-*")},
                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot))
    QDir(dir.filePath(name)).removeRecursively();
}

} // namespace

bool VersionNeedsUpdate(const QString &local, const QString &remote) {
  if (local.isEmpty())
    return true;
  const QStringList remoteParts = remote.split(u'.', Qt::SkipEmptyParts);
  const QStringList localParts = local.split(u'.', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < remoteParts.size(); ++i) {
    const int localPart = i < localParts.size() ? partValue(localParts[i]) : 0;
    if (localPart < partValue(remoteParts[i]))
      return true;
  }
  return false;
}

void RenameModuleFiles(const QString &directory) {
  DebugOut(QStringLiteral(" ModifyExeFileName ") + directory);
  const QDir dir(directory);
  const QFileInfoList files = dir.entryInfoList(
      QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  const QString gameProgram = dir.filePath(QLatin1String(kGameProgram));
  for (const QFileInfo &file : files) {
    const QString oldPath = file.filePath();
    DebugOut(QStringLiteral(" ModifyExeFileName oldfn ") + oldPath);
    const QString description = GetFileDescription(oldPath);
    if (description == launcherDescription() || !QFileInfo::exists(oldPath))
      continue;
    const QString newName = repairedName(file.fileName());
    QString path = dir.filePath(newName);
    // QFile::rename never replaces an existing file; a failed rename changes nothing.
    if (newName != file.fileName() && !QFile::rename(oldPath, path))
      path = oldPath;
    DebugOut(QStringLiteral(" ModifyExeFileName newfn ") + newName);
    if (newName.toUpper().endsWith(QLatin1String(".EXE")) && description == gameModuleDescription())
      QFile::rename(path, gameProgram);
  }
}

QString TUpdateProgress::Status() const {
  std::lock_guard guard(lock_);
  return status_;
}

void TUpdateProgress::SetStatus(const QString &text) {
  std::lock_guard guard(lock_);
  status_ = text;
}

// --- the worker ---------------------------------------------------------------------------

struct TDownLoads::Work {
  TModuleSource source;
  bool forceMain = false;
  std::vector<std::unique_ptr<TDownLoadFile>> items; // the worker's own
  TUpdateProgress progress;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  QString versionText; // the version file fetched, not yet saved

  void Execute();
  void RunStep();
  void Check();
  void DownloadItems();
  void Finish();

  QString localPath(const char *fileName) const { return source.gameDir + fileName; }
  QString address(const char *fileName) const {
    return source.winURL + QLatin1String(fileName) + source.resVer;
  }
  void queue(const char *fileName);
  QString fetchVersionText() const;
  // Records the fetched version as the local one; with a patch due, only once it is in.
  void saveVersionText();
  QString localVersion() const;
  void runItem(TDownLoadFile &item);
  void downloadWithResume(TDownLoadFile &item);
  bool unpack(TDownLoadFile &item);
  void placeMembers(const QString &staging, const QStringList &members, const QString &dir);
};

void TDownLoads::Work::Execute() {
  for (;;) {
    try {
      RunStep();
    } catch (const std::exception &error) {
      DebugOut(QStringLiteral("game-module update: ") + QString::fromStdString(error.what()));
      progress.state = usDone;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (progress.state == usDone || progress.state == usClosing)
      break;
  }
  finished = true;
}

void TDownLoads::Work::RunStep() {
  switch (progress.state) {
  case usChecking:
    Check();
    break;
  case usDownloading:
    DownloadItems();
    break;
  case usFinishing:
    Finish();
    break;
  default:
    break;
  }
}

void TDownLoads::Work::queue(const char *fileName) {
  auto item = std::make_unique<TDownLoadFile>();
  item->fileName = QLatin1String(fileName);
  item->fileDir = source.gameDir;
  item->fullName = localPath(fileName);
  item->url = address(fileName);
  items.push_back(std::move(item));
  progress.itemCount = static_cast<int>(items.size());
}

QString TDownLoads::Work::fetchVersionText() const {
  http::Options options;
  options.maxBodyBytes = kMaxVersionFileBytes;
  options.totalTimeout = std::chrono::seconds(30);
  options.cancel = &stop;
  const http::Response response = http::Get(address(kModuleVersionFile), options);
  return QString::fromUtf8(response.body); // JSON
}

void TDownLoads::Work::saveVersionText() {
  if (versionText.isEmpty())
    return;
  std::string whyNot;
  if (!platform::platform().files.replaceFile(fsPath(localPath(kModuleVersionFile)),
                                              versionText.toUtf8().toStdString(), whyNot))
    DebugOut(QStringLiteral("cannot save the version file: ") + QString::fromStdString(whyNot));
}

// A local file that is no version file counts as none, so that the next version file
// fetched replaces it instead of blocking every later patch.
QString TDownLoads::Work::localVersion() const {
  QFile file(localPath(kModuleVersionFile));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  try {
    return versionOf(QString::fromUtf8(file.read(kMaxVersionFileBytes)));
  } catch (const std::exception &) {
    return {};
  }
}

void TDownLoads::Work::Check() {
  progress.SetStatus(QStringLiteral("正在取得更新信息..."));
  // Without a game directory every path below would be relative to the working directory.
  if (!QDir::isAbsolutePath(source.gameDir))
    throw std::runtime_error("no game directory");
  removeStaleStaging(source.gameDir);
  try {
    if (!QFileInfo::exists(localPath(kGameProgram)) || forceMain) {
      forceMain = false;
      QFile::remove(localPath(kModuleMainPackage));
      queue(kModuleMainPackage);
    }
    const QString text = fetchVersionText();
    bool patchNeeded = false;
    if (!text.isEmpty()) {
      const QString remote = versionOf(text);
      patchNeeded = VersionNeedsUpdate(localVersion(), remote);
      versionText = text;
    }
    if (!patchNeeded) {
      saveVersionText();
    } else {
      QFile::remove(localPath(kModulePatchPackage));
      queue(kModulePatchPackage);
    }
  } catch (const std::exception &error) {
    DebugOut(QStringLiteral("game-module update check: ") + QString::fromStdString(error.what()));
  }
  if (!items.empty()) {
    progress.state = usDownloading;
    return;
  }
  progress.current = nullptr;
  progress.state = usFinishing;
}

void TDownLoads::Work::DownloadItems() {
  progress.SetStatus(QStringLiteral("正在下载更新软件..."));
  for (size_t i = 0; i < items.size(); ++i) {
    TDownLoadFile &item = *items[i];
    progress.currentIndex = static_cast<int>(i);
    progress.current = &item;
    if (item.done)
      continue;
    try {
      runItem(item);
    } catch (const std::exception &error) {
      DebugOut(item.fileName + QStringLiteral(": ") + QString::fromStdString(error.what()));
    }
  }
  progress.current = nullptr;
  progress.state = usFinishing;
}

// At most two download passes; an unpacking that fails is tried again in the second pass.
void TDownLoads::Work::runItem(TDownLoadFile &item) {
  while (!stop) {
    if (!item.downloaded) {
      if (item.passes > 1)
        break;
      item.phase = dpDownloading;
      DebugOut(QStringLiteral("下载文件 FURL ") + item.url);
      downloadWithResume(item);
    }
    if (item.downloaded) {
      if (item.kind != 2)
        break;
      item.phase = dpUnpacking;
      if (unpack(item)) {
        DebugOut(QStringLiteral("解压文件 FFullName ") + item.fullName);
        DebugOut(QStringLiteral("解压文件 FFilePath ") + item.fileDir);
        RenameModuleFiles(item.fileDir);
        item.done = true;
        if (item.fileName == QLatin1String(kModulePatchPackage))
          saveVersionText();
        break;
      }
      if (item.passes > 1)
        break;
    }
    ++item.passes;
  }
}

// Appends to the package file from its current size. A pass that gets no byte at all (no
// server, no file) raises and so ends the item; a cut one leaves the rest to the next pass.
void TDownLoads::Work::downloadWithResume(TDownLoadFile &item) {
  const qint64 before = QFileInfo(item.fullName).size();
  DownloadRequest request;
  request.url = item.url;
  request.path = item.fullName;
  request.attempts = 1;
  request.cancel = &stop;
  request.progress = [&item](qint64 total, qint64 held) {
    item.maximum = static_cast<qint32>(std::clamp<qint64>(total, 0, kMaxDownloadBytes));
    item.position = static_cast<qint32>(std::clamp<qint64>(held, 0, kMaxDownloadBytes));
  };
  const DownloadResult result = DownloadResumable(request);
  if (result.complete) {
    item.position = item.maximum.load();
    item.downloaded = true;
    return;
  }
  if (result.size <= before || stop) {
    if (result.size == 0)
      QFile::remove(item.fullName); // no empty package left behind from a refused request
    throw std::runtime_error("download of " + item.url.toStdString() +
                             " failed: " + result.error.toStdString());
  }
  DebugOut(QStringLiteral("download cut after %1 bytes: ").arg(result.size) + result.error);
}

// Unpacks into a folder beside the game files, then renames every member into place, so
// that no game file is ever seen half written. A package that carries a game module in its
// top level makes that module "Game.exe", replacing the one there: otherwise the renaming
// would leave the old "Game.exe" in place and the update would never start.
bool TDownLoads::Work::unpack(TDownLoadFile &item) {
  const QString staging = item.fileDir + QStringLiteral(".unpack-") + NewGuidHex() + u'/';
  struct RemoveStaging {
    QString dir;
    ~RemoveStaging() { QDir(dir).removeRecursively(); }
  } cleanup{staging};
  item.maximum = 100;
  item.position = 0;
  try {
    const QStringList members =
        ExtractArchive(item.fullName, staging, {}, [&](qint64 written, qint64 declared) {
          if (declared > 0)
            item.position = static_cast<qint32>(std::min<qint64>(100, written * 100 / declared));
          return !stop;
        });
    placeMembers(staging, members, item.fileDir);
    item.position = 100;
    return true;
  } catch (const std::exception &error) {
    DebugOut(QStringLiteral("unpack ") + item.fullName + QStringLiteral(": ") +
             QString::fromStdString(error.what()));
    return false;
  }
}

void TDownLoads::Work::placeMembers(const QString &staging, const QStringList &members,
                                    const QString &dir) {
  const QString gameProgram = dir + QLatin1String(kGameProgram);
  QString gameModule;
  for (const QString &member : members)
    if (!member.contains(u'/') && member.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) &&
        gameModule.isEmpty() && isGameModule(staging + member))
      gameModule = member;
  DebugOut(QStringLiteral("DownLoad 删除 ") + gameProgram +
           (QFileInfo::exists(gameProgram) ? QString() : QStringLiteral("   文件不存在")));
  for (const QString &folder : foldersBelow(staging))
    QDir().mkpath(dir + folder);
  for (const QString &member : members) {
    const QString target = dir + member;
    QDir().mkpath(QFileInfo(target).absolutePath());
    std::error_code error;
    std::filesystem::rename(fsPath(staging + member), fsPath(target), error);
    if (error)
      throw std::runtime_error("cannot put " + target.toStdString() +
                               " in place: " + error.message());
  }
  if (gameModule.isEmpty())
    return;
  std::error_code error;
  if (gameModule != QLatin1String(kGameProgram))
    std::filesystem::rename(fsPath(dir + gameModule), fsPath(gameProgram), error);
  if (error) {
    DebugOut(QStringLiteral("cannot make %1 the game program: ").arg(gameModule) +
             QString::fromStdString(error.message()));
    return;
  }
  // Packages made on Windows carry no execute bits, and this is the program that is started.
  std::filesystem::permissions(fsPath(gameProgram), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, error);
}

void TDownLoads::Work::Finish() {
  progress.SetStatus(QStringLiteral("更新完成..."));
  RefreshEnvJson(); // an error here also ends the update: the step loop sets the state to done
  progress.state = usDone;
}

// --- TDownLoads ---------------------------------------------------------------------------

TDownLoads::TDownLoads(bool createSuspended, bool forceMain, TModuleSource source)
    : work_(std::make_shared<Work>()) {
  work_->source = std::move(source);
  work_->forceMain = forceMain;
  if (!createSuspended)
    Start();
}

TDownLoads::~TDownLoads() = default;

void TDownLoads::Start() {
  if (started_)
    return;
  started_ = true;
  std::thread([work = work_] { work->Execute(); }).detach();
}

void TDownLoads::Stop() {
  work_->stop = true;
}

bool TDownLoads::Finished() const {
  return work_->finished;
}

TUpdateProgress &TDownLoads::Progress() const {
  return work_->progress;
}

} // namespace vexa::update
