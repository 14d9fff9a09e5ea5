#include "app/StartupSequence.h"

#include "app/ClientApp.h"
#include "common/TempFiles.h"
#include "core/ExeInfo.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/Retrieval.h"
#include "directory/ServerInfo.h"
#include "launch/ClientEnvironment.h"
#include "ui/dialogs/UpgradeDownload.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/ServerTree.h"
#include "ui/windows/SplashForm.h"
#include "update/Download.h"
#include "update/FileDownManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace vexa {
namespace {

constexpr int kCopyNameLength = 24;

// A copy that fails leaves the target as it was; only the debugger output hears of it.
void CopyOver(const QString &source, const QString &target) {
  try {
    update::PlaceFileAtomically(source, target);
  } catch (const std::exception &error) {
    DebugOut(QStringLiteral("copy %1 -> %2: %3")
                 .arg(source, target, QString::fromLocal8Bit(error.what())));
  }
}

void CopyLauncher(const TGameDirectoryFiles &files) {
  const QString ownVersion = GetFileVersion(files.ownExecutable);
  Log(QStringLiteral("当前登陆器版本信息 %1").arg(ownVersion));
  const QString copy = files.gamePath + files.copyName;
  if (!QFileInfo::exists(copy)) {
    Log(QStringLiteral("复制登陆器文件"));
    CopyOver(files.ownExecutable, copy);
    return;
  }
  const QString description = GetFileDescription(copy);
  const QString version = GetFileVersion(copy);
  const int comparison = CompareVersion(ownVersion, version);
  Log(QStringLiteral("登陆器文件信息 %1 %2 %3").arg(description, version).arg(comparison));
  if (description != QString::fromUtf8(kLauncherDescription) || comparison == 1) {
    Log(QStringLiteral("更新登陆器文件"));
    CopyOver(files.ownExecutable, copy);
  } else {
    Log(QStringLiteral("无需更新登陆器文件"));
  }
}

bool IsGameModule(const QString &path) {
  return GetFileDescription(path) == QLatin1String(kGameModuleDescription);
}

// The trace shows each path in lower case; the file itself is read under its own name, since
// names here are case-sensitive.
void ProvideGameProgram(const QString &gamePath) {
  const QString gameProgram = gamePath + QStringLiteral("Game.exe");
  if (QFileInfo(gameProgram).isFile() && IsGameModule(gameProgram))
    return;
  const QStringList entries = ListFiles(gamePath + QStringLiteral("*.exe"));
  for (int index = 0; index < entries.size(); ++index) {
    const QString &path = entries[index];
    const QString description = GetFileDescription(path);
    Log(QStringLiteral("%1  %2  %3  %4")
            .arg(index)
            .arg(description, GetFileVersion(path), path.toLower()));
    if (description != QLatin1String(kGameModuleDescription))
      continue;
    CopyOver(path, gameProgram);
    Log(QStringLiteral("备份游戏主程序  %1 复制到 %2").arg(path.toLower(), gameProgram));
    return;
  }
}

QString DirectoryOf(const QString &file) {
  return QFileInfo(file).absolutePath() + QChar('/');
}

// Progress of the update steps when there is no launcher window to show it.
class NoProgress : public update::IUpdateProgressHost {
public:
  void setOverallTotal(std::int64_t) override {}
  void itemStarted() override {}
  void progress(std::int64_t, std::int64_t) override {}
  void downloadBegan(std::int64_t) override {}
  void downloadEnded() override {}
  void itemFinished() override {}
  void statusText(const QString &text) override { Print(StatusInfo, text); }
};

void RemoveLeftovers(const TGameDirectoryFiles &files) {
  StaleTempSweep sweep;
  sweep.writtenDirs = {files.gamePath};
  if (!files.inGameDirectory)
    sweep.writtenDirs << DirectoryOf(files.ownExecutable);
  sweep.processStart = files.processStart;
  for (const QString &path : RemoveStaleTempFiles(sweep))
    Log(QStringLiteral("删除残留临时文件 %1").arg(path));
}

} // namespace

void PrepareGameDirectoryFiles(const TGameDirectoryFiles &files) {
  if (files.processStart.isValid())
    RemoveLeftovers(files);
  if (!files.inGameDirectory)
    CopyLauncher(files);
  ProvideGameProgram(files.gamePath);
}

TStartupSequence::TStartupSequence(TuClientApp &app, TDirectoryRetrieval &retrieval)
    : app_(app), retrieval_(retrieval) {
  runningLauncher = {OwnExecutablePath(), QCoreApplication::applicationPid()};
}

TStartupSequence::~TStartupSequence() {
  abandoned_ = true;
  cancel_ = true;
  if (waitForWorker_)
    waitForWorker_();
}

void TStartupSequence::EndWith(QObject &mainWindow) {
  mainWindow.installEventFilter(this);
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          &TStartupSequence::Abandon, Qt::UniqueConnection);
}

bool TStartupSequence::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Close)
    Abandon();
  return QObject::eventFilter(watched, event);
}

void TStartupSequence::Abandon() {
  if (abandoned_)
    return;
  abandoned_ = true;
  cancel_ = true;
  if (started_ && !ended_)
    Log(QStringLiteral("start-up sequence abandoned"));
  retrieval_.Cancel();
  if (updateWindow_)
    updateWindow_->close();
}

void TStartupSequence::Start() {
  if (started_ || abandoned_)
    return;
  started_ = true;
  if (app_.launcherWindow)
    progressHost_ = std::make_unique<update::QueuedProgressHost>(app_.launcherWindow.data(),
                                                                 *app_.launcherWindow);
  else
    progressHost_ = std::make_unique<NoProgress>();
  locateGameDirectory();
}

// Where the game directory is; then the launcher copy and Game.exe, on a worker.
void TStartupSequence::locateGameDirectory() {
  const QFileInfo own(runningLauncher.path);
  const QString ownDirectory = DirectoryOf(runningLauncher.path);
  const bool inGameDirectory = IsGameClientDir(ownDirectory);
  if (inGameDirectory) {
    g_sGamePath = ownDirectory;
    Log(QStringLiteral("当前路径是游戏客户端 当前文件名(%1) 当前路径(%2)")
            .arg(own.fileName(), ownDirectory));
  } else {
    Log(QStringLiteral("当前路径不是游戏客户端 当前文件名(%1) 当前路径(%2)")
            .arg(own.fileName(), ownDirectory));
    QString recorded;
    ReadRegValue(QString::fromLatin1(kGamePathKey), GamePathValueName(), recorded);
    // A relative path would hang on the working directory: it counts as none.
    if (QDir::isAbsolutePath(recorded) && QFileInfo(recorded).isDir()) {
      g_sGamePath = recorded.endsWith(QChar('/')) ? recorded : recorded + QChar('/');
    } else {
      Log(QStringLiteral("目录不存在 %1").arg(recorded));
      g_sGamePath = ownDirectory + QStringLiteral("GameClient%1/").arg(g_ExeInfo.nGMChannel);
      if (!QDir().mkpath(g_sGamePath))
        DebugOut(QStringLiteral("cannot create ") + g_sGamePath);
      Log(QStringLiteral("创建目录 %1").arg(g_sGamePath));
      // Recorded even when it could not be made: the next start finds it missing again.
      WriteRegValue(QString::fromLatin1(kGamePathKey), GamePathValueName(), g_sGamePath);
    }
  }
  const TGameDirectoryFiles files{
      g_sGamePath, own.absoluteFilePath(),
      QString(g_ExeInfo.sAppName.text() + QStringLiteral(".exe")).left(kCopyNameLength),
      inGameDirectory, processStart_};
  offUiThread([files] { PrepareGameDirectoryFiles(files); }, [this] { afterGameDirectoryFiles(); });
}

// The resolution list, then the directory; without one the sequence ends here.
void TStartupSequence::afterGameDirectoryFiles() {
  if (app_.launcherWindow)
    LoadResolutionList(*app_.launcherWindow);
  retrieval_.LoadDirectoryThen([self = QPointer<TStartupSequence>(this)](bool directory) {
    if (!self || self->abandoned_)
      return;
    if (directory)
      self->updateGameModule();
    else
      self->finish();
  });
}

// The game-module update: its window is modal to the application; the sequence goes on once
// it has closed.
void TStartupSequence::updateGameModule() {
  updateWindow_ = OpenUpdateWindow(false, app_.serverInfo->Modinfo, app_.launcherWindow,
                                   [self = QPointer<TStartupSequence>(this)] {
                                     if (self && !self->abandoned_)
                                       self->checkLauncherUpdate();
                                   });
}

// The launcher's own update. Its version and the file updates come with the server list, whose
// download may still run: this waits for it to arrive or fail.
void TStartupSequence::checkLauncherUpdate() {
  retrieval_.WhenServerListSettled(this, [this] {
    if (abandoned_)
      return;
    auto replaced = std::make_shared<bool>(false);
    offUiThread(
        [this, replaced] {
          *replaced = update::CheckLauncherUpdate(*app_.serverInfo, runningLauncher, *progressHost_,
                                                  &cancel_);
        },
        [this, replaced] { afterLauncherUpdate(*replaced); });
  });
}

// A prepared replacement ends the launcher; otherwise the desktop link and the on-demand table.
void TStartupSequence::afterLauncherUpdate(bool replaced) {
  if (replaced) {
    end(); // busy stays set: nothing may start while the launcher ends
    if (app_.backgroundWindow)
      app_.backgroundWindow->close();
    else
      QCoreApplication::quit();
    return;
  }
  Log(QStringLiteral("uHomePath (%1)").arg(uHomePath));
  const QString appName = g_ExeInfo.sAppName.text();
  Log(QStringLiteral("创建快捷方式  ExeName(%1) Title(%2)").arg(g_sGamePath + appName, appName));
  CreateDesktopShortcut(g_sGamePath + appName + QStringLiteral(".exe"), appName);
  update::RegisterOnDemandItems(*app_.serverInfo, update::g_FileDownManager);
  runCriticalUpdates();
}

// The critical file updates, when the server list names any.
void TStartupSequence::runCriticalUpdates() {
  if (app_.serverInfo->CountSystemUpdates() == 0) {
    runBackgroundUpdates();
    return;
  }
  offUiThread(
      [this] {
        update::RunCriticalUpdates(*app_.serverInfo, DirectoryOf(runningLauncher.path),
                                   *progressHost_, &cancel_);
      },
      [this] { runBackgroundUpdates(); });
}

// The background file updates, when the server list names any.
void TStartupSequence::runBackgroundUpdates() {
  if (app_.serverInfo->CountBackgroundUpdates() == 0) {
    finish();
    return;
  }
  offUiThread(
      [this] {
        update::RunBackgroundUpdates(*app_.serverInfo, DirectoryOf(runningLauncher.path),
                                     *progressHost_, &cancel_);
      },
      [this] { finish(); });
}

// Ready for play. (The runtime monitor would start here; it has no behaviour to run.)
void TStartupSequence::finish() {
  app_.busy = false;
  end();
}

void TStartupSequence::end() {
  ended_ = true;
  Q_EMIT Ended();
}

void TStartupSequence::offUiThread(std::function<void()> work, std::function<void()> then) {
  auto *watcher = new QFutureWatcher<void>(this);
  connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, then = std::move(then)] {
    watcher->deleteLater();
    waitForWorker_ = nullptr;
    if (!abandoned_)
      then();
  });
  QFuture<void> future = QtConcurrent::run([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception &error) {
      DebugOut(QStringLiteral("start-up step: ") + QString::fromLocal8Bit(error.what()));
    }
  });
  waitForWorker_ = [future]() mutable { future.waitForFinished(); };
  watcher->setFuture(future);
}

} // namespace vexa
