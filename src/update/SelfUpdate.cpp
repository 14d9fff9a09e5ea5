/*
 * Drives the launcher's own update and the critical and background item runs, and forwards their
 * progress to a window's thread. CheckLauncherUpdate builds a tool for the launcher item and
 * compares the running file's MD5 with the server's digest to decide whether to download. It then
 * hands the downloaded or unpacked files to the replacement script through a ReplacePlan. runItems
 * wires an update manager's events onto an IUpdateProgressHost and shows a closing status unless
 * cancel was raised. QueuedProgressHost turns each host call into a call queued on the context
 * object's thread, copying the arguments and referring to the target.
 */
#include "update/SelfUpdate.h"

#include "common/Hash.h"
#include "common/TempFiles.h"
#include "core/Trace.h"
#include "update/Archive.h"
#include "update/ReplaceScript.h"
#include "update/UpdateTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace vexa::update {
namespace {

// Returns the absolute directory with a trailing slash, so a file name can be appended directly;
// for example /opt/game/launcher gives /opt/game/.
QString directoryOf(const QString &file) {
  return QFileInfo(file).absolutePath() + QChar('/');
}

// Path "\\" resolves to the base directory itself: TargetDir makes it "/", appends it to the base
// and collapses the doubled slash.
TUpdateItem launcherItem(const TServerInfo &info) {
  TUpdateItem item;
  item.Url = info.LoginVerURL;
  item.Zip = info.LoginVerZip;
  item.DownKind = info.LoginVerKind;
  item.Path = QStringLiteral("\\");
  item.FileName = info.LoginVerFile;
  item.Code = info.LoginVerMD5;
  return item;
}

// Where each downloaded (or unpacked) file goes. An archive member keeps its path below the
// launcher's directory; ExtractArchive has already refused names that climb out of it.
QStringList destinationsFor(const TUpdateTool &tool, const QString &baseDir,
                            const QString &newName) {
  // A plain download has one destination, the new launcher's name in the base directory. For an
  // archive the destinations follow Members() in order, the same order ExtractToList appends
  // sources, so sources[i] pairs with destinations[i]; this must run after ExtractToList has
  // filled Members().
  if (!tool.Item().Zip)
    return {baseDir + newName};
  QStringList destinations;
  for (const QString &member : tool.Members())
    destinations << baseDir + member;
  return destinations;
}

// Returns true only when the script was started and the launcher must end; on every false path the
// downloaded and unpacked files are left for removal.
bool downloadAndHandOver(TUpdateTool &tool, const TRunningLauncher &self, const QString &baseDir,
                         const QString &newName) {
  Print(StatusInfo, QStringLiteral("开始下载登陆器..."));
  // Prepare resolves a cloud-store address before DownLoad; a plain HTTP tool keeps the base
  // version, which does nothing.
  tool.Prepare();
  // DownLoad's answer alone is not enough: the album tool returns true even when assembly failed,
  // so Succeeded is checked as well.
  if (!tool.DownLoad() || !tool.Succeeded())
    return false;
  QStringList sources;
  // For an archive this unpacks into a fresh directory; for a plain file it lists the temporary
  // file itself and sets UnpackDir to that file's directory.
  tool.ExtractToList(sources);
  ReplacePlan plan;
  plan.runningLauncher = self.path;
  plan.oldLauncher = baseDir + QFileInfo(self.path).fileName();
  plan.newLauncher = baseDir + newName;
  plan.destinations = destinationsFor(tool, baseDir, newName);
  plan.sources = sources;
  plan.unpackDir = tool.UnpackDir();
  plan.tempDir = UserTempDirectory();
  plan.launcherPid = self.pid;
  Print(StatusInfo, QStringLiteral("登陆器更新完成，请重新打开登陆器"));
  // A plain download is the script's source and must survive the tool; a downloaded archive
  // is not needed once unpacked.
  tool.DeleteTempFile = tool.Item().Zip;
  if (WriteReplaceScript(plan))
    return true;
  // Once the script cannot start, nothing uses the download any more, so the tool's destructor may
  // delete it; the unpack directory is removed here because the destructor removes only the
  // temporary file.
  tool.DeleteTempFile = true;
  if (tool.Item().Zip)
    QDir(tool.UnpackDir()).removeRecursively();
  return false;
}

void runItems(TServerInfo &info, TutDownType type, int itemCount, const QString &baseDir,
              IUpdateProgressHost &host, const std::atomic<bool> *cancel, const QString &done) {
  // The manager is local and the lambdas capture host by reference, so every event reaches the
  // host before this function returns.
  TUpdateManager manager(info);
  manager.BaseDir = baseDir;
  manager.Cancel = cancel;
  // The overall total is set before any item starts, from the count the caller passes for this
  // type.
  host.setOverallTotal(itemCount);
  manager.OnItemStart = [&host](TUpdateManager &) { host.itemStarted(); };
  manager.OnProgress = [&host](TUpdateItem &, qint64 maximum, qint64 position) {
    host.progress(maximum, position);
  };
  manager.OnDownBegin = [&host](TUpdateItem &, qint64 total) { host.downloadBegan(total); };
  manager.OnDownEnd = [&host](TUpdateItem &, qint64) { host.downloadEnded(); };
  manager.OnItemEnd = [&host](TUpdateManager &) { host.itemFinished(); };
  manager.OnStatus = [&host](TUpdateItem &, const QString &text) { host.statusText(text); };
  try {
    manager.RunItems(type);
    // RunItems returns normally when Cancel stops it, so the cancel flag is tested after the run.
    if (cancel && *cancel)
      return; // the launcher is ending: a run it broke off reports nothing
    Print(StatusInfo, done);
  } catch (const std::exception &error) {
    DebugOut(QStringLiteral("update run: ") + QString::fromStdString(error.what()));
    if (!(cancel && *cancel))
      Print(StatusFailure, QStringLiteral("更新异常..."));
  }
}

} // namespace

TRunningLauncher TRunningLauncher::Current() {
  return {QCoreApplication::applicationFilePath(), QCoreApplication::applicationPid()};
}

// Returns false without downloading when no launcher URL is set, when the file name is refused,
// when the kind has no tool, or when the digests match.
bool CheckLauncherUpdate(TServerInfo &info, const TRunningLauncher &self, IUpdateProgressHost &host,
                         const std::atomic<bool> *cancel) {
  if (info.LoginVerURL.isEmpty())
    return false;
  Print(StatusInfo, QStringLiteral("检查登陆器版本..."));
  // The new launcher's name comes from the server; it must stay inside the launcher's folder.
  const QString newName = SafeMemberPath(QString(info.LoginVerFile).replace('\\', '/'));
  if (newName.isEmpty()) {
    DebugOut(QStringLiteral("launcher update refused: file name ") + info.LoginVerFile);
    return false;
  }
  TUpdateItem item = launcherItem(info);
  std::unique_ptr<TUpdateTool> tool = TUpdateTool::CreateTool(item);
  // CreateTool returns null for an unrecognised DownKind.
  if (!tool)
    return false;
  const QString baseDir = directoryOf(self.path);
  tool->BaseDir = baseDir;
  tool->Cancel = cancel;
  tool->OnProgress = [&host](TUpdateItem &, qint64 maximum, qint64 position) {
    host.progress(maximum, position);
  };
  tool->OnStatus = [](TUpdateItem &, const QString &text) { Print(StatusInfo, text); };
  // Compared exactly, case included: the running launcher's digest is upper case.
  tool->OnCheck = [&self, &info](TUpdateItem &) {
    // A differing digest means an update; NeedUpdate returns this answer without looking at any
    // target file.
    return Md5FileHex(self.path) != info.LoginVerMD5;
  };
  if (!tool->NeedUpdate())
    return false;
  // An exception from the download or the hand-over is logged, and the launcher keeps running.
  try {
    return downloadAndHandOver(*tool, self, baseDir, newName);
  } catch (const std::exception &error) {
    DebugOut(QStringLiteral("launcher update: ") + QString::fromStdString(error.what()));
    return false;
  }
}

void RunCriticalUpdates(TServerInfo &info, const QString &baseDir, IUpdateProgressHost &host,
                        const std::atomic<bool> *cancel) {
  runItems(info, dtSystem, info.CountSystemUpdates(), baseDir, host, cancel,
           QStringLiteral("关键更新已完成,可以进入游戏了"));
}

void RunBackgroundUpdates(TServerInfo &info, const QString &baseDir, IUpdateProgressHost &host,
                          const std::atomic<bool> *cancel) {
  runItems(info, dtBackground, info.CountBackgroundUpdates(), baseDir, host, cancel,
           QStringLiteral("所有后台文件更新完成..."));
}

// The QPointer becomes null once the context object is destroyed, so later calls are dropped
// instead of reaching a dead window. With AutoConnection, a call from another thread is queued to
// the context's thread, and a call made on that thread runs at once.
template <typename Call> void QueuedProgressHost::post(Call call) {
  if (QObject *context = context_.data())
    QMetaObject::invokeMethod(context, std::move(call), Qt::AutoConnection);
}

// Each lambda copies its arguments, so the values survive until the queued call runs; target_ is
// captured by reference and must outlive every queued call.
void QueuedProgressHost::setOverallTotal(std::int64_t items) {
  post([&target = target_, items] { target.setOverallTotal(items); });
}
void QueuedProgressHost::itemStarted() {
  post([&target = target_] { target.itemStarted(); });
}
void QueuedProgressHost::progress(std::int64_t maximum, std::int64_t position) {
  post([&target = target_, maximum, position] { target.progress(maximum, position); });
}
void QueuedProgressHost::downloadBegan(std::int64_t total) {
  post([&target = target_, total] { target.downloadBegan(total); });
}
void QueuedProgressHost::downloadEnded() {
  post([&target = target_] { target.downloadEnded(); });
}
void QueuedProgressHost::itemFinished() {
  post([&target = target_] { target.itemFinished(); });
}
void QueuedProgressHost::statusText(const QString &text) {
  // text is copied into the lambda, because the caller's reference may be gone by the time the
  // queued call runs.
  post([&target = target_, text] { target.statusText(text); });
}

} // namespace vexa::update
