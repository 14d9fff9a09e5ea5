#pragma once
// The whole typical run as a player meets it: the demo operator's site built by the demo's own
// script and served by demo-operator, the stand-in login server, a launcher packed with the
// default skin, started as a separate process on a machine of its own (HOME, TMPDIR, XDG_*).
#include "support/DemoOperatorProcess.h"
#include "support/StandInProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace vexa::test {

// An X server of the test's own, driven with xdotool as a player's mouse would.
class PrivateDisplay {
public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay &) = delete;
  PrivateDisplay &operator=(const PrivateDisplay &) = delete;

  // Empty when Xvfb or xdotool is missing or the server did not start.
  const QString &name() const { return name_; }
  // The visible window with that title (and width, when given); empty when there is none.
  QString window(const QString &title, int width = 0) const;
  QString waitForWindow(const QString &title, int width, int timeoutMs) const;
  // A left click at a point of the window, in its own coordinates.
  void click(const QString &window, int x, int y) const;

private:
  QString xdotool(const QStringList &arguments) const;
  QProcess server_;
  QString name_;
};

// The demo site in a folder of its own, served on a free loopback port, with its request log.
class OperatorSite {
public:
  // Copies the built site template and serves it; the album comes from the template too.
  // serverOptions go to demo-operator as well (a --rate).
  explicit OperatorSite(const QString &templateWork, const QStringList &serverOptions = {});
  bool started() const { return server_ && server_->started(); }
  DemoOperatorProcess &server() { return *server_; }
  QString base() const { return server_->base(); }
  int port() const { return server_->port(); }
  const QString &work() const { return work_; }
  // Runs the demo's site builder again over this site with extra options (a newer module
  // version, a published launcher); false and a test failure when it fails.
  bool rebuild(const QStringList &options) const;
  // Answered requests so far, one "METHOD TARGET STATUS [RANGE]" line each.
  QStringList requests() const;

  // Builds the template once: the site for the stand-in on loginPort, small game data.
  static QString BuildTemplate(quint16 loginPort);

private:
  QString work_;
  quint16 loginPort_ = 0;
  std::unique_ptr<DemoOperatorProcess> server_;
};

// One player's machine.
class Machine {
public:
  Machine();
  const QString &root() const { return root_; }
  QString apps() const { return root_ + "/apps/"; }
  QString desktop() const { return root_ + "/home/Desktop/"; }
  // The game directory recorded under Path + channel; empty when there is none.
  QString registryGamePath(int channel) const;
  QProcessEnvironment environment(const OperatorSite &site) const;

private:
  QString root_;
};

// A launcher process whose traces (every launcher.* category) go to a file.
class LauncherRun {
public:
  LauncherRun(const QString &path, const QProcessEnvironment &environment);
  ~LauncherRun();
  QProcess &process() { return process_; }
  QString trace() const;
  bool waitForTrace(const QString &text, int timeoutMs);
  // Ends the launcher as the system would; true when it ended cleanly.
  bool terminate();

private:
  QProcess process_;
  QString traceFile_;
};

// Packs the bare launcher (or another build of it) with the demo configuration and the
// default skin, both pointing at the site, into path.
bool PackDemoLauncher(const QString &base, const QString &bareLauncher, const QString &path);

// Live processes running the program at path.
QList<qint64> ProcessesRunning(const QString &path);

// The game module the demo site publishes, and what the player's game directory receives.
inline const QString kModuleVersion = QStringLiteral("1.0.4");
inline constexpr int kChannel = 7; // nGMChannel of demo/launcher.json
inline const QString kCopyName = QStringLiteral("VexaLogin.exe");

// A suite whose tests share one stand-in login server and one demo site built from its port.
class DemoSiteSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Fails the test when the stand-in or the site is missing.
  void SetUp() override;

  static StandInProcess *standIn_;
  static QString template_;
};

} // namespace vexa::test

// Readable test failure messages for texts and bytes.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *out) {
  *out << '"' << bytes.left(200).toStdString() << (bytes.size() > 200 ? "…\"" : "\"");
}
