#include "platform/linux/InstanceGuard.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <future>

using vexa::platform::linux_backend::InstanceGuard;

namespace {
// Runs the event loop until the future is ready, so the claiming guard can answer.
template <typename T> T pumpUntil(std::future<T> &future) {
  QElapsedTimer timer;
  timer.start();
  while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         timer.elapsed() < 10000)
    QCoreApplication::processEvents();
  return future.get();
}
} // namespace

TEST(InstanceGuard, OneClaimPerNameAndNamesAreIndependent) {
  InstanceGuard first, second, other;
  EXPECT_TRUE(first.claim("_Vexa_LOGIN_甲"));
  EXPECT_FALSE(second.claim("_Vexa_LOGIN_甲"));
  EXPECT_TRUE(other.claim("_Vexa_LOGIN_乙"));
}

TEST(InstanceGuard, ReleasedWithItsOwnerAndStaleSocketsDoNotBlock) {
  {
    InstanceGuard first;
    EXPECT_TRUE(first.claim("_Vexa_LOGIN_released"));
  }
  // A crashed launcher leaves its socket file behind.
  const QString stale =
      QDir::temp().filePath(InstanceGuard::endpointStem("_Vexa_LOGIN_stale") + ".sock");
  vexa::test::WriteFileBytes(stale, "junk");
  InstanceGuard again, afterCrash;
  EXPECT_TRUE(again.claim("_Vexa_LOGIN_released"));
  EXPECT_TRUE(afterCrash.claim("_Vexa_LOGIN_stale"));
}

TEST(InstanceGuard, ActivationReachesEveryRunningLauncherAndWaitsForItsHandler) {
  InstanceGuard a, b;
  ASSERT_TRUE(a.claim("_Vexa_LOGIN_one"));
  ASSERT_TRUE(b.claim("_Vexa_LOGIN_two"));
  int shownA = 0, shownB = 0;
  a.setActivationHandler([&] { ++shownA; });

  auto answered =
      std::async(std::launch::async, [] { return InstanceGuard().activateRunningInstances(); });
  EXPECT_GE(pumpUntil(answered), 2);
  EXPECT_EQ(shownA, 1);
  EXPECT_EQ(shownB, 0); // no handler yet: the request waits
  b.setActivationHandler([&] { ++shownB; });
  EXPECT_EQ(shownB, 1);
}
