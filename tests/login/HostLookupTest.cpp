/*
 * Tests the host lookup helpers. IsIPAddress searches any text for a dotted address. THostLookup
 * answers each request through its callback with an address or an empty string. A later request or
 * a Cancel call silences the earlier one.
 */
#include "login/HostLookup.h"

#include "StandInProcess.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace vexa {
namespace {

using test::RunEventsFor;
using test::WaitUntil;

TEST(HostLookup, IsIPAddressFindsADottedAddressAnywhere) {
  const struct {
    const char *text;
    bool address;
  } cases[] = {
      {"1.2.3.4", true},          {"10.0.0.300", true},
      {"s7-root", false},         {"", false},
      {"1.2.3", false},           {"host-192.168.0.1:7000", true},
      {"256.256.256.256", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsIPAddress(QString::fromLatin1(c.text)), c.address) << c.text;
}

TEST(HostLookup, AnswersWithTheAddressOrNothing) {
  THostLookup lookup;
  const struct {
    const char *name;
    const char *address;
  } cases[] = {
      {"localhost", "127.0.0.1"},
      {"127.0.0.9", "127.0.0.9"},
      // Not a valid host name, so it fails without asking any name server.
      {"no such host", ""},
  };
  for (const auto &c : cases) {
    QStringList answers;
    lookup.Lookup(QString::fromLatin1(c.name), [&](const QString &address) { answers << address; });
    ASSERT_TRUE(WaitUntil([&] { return !answers.isEmpty(); })) << c.name;
    // Keeps the event loop running a while, so that a second, unexpected answer to the same
    // request would show up in answers.
    RunEventsFor(50);
    EXPECT_EQ(answers, QStringList{QString::fromLatin1(c.address)}) << c.name;
  }
}

TEST(HostLookup, OnlyTheNewestRequestIsAnswered) {
  THostLookup lookup;
  QStringList answers;
  lookup.Lookup(QStringLiteral("localhost"), [&](const QString &a) { answers << "first " + a; });
  lookup.Lookup(QStringLiteral("127.0.0.7"), [&](const QString &a) { answers << "second " + a; });
  ASSERT_TRUE(WaitUntil([&] { return !answers.isEmpty(); }));
  // The extra wait gives the superseded localhost request time to answer; the expectation is that
  // it never does.
  RunEventsFor(300);
  EXPECT_EQ(answers, QStringList{QStringLiteral("second 127.0.0.7")});

  answers.clear();
  lookup.Lookup(QStringLiteral("localhost"), [&](const QString &a) { answers << a; });
  // Cancelling right after the request must silence even a quick localhost answer.
  lookup.Cancel();
  RunEventsFor(300);
  EXPECT_TRUE(answers.isEmpty());
}

} // namespace
} // namespace vexa
