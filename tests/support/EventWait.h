#pragma once
// Running the event loop while a test waits for something to happen.
#include <functional>

namespace vexa::test {

// Handles events until the condition holds; false when the time is up first.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 20000);
// Handles events for the given time (for "nothing happens" checks).
void RunEventsFor(int milliseconds);

} // namespace vexa::test
