#pragma once
// The launcher's own update and the file updates of the server information, as the start-up
// sequence runs them after the game-module update:
//   1. CheckLauncherUpdate; when it answers true the launcher ends at once and the
//      replacement script finishes the job;
//   2. RegisterOnDemandItems (FileDownManager.h);
//   3. RunCriticalUpdates when the server information lists a dtSystem item;
//   4. RunBackgroundUpdates when it lists a dtBackground item.
//
// The RAR library the original writes out of its resources at program start has no job
// here: libarchive is linked and reads RAR itself.
//
// Each step blocks on the network: run it on a worker thread and hand the window a
// QueuedProgressHost, so that the window is only touched on its own thread.
#include "directory/ServerInfo.h"
#include "update/ProgressHost.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

namespace vexa::update {

// The running launcher: the file that is replaced and the process the replacement waits for.
struct TRunningLauncher {
  QString path;
  qint64 pid = 0;
  static TRunningLauncher Current();
};

// Downloads the launcher that the server information names when the running one's MD5 differs
// from LoginVerMD5, and starts the replacement script. True when the launcher must end now.
bool CheckLauncherUpdate(TServerInfo &info, const TRunningLauncher &self, IUpdateProgressHost &host,
                         const std::atomic<bool> *cancel = nullptr);

// Runs every enabled item of the type through the update manager into baseDir, with progress
// on the host's bars and a closing status line.
void RunCriticalUpdates(TServerInfo &info, const QString &baseDir, IUpdateProgressHost &host,
                        const std::atomic<bool> *cancel = nullptr);
void RunBackgroundUpdates(TServerInfo &info, const QString &baseDir, IUpdateProgressHost &host,
                          const std::atomic<bool> *cancel = nullptr);

// Forwards every call to the target on the context object's thread; calls arriving after the
// context is gone are dropped.
class QueuedProgressHost : public IUpdateProgressHost {
public:
  QueuedProgressHost(QObject *context, IUpdateProgressHost &target)
      : context_(context), target_(target) {}
  void setOverallTotal(std::int64_t items) override;
  void itemStarted() override;
  void progress(std::int64_t maximum, std::int64_t position) override;
  void downloadBegan(std::int64_t total) override;
  void downloadEnded() override;
  void itemFinished() override;
  void statusText(const QString &text) override;

private:
  template <typename Call> void post(Call call);
  QPointer<QObject> context_;
  IUpdateProgressHost &target_;
};

} // namespace vexa::update
