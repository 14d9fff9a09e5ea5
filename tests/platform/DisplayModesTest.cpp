// The XRandR mode list as a real X server reports it, under a private Xvfb.
#include "platform/linux/DisplayModes.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>

using vexa::platform::DisplayMode;
using vexa::platform::linux_backend::XRandrModes;

namespace {

// An Xvfb of its own on a free display number, for the life of the object.
class PrivateXvfb {
public:
  explicit PrivateXvfb(const QString &screen) {
    // Without Xvfb no server starts and name_ stays empty, which the tests treat as a reason to
    // skip.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
      return;
    // -displayfd 1 makes Xvfb pick a free display and write its number to standard output.
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), screen});
    QDeadlineTimer deadline(30000);
    // Waits for a whole line until the shared 30 s deadline runs out or the process fails.
    while (!server_.canReadLine() && server_.waitForReadyRead(deadline.remainingTime()))
      ;
    if (server_.canReadLine())
      name_ = ':' + QString::fromLatin1(server_.readLine()).trimmed();
  }
  ~PrivateXvfb() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  // Empty when no server could be started.
  const QString &name() const { return name_; }

private:
  QProcess server_;
  QString name_;
};

TEST(XRandrModes, ListsTheScreenOfARunningServerAtItsDepth) {
  const struct {
    QString screen;
    DisplayMode size;
  } cases[] = {
      {QStringLiteral("1280x1024x24"), {1280, 1024, 32, 0}},
      {QStringLiteral("1024x768x16"), {1024, 768, 16, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.screen.toStdString());
    PrivateXvfb server(c.screen);
    if (server.name().isEmpty())
      GTEST_SKIP() << "no Xvfb to ask";
    const auto modes = XRandrModes(server.name().toStdString());
    ASSERT_TRUE(modes.has_value());
    ASSERT_FALSE(modes->empty());
    const bool listed = std::any_of(modes->begin(), modes->end(), [&](const DisplayMode &m) {
      return m.width == c.size.width && m.height == c.size.height &&
             m.bitsPerPixel == c.size.bitsPerPixel;
    });
    EXPECT_TRUE(listed);
    for (const DisplayMode &m : *modes) {
      EXPECT_GT(m.width, 0);
      EXPECT_GT(m.height, 0);
      // Every listed mode must carry the screen's depth, not only the matching one.
      EXPECT_EQ(m.bitsPerPixel, c.size.bitsPerPixel);
    }
  }
}

TEST(XRandrModes, AnUnreachableDisplayGivesNothing) {
  // A display number with no server behind it must give nullopt, not an empty list.
  EXPECT_FALSE(XRandrModes(":65000").has_value());
}

} // namespace
