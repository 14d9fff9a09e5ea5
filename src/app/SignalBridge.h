#pragma once
#include <QObject>

class QSocketNotifier;

namespace vexa {

// Turns SIGINT and SIGTERM into a Qt signal on the UI thread (self-pipe), so that a
// terminal's Ctrl+C or a service manager's stop ends the launcher like closing its window.
class SignalBridge : public QObject {
  Q_OBJECT
public:
  explicit SignalBridge(QObject *parent = nullptr);
  ~SignalBridge() override;

Q_SIGNALS:
  void terminationRequested(int signalNumber);

private:
  QSocketNotifier *notifier_ = nullptr;
};

} // namespace vexa
