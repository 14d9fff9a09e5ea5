#pragma once
// The update steps that follow the game-module update at start-up, in order, on a worker
// thread of their own: the launcher's own update, the on-demand registration, the critical
// and then the background file updates. The window sees their progress on its own thread.
#include "update/SelfUpdate.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

namespace vexa::update {

class TStartupUpdates final : public QObject {
  Q_OBJECT
public:
  // The window is both the progress host and the object whose thread receives the calls;
  // files go to baseDir (the launcher's directory).
  TStartupUpdates(TServerInfo &info, QObject &window, IUpdateProgressHost &host,
                  TRunningLauncher self, QString baseDir);
  // Abandons a running transfer and waits for the worker.
  ~TStartupUpdates() override;

  void Start();

Q_SIGNALS:
  // A replacement is prepared: the launcher must end now.
  void LauncherReplaced();
  // Every step ran (or was skipped).
  void Finished();

private:
  void run();

  TServerInfo &info_;
  QueuedProgressHost host_;
  TRunningLauncher self_;
  QString baseDir_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

} // namespace vexa::update
