#pragma once
#include "platform/Platform.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace vexa::platform::linux_backend {

// A lock file held with flock() is the instance mutex: the kernel releases it with the
// process. Beside it a local socket of the same name receives "show yourself" requests.
class InstanceGuard : public QObject, public IInstanceGuard {
  Q_OBJECT
public:
  InstanceGuard();
  ~InstanceGuard() override;
  bool claim(const std::string &name) override;
  int activateRunningInstances() override;
  void setActivationHandler(std::function<void()> handler) override;

  // File-system stem of an instance name: a fixed prefix and a hash, so any title is safe.
  static QString endpointStem(const QString &instanceName);

private:
  void onConnection();
  void deliverActivation();

  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> handler_;
  bool pendingActivation_ = false;
};

} // namespace vexa::platform::linux_backend
