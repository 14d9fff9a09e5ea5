#pragma once
#include "platform/Platform.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace vexa::platform::linux_backend {

// A lock file held with flock() is the instance mutex: the kernel releases it with the
// process. Beside it a local socket of the same stem receives "show yourself" requests.
// Both live in a short folder private to the user: $XDG_RUNTIME_DIR when it is one, else
// <fallbackRoot>/vexa-<uid>, which is created 0700 and checked before use. When no lock can
// be taken for another reason than a running launcher, a warning says so and the launcher runs.
class InstanceGuard : public QObject, public IInstanceGuard {
  Q_OBJECT
public:
  explicit InstanceGuard(QString fallbackRoot = QStringLiteral("/tmp"));
  ~InstanceGuard() override;
  bool claim(const std::string &name) override;
  int activateRunningInstances() override;
  void setActivationHandler(std::function<void()> handler) override;

  // File-system stem of an instance name: a fixed prefix and a hash, so any title is safe.
  static QString endpointStem(const QString &instanceName);

private:
  enum class Lock { Held, Taken, Failed };
  QString endpointDirectory(QString &whyNot) const;
  Lock lock(const QString &lockPath, QString &whyNot);
  void listen(const QString &socketPath);
  void onConnection();
  void deliverActivation();

  QString fallbackRoot_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> handler_;
  bool pendingActivation_ = false;
};

} // namespace vexa::platform::linux_backend
