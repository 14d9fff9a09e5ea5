/*
 * Nested event loops that let tests wait for a condition or for a fixed time.
 */
#include "support/EventWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace vexa::test {

bool WaitUntil(const std::function<bool()> &condition, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    // One last check after the deadline still counts a late change.
    if (deadline.hasExpired())
      return condition();
    RunEventsFor(10);
  }
  return true;
}

void RunEventsFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

} // namespace vexa::test
