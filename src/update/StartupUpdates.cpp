/*
 * Runs the start-up update steps on a worker thread and reports the outcome through queued
 * signals. The constructor wraps the window's host in a QueuedProgressHost, Start launches the
 * worker, and the destructor raises cancel_ and joins it.
 */
#include "update/StartupUpdates.h"

#include "update/FileDownManager.h"

namespace vexa::update {

TStartupUpdates::TStartupUpdates(TServerInfo &info, QObject &window, IUpdateProgressHost &host,
                                 TRunningLauncher self, QString baseDir)
    : info_(info), host_(&window, host), self_(std::move(self)), baseDir_(std::move(baseDir)) {}

TStartupUpdates::~TStartupUpdates() {
  // Raising cancel_ before the join lets a running transfer end early instead of making the
  // destructor wait for it.
  cancel_ = true;
  if (worker_.joinable())
    worker_.join();
}

void TStartupUpdates::Start() {
  // The thread stays joinable until the destructor joins it, so the steps run at most once.
  if (!worker_.joinable())
    worker_ = std::thread([this] { run(); });
}

void TStartupUpdates::run() {
  const auto signal = [this](void (TStartupUpdates::*which)()) {
    // Queued, so each signal is emitted on this object's thread rather than on the worker.
    QMetaObject::invokeMethod(this, which, Qt::QueuedConnection);
  };
  if (CheckLauncherUpdate(info_, self_, host_, &cancel_)) {
    signal(&TStartupUpdates::LauncherReplaced);
    return;
  }
  // The table is filled here only, before anything could ask for an on-demand file.
  RegisterOnDemandItems(info_, g_FileDownManager);
  if (info_.CountSystemUpdates() > 0 && !cancel_)
    RunCriticalUpdates(info_, baseDir_, host_, &cancel_);
  if (info_.CountBackgroundUpdates() > 0 && !cancel_)
    RunBackgroundUpdates(info_, baseDir_, host_, &cancel_);
  signal(&TStartupUpdates::Finished);
}

} // namespace vexa::update
