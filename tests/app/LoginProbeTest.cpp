// Choosing a server in the real launcher window probes its login server: the application object
// and the window against the real login-standin on loopback.
#include "LauncherHarness.h"
#include "app/ClientApp.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "support/DemoOperatorProcess.h"
#include "support/LogCapture.h"
#include "support/StandInProcess.h"
#include "support/StatusTexts.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/TreeView.h"
#include "ui/windows/MainForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <vector>

namespace vexa {
namespace {

using namespace test;

struct Endpoint {
  QString name;
  QString host;
  int port;
};

// One group holding the given servers, each shown as "<name>-畅通".
QString ServerList(const std::vector<Endpoint> &servers) {
  QString data;
  int id = 1;
  for (const Endpoint &server : servers)
    data += QStringLiteral(R"(%1{"tag": 1, "srvname": "%2", "srvid": "%3", "srvip": "%4", )"
                           R"("port": "%5", "state": 2})")
                .arg(data.isEmpty() ? "" : ",", server.name)
                .arg(id++)
                .arg(server.host)
                .arg(server.port);
  return QStringLiteral(R"({"custom": {}, "serverGroup": [{"tag": 1, "name": "探针"}], )"
                        R"("serverData": [%1]})")
      .arg(data);
}

QString Shown(const QString &name) {
  return name + QStringLiteral("-畅通");
}

class LoginProbe : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    g_sTitle = kLauncherTitle;
    QFile::remove(SettingsFileName()); // no server remembered by an earlier test
  }
  void TearDown() override { ResetSharedVariables(); }

  // A launcher past its start-up sequence, showing these servers.
  void start(const std::vector<Endpoint> &servers) {
    launcher_ = std::make_unique<TestLauncher>(QStringList{"local"});
    launcher_->app().startupTimer.stop();
    launcher_->app().busy = false;
    launcher_->app().ApplyServerList(ServerList(servers));
    ASSERT_EQ(TreeLines(launcher_->tree()).size(), static_cast<int>(servers.size()) + 1);
  }
  void click(const QString &name) {
    QTreeWidgetItem *node = NodeWithText(launcher_->tree(), Shown(name));
    ASSERT_NE(node, nullptr) << name.toStdString();
    ClickNode(launcher_->tree(), *node);
  }
  bool buttonsEnabled() {
    return launcher_->component("btnStart").isEnabled() &&
           launcher_->component("btnRegister").isEnabled();
  }
  bool buttonsDisabled() {
    return !launcher_->component("btnStart").isEnabled() &&
           !launcher_->component("btnRegister").isEnabled();
  }
  bool waitForStatus(const QString &text) {
    return WaitUntil([&] { return lastStatus().text == text; });
  }
  ShownStatus lastStatus() const {
    return launcher_->statuses().empty() ? ShownStatus{} : launcher_->statuses().back();
  }
  // The statuses shown since `from` (an index into the list).
  std::vector<ShownStatus> statusesSince(size_t from) const {
    const auto &all = launcher_->statuses();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  std::unique_ptr<TestLauncher> launcher_;
};

TEST_F(LoginProbe, ClickedServerComesUpAndGoesDownWithItsLoginServer) {
  StandInProcess standIn;
  start({{"晨港", "127.0.0.1", standIn.port()}});
  ASSERT_TRUE(buttonsDisabled());
  const size_t before = launcher_->statuses().size();

  click("晨港");
  ASSERT_TRUE(waitForStatus(kServerGood)) << lastStatus().text.toStdString();
  EXPECT_EQ(statusesSince(before),
            (std::vector<ShownStatus>{{kConnecting, clYellow}, {kServerGood, clLime}}));
  EXPECT_TRUE(launcher_->labelsAgreed());
  EXPECT_TRUE(buttonsEnabled());
  ASSERT_TRUE(standIn.waitForEvents("answer", 1)) << standIn.transcript();
  EXPECT_TRUE(standIn.events("answer").front().value("matched").toBool()) << standIn.transcript();
  EXPECT_EQ(g_sSelServerName, QStringLiteral("晨港"));
  EXPECT_EQ(g_sSelServerAddr, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(g_nSelServerPort, standIn.port());
  EXPECT_EQ(g_nSrvID, 1);
  EXPECT_EQ(g_nDefaultServer, 2);

  standIn.stop();
  ASSERT_TRUE(waitForStatus(kLinkLost)) << lastStatus().text.toStdString();
  EXPECT_EQ(lastStatus(), (ShownStatus{kLinkLost, clRed}));
  EXPECT_TRUE(buttonsDisabled());
}

TEST_F(LoginProbe, ServerThatCannotBeReachedSaysSo) {
  const RefusingLoopbackPort refusing;
  start({{"雾岭", "127.0.0.1", refusing.port()},
         {"石语", "10.0.0.300", 7000}, // holds the address 10.0.0.30 but is none itself
         {"琥珀湾", "no such host", 7000}});
  const ShownStatus connecting{kConnecting, clYellow};
  const struct {
    const char *server;
    std::vector<ShownStatus> statuses;
  } cases[] = {
      {"雾岭", {connecting, {kCannotConnect, clRed}}},
      {"石语", {connecting, {kLinkFault, clRed}}},
      // A name is announced while it is looked up, then the attempt on its (empty) address.
      {"琥珀湾", {connecting, connecting, {kLinkFault, clRed}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    launcher_->window().SetAccountButtons(true);
    const size_t before = launcher_->statuses().size();
    click(QString::fromUtf8(c.server));
    EXPECT_TRUE(buttonsDisabled());
    ASSERT_TRUE(waitForStatus(c.statuses.back().text)) << lastStatus().text.toStdString();
    EXPECT_EQ(statusesSince(before), c.statuses);
    EXPECT_TRUE(buttonsDisabled());
  }
}

TEST_F(LoginProbe, HostNameIsLookedUpAndALaterChoiceDropsItsAnswer) {
  StandInProcess first, second;
  start({{"银帆", "localhost", first.port()},
         {"潮汐", "127.0.0.1", second.port()},
         {"晨港", "localhost", second.port()}});

  // A name alone: looked up, then probed.
  click("银帆");
  ASSERT_TRUE(waitForStatus(kServerGood));
  ASSERT_TRUE(first.waitForEvents("answer", 1)) << first.transcript();
  EXPECT_EQ(g_sSelServerAddr, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(g_nSelServerPort, first.port());

  // A second choice in the same turn of the event loop: the first lookup is still pending.
  const struct {
    const char *name;
    const char *then;
  } cases[] = {{"银帆", "潮汐"}, {"银帆", "晨港"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " then " + c.then);
    const size_t firstConnections = first.events("connected").size();
    const size_t secondAnswers = second.events("answer").size();
    click(QString::fromUtf8(c.name));
    click(QString::fromUtf8(c.then));
    ASSERT_TRUE(second.waitForEvents("answer", secondAnswers + 1)) << second.transcript();
    RunEventsFor(500);
    EXPECT_EQ(first.events("connected").size(), firstConnections) << first.transcript();
    EXPECT_EQ(lastStatus(), (ShownStatus{kServerGood, clLime}));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(g_sSelServerName, QString::fromUtf8(c.then));
    EXPECT_EQ(g_nSelServerPort, second.port());
    EXPECT_EQ(CurrentNodeText(launcher_->tree()), Shown(QString::fromUtf8(c.then)));
  }
}

TEST_F(LoginProbe, ServerBoxListsWhatTheTreeShowsAndChoosesLikeAClick) {
  StandInProcess standIn;
  start({{"晨港", "127.0.0.1", standIn.port()}, {"雾岭", "127.0.0.1", standIn.port()}});
  TuServerCombobox &box = launcher_->serverBox();
  QStringList entries;
  for (int i = 0; i < box.count(); ++i)
    entries << box.itemText(i);
  EXPECT_EQ(entries, TreeLines(launcher_->tree()));
  EXPECT_EQ(box.currentText(), "  " + CurrentNodeText(launcher_->tree()));

  // The player steps up from the last server to the first one with the keyboard.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(&box, &up);
  ASSERT_TRUE(waitForStatus(kServerGood)) << lastStatus().text.toStdString();
  ASSERT_TRUE(standIn.waitForEvents("answer", 1)) << standIn.transcript();
  EXPECT_TRUE(buttonsEnabled());
  EXPECT_EQ(g_sSelServerName, QStringLiteral("晨港"));
  EXPECT_EQ(CurrentNodeText(launcher_->tree()), Shown("晨港"));
  EXPECT_EQ(g_nDefaultServer, 2);

  // Up again reaches the group heading: no server.
  QCoreApplication::sendEvent(&box, &up);
  EXPECT_EQ(lastStatus(), (ShownStatus{kSelectServer, clYellow}));
  EXPECT_TRUE(buttonsDisabled());

  // A click in the tree moves the box along.
  click("雾岭");
  EXPECT_EQ(box.currentText(), "  " + Shown("雾岭"));

  // While the application is busy the box refuses the player, says so and shows the tree's
  // server.
  launcher_->app().busy = true;
  const size_t before = launcher_->statuses().size();
  QCoreApplication::sendEvent(&box, &up);
  EXPECT_EQ(box.currentText(), "  " + Shown("雾岭"));
  EXPECT_EQ(statusesSince(before), (std::vector<ShownStatus>{{kStartingUp, clYellow}}));
}

TEST_F(LoginProbe, ClosingTheLauncherClosesTheLinkAndResultMessagesAreTraced) {
  StandInProcess standIn;
  start({{"晨港", "127.0.0.1", standIn.port()}});
  click("晨港");
  ASSERT_TRUE(standIn.waitForEvents("answer", 1)) << standIn.transcript();

  // A message id outside the account tables is only traced.
  LogCapture trace("launcher.trace");
  standIn.command(QStringLiteral("result 510 0"));
  EXPECT_TRUE(WaitUntil([&] { return trace.saw(QStringLiteral("login result message 510")); }))
      << trace.lines().join('\n').toStdString();
  EXPECT_EQ(lastStatus(), (ShownStatus{kServerGood, clLime}));

  launcher_->app().CloseLauncher();
  EXPECT_TRUE(standIn.waitForEvents("closed", 1)) << standIn.transcript();
  EXPECT_EQ(lastStatus(), (ShownStatus{kLinkLost, clRed}));
  EXPECT_TRUE(buttonsDisabled());
}

} // namespace
} // namespace vexa
