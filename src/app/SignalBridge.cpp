/*
 * Installs handlers for SIGINT and SIGTERM that write the signal number as one byte into one end
 * of a socket pair. A socket notifier reads the other end on the UI thread and emits
 * terminationRequested. The destructor puts back the default handlers, deletes the notifier, then
 * closes both descriptors.
 */
#include "app/SignalBridge.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa {
namespace {
// File-scope because a signal handler has no object to reach; index 0 is written by the handler,
// index 1 is read by the notifier.
int g_signalFds[2] = {-1, -1};

void onSignal(int signalNumber) {
  const int savedErrno = errno; // the interrupted code may be about to read it
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
  errno = savedErrno;
}
} // namespace

SignalBridge::SignalBridge(QObject *parent) : QObject(parent) {
  // If the pair cannot be made, no handler is installed and the default signal behaviour stays.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFds) != 0)
    return;
  ::fcntl(g_signalFds[0], F_SETFL, O_NONBLOCK);
  notifier_ = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    if (::read(g_signalFds[1], &byte, 1) == 1)
      Q_EMIT terminationRequested(byte);
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

SignalBridge::~SignalBridge() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  delete notifier_; // before its descriptor closes
  notifier_ = nullptr;
  for (int &fd : g_signalFds) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

} // namespace vexa
