#pragma once
// The launcher's work between showing its window and being ready for play, as a chain of steps
// on the UI thread: each step that waits (disk copies, the directory, the update window, the
// network) continues from its own completion, so the window keeps painting and moving.
#include "update/SelfUpdate.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

namespace vexa {

class TuClientApp;
class TDirectoryRetrieval;
class TfrmUpgradeDownload;

// What the copies into the game directory need, taken on the UI thread before they run on a
// worker.
struct TGameDirectoryFiles {
  QString gamePath;      // with a trailing separator
  QString ownExecutable; // the running launcher's file
  QString copyName;      // sAppName + ".exe", at most 24 characters
  bool inGameDirectory = false;
  QDateTime processStart; // when valid, partial copies and downloads older than it are removed
};
// The launcher copy in the game directory and "Game.exe" from the first game
// module found there. Copies go through a temporary file in the target directory; a failed one
// leaves the target as it was and is not reported. Before that, what a killed update left in
// the launcher's and the game directory and the temporary directory is removed.
void PrepareGameDirectoryFiles(const TGameDirectoryFiles &files);

class TStartupSequence final : public QObject {
  Q_OBJECT
public:
  TStartupSequence(TuClientApp &app, TDirectoryRetrieval &retrieval);
  // Abandons what still runs and waits for its worker.
  ~TStartupSequence() override;

  // Runs the sequence once; later calls do nothing.
  void Start();
  // The launcher is ending: no further step runs, a running transfer is abandoned, and the
  // steps left out report nothing.
  void Abandon();
  // Abandons the sequence when the window closes (the program ends with it).
  void EndWith(QObject &mainWindow);

  bool Running() const { return started_ && !ended_ && !abandoned_; }

  // The file a self-update replaces and the process its script waits for.
  update::TRunningLauncher runningLauncher;

Q_SIGNALS:
  // The sequence came to its end: ready for play, stopped without a directory, or ending the
  // launcher for its replacement.
  void Ended();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void locateGameDirectory();
  void afterGameDirectoryFiles();
  void updateGameModule();
  void checkLauncherUpdate();
  void afterLauncherUpdate(bool replaced);
  void runCriticalUpdates();
  void runBackgroundUpdates();
  void finish();
  void end();
  // Runs work on a worker thread and then, back on the UI thread, `then` unless abandoned.
  void offUiThread(std::function<void()> work, std::function<void()> then);

  TuClientApp &app_;
  TDirectoryRetrieval &retrieval_;
  const QDateTime processStart_ = QDateTime::currentDateTime();
  bool started_ = false;
  bool ended_ = false;
  bool abandoned_ = false;
  std::atomic<bool> cancel_{false};
  std::function<void()> waitForWorker_;
  QPointer<TfrmUpgradeDownload> updateWindow_;
  std::unique_ptr<update::IUpdateProgressHost> progressHost_;
};

} // namespace vexa
