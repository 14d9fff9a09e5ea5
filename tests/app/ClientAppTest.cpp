// The application object driving a real launcher window: server tree, status line, display
// defaults, remembered server and resolution list, fed by the real demo-operator on loopback.
#include "app/ClientApp.h"
#include "LauncherHarness.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "directory/ServerInfo.h"
#include "minires/DownLoaderManager.h"
#include "support/DemoOperatorProcess.h"
#include "support/StatusTexts.h"
#include "support/TestEnvironment.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/TreeView.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/ServerTree.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace vexa {
namespace {

using namespace test;

// Node colours the tree uses: yellow for groups, lime for servers that are available, red for
// servers marked unavailable.
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kLime(0x00, 0xFF, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

// Groups deliberately out of alphabetical order; "alpha" differs from "Alpha" only in case;
// 琥珀湾 has state 5 and is not listed.
const char kServerList[] = R"({
  "srvRoot": "root",
  "custom": {"hideCopyright": 0},
  "serverGroup": [
    {"tag": 7, "name": "Zeta"},
    {"tag": 1, "name": "Alpha"},
    {"tag": 2, "name": "网通"},
    {"tag": 3, "name": "alpha"}
  ],
  "serverData": [
    {"tag": 3, "srvname": "Gamma", "srvid": "31", "srvip": "127.0.0.3", "port": "7301", "state": 2},
    {"tag": 1, "srvname": "晨港", "srvid": "11", "srvip": "127.0.0.1", "port": "7101", "state": 1},
    {"tag": 2, "srvname": "雾岭", "srvid": "21", "srvip": "127.0.0.2", "port": "7201", "state": 3},
    {"tag": 1, "srvname": "石语", "srvid": "12", "srvip": "127.0.0.1", "port": "7102", "state": 4},
    {"tag": 2, "srvname": "琥珀湾", "srvid": "22", "srvip": "127.0.0.2", "port": "7202", "state": 5},
    {"tag": 7, "srvname": "Omega", "srvid": "71", "srvip": "127.0.0.7", "port": "7701", "state": 2},
    {"tag": 7, "srvname": "Local", "srvid": "72", "srvip": "localhost", "port": "7702", "state": 1},
    {"tag": 2, "srvname": "银帆", "srvid": "23", "srvip": "127.0.0.2", "port": "7203", "state": 0}
  ]
})";

// State suffixes seen here: 1 new, 2 clear, 3 full, 4 maintenance, 0 none. Servers keep their list
// order inside each group, and Gamma follows Alpha's two servers.
const QStringList kTreeOfTheList = {"Zeta",        "  Omega-畅通", "  Local-新服", "Alpha",
                                    "  晨港-新服", "  石语-维护",  "  Gamma-畅通", "网通",
                                    "  雾岭-爆满", "  银帆"};
// Three groups and seven listed servers. The remembered server is a 1-based position over all
// nodes in display order, so 银帆, the last node, is 10 and 雾岭 is 9.
constexpr int kNodesOfTheList = 10;

const QStringList kLocalTree = {"本地测试", "  本地测试(127.0.0.1:7000)",
                                "  本地测试(192.168.0.1:7000)", "  本地测试(192.168.1.1:7000)"};

QByteArray ModinfoNaming(const QString &serverList) {
  // The {{base}} placeholders are kept as text; %1 names the server list, and nolist.json passes
  // an empty one.
  return QStringLiteral(R"({"resURL": "{{base}}/res/", "modData": [{"srvlist": "%1", )"
                        R"("homeURL": "{{base}}/home", "noticeURL": "{{base}}/notice"}]})")
      .arg(serverList)
      .toUtf8();
}

QString DeadAddress() {
  // Static, so the same refused port stands for every dead address in the run.
  static const RefusingLoopbackPort refusing; // bound for the whole run, never listening
  return refusing.url("/modinfo.json");
}

// A new run of the launcher on this machine: the process starts over, the settings file stays.
void FreshRunKeepingSettings() {
  ResetSharedVariables();
  g_sTitle = kLauncherTitle;
}

// Each case of a table starts like a first run of the launcher.
void FreshRun() {
  FreshRunKeepingSettings();
  QFile::remove(SettingsFileName());
}

class AppTest : public ::testing::Test {
protected:
  // Serves three documents from one scratch site: module information naming the list, module
  // information naming none, and the list itself.
  void SetUp() override {
    FreshRun();
    const QString site = NewScratchSubdir(QStringLiteral("operator-site"));
    WriteFileBytes(site + "/modinfo.json", ModinfoNaming("{{base}}/srvlist.json"));
    WriteFileBytes(site + "/nolist.json", ModinfoNaming(QString()));
    WriteFileBytes(site + "/srvlist.json", kServerList);
    operator_ = std::make_unique<DemoOperatorProcess>(site);
    ASSERT_TRUE(operator_->started()) << operator_->errors().toStdString();
  }
  void TearDown() override {
    operator_.reset();
    ResetSharedVariables();
  }

  QString url(const QString &path) const { return operator_->url(path); }

  // Waits for the start-up sequence and, when the module information named a list, for the
  // list to be shown.
  static bool WaitForServerList(TestLauncher &launcher) {
    // The start-up sequence has finished when busy is clear and the last status says the list was
    // applied.
    return WaitUntil([&] {
      return !launcher.app().busy && !launcher.statuses().empty() &&
             launcher.statuses().back().text == kListApplied;
    });
  }

  TServerItem *ServerShownAs(TestLauncher &launcher, const QString &text) {
    // Null when no node has this text or the node has no server behind it.
    return ServerOfNode(NodeWithText(launcher.tree(), text), *launcher.app().serverInfo);
  }

  std::unique_ptr<DemoOperatorProcess> operator_;
};

using AppServerTree = AppTest;
using AppStatusLine = AppTest;
using AppDisplayDefaults = AppTest;
using AppRememberedServer = AppTest;
using AppResolutionList = AppTest;
using AppGameStart = AppTest;

TEST_F(AppServerTree, OperatorListShowsGroupsInDocumentOrderWithColouredNodes) {
  TestLauncher launcher({url("/modinfo.json")});
  // The two links start in opposite states, so the checks after the list arrives show that the
  // list flipped both.
  auto &home = launcher.component("lnkHome");
  auto &contact = launcher.component("lnkContact");
  home.setEnabled(false);
  ASSERT_TRUE(contact.isEnabled());

  // The start-up timer runs the sequence.
  ASSERT_TRUE(WaitForServerList(launcher)) << TreeLines(launcher.tree()).join('|').toStdString();
  TuTreeView &tree = launcher.tree();
  EXPECT_EQ(TreeLines(tree), kTreeOfTheList);
  // Every group node is expanded.
  for (int i = 0; i < tree.topLevelItemCount(); ++i)
    EXPECT_TRUE(tree.topLevelItem(i)->isExpanded()) << i;

  // Gamma is listed in "alpha" and shown under the first-created "Alpha".
  const TServerItem *gamma = ServerShownAs(launcher, "Gamma-畅通");
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(gamma->GroupName, QStringLiteral("alpha"));
  const TServerItem *baihu = ServerShownAs(launcher, "雾岭-爆满");
  ASSERT_NE(baihu, nullptr);
  EXPECT_EQ(baihu->Host, QStringLiteral("127.0.0.2"));
  EXPECT_EQ(baihu->Port, 7201);
  EXPECT_EQ(baihu->Srvid, QStringLiteral("21"));

  // Nothing remembered: the last node is selected and becomes the remembered one.
  EXPECT_EQ(CurrentNodeText(tree), QStringLiteral("银帆"));
  EXPECT_EQ(g_nDefaultServer, kNodesOfTheList);

  EXPECT_TRUE(home.isEnabled());
  EXPECT_FALSE(contact.isEnabled());

  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    const QTreeWidgetItem *group = tree.topLevelItem(i);
    EXPECT_EQ(tree.nodeColour(*group), kYellow) << group->text(0).toStdString();
    for (int j = 0; j < group->childCount(); ++j)
      EXPECT_EQ(tree.nodeColour(*group->child(j)), kLime) << group->child(j)->text(0).toStdString();
  }
  TServerItem *chengang = ServerShownAs(launcher, "晨港-新服");
  ASSERT_NE(chengang, nullptr);
  // Marking one server unavailable turns only its node red; a sibling and the group keep their
  // colours.
  chengang->SetAvailable(false);
  EXPECT_EQ(tree.nodeColour(*NodeWithText(tree, "晨港-新服")), kRed);
  EXPECT_EQ(tree.nodeColour(*NodeWithText(tree, "石语-维护")), kLime);
  EXPECT_EQ(tree.nodeColour(*NodeWithText(tree, "Alpha")), kYellow);

  // The exact status sequence of a clean start with one working address.
  EXPECT_EQ(launcher.statuses(),
            (std::vector<ShownStatus>{
                {kDone, clLime}, {kListRequested, clLime}, {kListApplied, clLime}}));
  // Both status labels showed every status.
  EXPECT_TRUE(launcher.labelsAgreed());
}

TEST_F(AppStatusLine, FallbackChainReportsEachStepOnBothStatusLabels) {
  // Listens but never accepts. A pending connection at the end would mean an address after the
  // working one was tried.
  QTcpServer untouched; // stands behind the addresses that must never be asked
  ASSERT_TRUE(untouched.listen(QHostAddress::LocalHost, 0));
  const QString untouchedUrl =
      QStringLiteral("http://127.0.0.1:%1/modinfo.json").arg(untouched.serverPort());
  struct Case {
    const char *name;
    QStringList urls;
    std::vector<ShownStatus> statuses;
    QStringList tree;
  };
  const std::vector<ShownStatus> listArrives = {{kListRequested, clLime}, {kListApplied, clLime}};
  // Concatenates two status lists, used to append the two list statuses to each chain.
  const auto then = [](std::vector<ShownStatus> first, const std::vector<ShownStatus> &rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  const Case cases[] = {
      {"first dead, second answers",
       {DeadAddress(), url("/modinfo.json"), untouchedUrl},
       then({{kFallback1, clLime}, {kDone, clLime}}, listArrives),
       kTreeOfTheList},
      {"first 404, second dead, third answers",
       {url("/missing.json"), DeadAddress(), url("/modinfo.json")},
       then({{kFallback1, clLime}, {kFallback2, clLime}, {kDone, clLime}}, listArrives),
       kTreeOfTheList},
      {"all three fail",
       {DeadAddress(), DeadAddress(), url("/missing.json")},
       {{kFallback1, clLime}, {kFallback2, clLime}, {kNoList, clLime}, {kNoLauncherList, clRed}},
       {}},
      {"module information names no list",
       {url("/nolist.json"), untouchedUrl, untouchedUrl},
       {{kNoLauncherList, clRed}},
       {}},
      {"local", {"local", untouchedUrl, untouchedUrl}, {}, kLocalTree},
      {"no address", {"", untouchedUrl, untouchedUrl}, {}, kLocalTree},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts as a first run with no settings file.
    FreshRun();
    TestLauncher launcher(c.urls);
    EXPECT_TRUE(launcher.runStartupSequence());
    EXPECT_FALSE(launcher.app().busy);
    // Statuses may still be arriving after runStartupSequence returns, so the test waits for both
    // the count and the tree.
    EXPECT_TRUE(WaitUntil([&] {
      return launcher.statuses().size() >= c.statuses.size() &&
             TreeLines(launcher.tree()) == c.tree;
    })) << TreeLines(launcher.tree()).join('|').toStdString();
    EXPECT_EQ(launcher.statuses(), c.statuses);
    EXPECT_TRUE(launcher.labelsAgreed());
    EXPECT_EQ(TreeLines(launcher.tree()), c.tree);
  }
  QCoreApplication::processEvents();
  // Lets any late connection attempt surface before checking.
  EXPECT_FALSE(untouched.hasPendingConnections());
}

TEST_F(AppStatusLine, LocalListHoldsTheThreeTestServers) {
  TestLauncher launcher({"local"});
  ASSERT_TRUE(launcher.runStartupSequence());
  EXPECT_FALSE(launcher.app().busy);
  ASSERT_EQ(TreeLines(launcher.tree()), kLocalTree);
  const QString hosts[] = {"127.0.0.1", "192.168.0.1", "192.168.1.1"};
  const QTreeWidgetItem *group = launcher.tree().topLevelItem(0);
  for (int i = 0; i < 3; ++i) {
    const TServerItem *server = ServerOfNode(group->child(i), *launcher.app().serverInfo);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->Host, hosts[i]);
    EXPECT_EQ(server->Port, 7000);
    EXPECT_EQ(server->ImageIndex, 1);
    EXPECT_EQ(server->GroupName, QStringLiteral("本地测试"));
  }
  // The local list also selects its last node, the fourth in order, so the remembered index is 4.
  EXPECT_EQ(CurrentNodeText(launcher.tree()), QStringLiteral("本地测试(192.168.1.1:7000)"));
  EXPECT_EQ(g_nDefaultServer, 4);
  EXPECT_EQ(launcher.app().serverInfo->ResFolder(), QStringLiteral("VexaResource\\"));

  // The test servers carry no server number: choosing one is no error.
  ClickNode(launcher.tree(), *NodeWithText(launcher.tree(), "本地测试(127.0.0.1:7000)"));
  EXPECT_EQ(g_sSelServerAddr, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(g_nSrvID, 0);
  // The clicked server becomes node 2: the group is 1, and this server is its first child.
  EXPECT_EQ(g_nDefaultServer, 2);
  for (const ShownStatus &status : launcher.statuses())
    EXPECT_NE(status.colour, clRed) << status.text.toStdString();
}

TEST_F(AppStatusLine, DirectoryUsesTheConfigurationReadAtStartUp) {
  struct Case {
    const char *name;
    std::function<void(const QString &executable)> change;
  };
  const Case cases[] = {
      {"executable deleted", [](const QString &executable) { QFile::remove(executable); }},
      {"executable replaced by one for the local list",
       [](const QString &executable) {
         // Puts a launcher packed for the local list where the running executable was.
         std::filesystem::rename(PackedLauncher({"local"}).toStdString(), executable.toStdString());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    TestLauncher launcher({url("/modinfo.json")});
    // The timer is stopped so the sequence runs only after the executable has been changed. The
    // list still arrives, which shows the configuration was read at start-up.
    launcher.app().startupTimer.stop();
    c.change(launcher.executable());
    ASSERT_TRUE(launcher.runStartupSequence());
    EXPECT_TRUE(WaitForServerList(launcher));
    EXPECT_EQ(TreeLines(launcher.tree()), kTreeOfTheList);
  }
}

// The documents carry no display fields; setting the directory object's options stands for a
// server list that asks for them.
TEST_F(AppDisplayDefaults, StoredChoicesOverrideTheServerListsDefaults) {
  struct Case {
    const char *name;
    std::optional<QStringList> settings;
    bool fullScreen;
    bool vSync;
  };
  const Case cases[] = {
      {"stored choices win", QStringList{"窗口化=0", "垂直同步=1"}, false, true},
      {"nothing stored: the list's defaults", std::nullopt, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreshRun();
    if (c.settings)
      WriteSettingsFile(*c.settings);
    TestLauncher launcher({"local"});
    launcher.app().startupTimer.stop();
    // The globals start opposite to the directory options, so the checks show that the options
    // replaced them.
    g_bo3D = true;
    g_boNonClassicUI = true;
    TServerInfo &info = *launcher.app().serverInfo;
    info.FullScreen = true;
    info.VBlank = false;
    info.Do3D = false;
    // ds800 gives 800 by 600.
    info.DisplaySize = ds800;
    info.ClassicsUI = true;

    launcher.app().ApplyServerList(QString::fromUtf8(kServerList));
    EXPECT_EQ(g_boFullScreen, c.fullScreen);
    EXPECT_EQ(g_boVSync, c.vSync);
    EXPECT_FALSE(g_bo3D); // never stored here, so the list's value stands
    // ClassicsUI on means the non-classic flag ends up off.
    EXPECT_FALSE(g_boNonClassicUI);
    EXPECT_EQ(g_nScreenWidth, 800);
    EXPECT_EQ(g_nScreenHeight, 600);
    EXPECT_EQ(TreeLines(launcher.tree()), kTreeOfTheList);
  }
}

TEST_F(AppDisplayDefaults, OperatorListSetsScreenSizeAndClassicInterface) {
  // Starts from the opposite values. The list carries no display fields, so 1024 by 768, classic
  // interface, 3D on and windowed come from the directory object.
  g_nScreenWidth = 800;
  g_nScreenHeight = 600;
  g_boNonClassicUI = true;
  g_bo3D = false;
  TestLauncher launcher({url("/modinfo.json")});
  ASSERT_TRUE(launcher.runStartupSequence());
  ASSERT_TRUE(WaitForServerList(launcher));
  EXPECT_EQ(g_nScreenWidth, 1024);
  EXPECT_EQ(g_nScreenHeight, 768);
  EXPECT_FALSE(g_boNonClassicUI);
  EXPECT_TRUE(g_bo3D);
  EXPECT_FALSE(g_boFullScreen);
}

TEST_F(AppRememberedServer, ClickedServerIsSelectedAgainAfterARestart) {
  {
    TestLauncher first({url("/modinfo.json")});
    ASSERT_TRUE(WaitForServerList(first));
    TuTreeView &tree = first.tree();
    QWidget &start = first.component("btnStart");
    // Enables the account-dependent buttons, so the start button's state after the click reflects
    // the selection.
    first.window().SetAccountButtons(true);
    TServerItem *baihu = ServerShownAs(first, "雾岭-爆满");
    ASSERT_NE(baihu, nullptr);
    // The click below marks the server available again and turns its node lime.
    baihu->SetAvailable(false);

    ClickNode(tree, *NodeWithText(tree, "雾岭-爆满"));
    EXPECT_EQ(CurrentNodeText(tree), QStringLiteral("雾岭-爆满"));
    EXPECT_EQ(g_nDefaultServer, 9);
    EXPECT_EQ(g_nSrvID, 21);
    EXPECT_EQ(g_sSelServerName, QStringLiteral("雾岭"));
    EXPECT_EQ(g_sSelServerAddr, QStringLiteral("127.0.0.2"));
    EXPECT_EQ(g_nSelServerPort, 7201);
    EXPECT_TRUE(baihu->Available());
    EXPECT_EQ(tree.nodeColour(*NodeWithText(tree, "雾岭-爆满")), kLime);
    EXPECT_FALSE(start.isEnabled());
    // Writes the remembered index, 9, to the settings file that the second run keeps.
    first.app().SaveSettings();
  }
  FreshRunKeepingSettings();
  {
    TestLauncher second({url("/modinfo.json")});
    // The remembered index is read before the list arrives and still holds once it has been
    // applied.
    EXPECT_EQ(g_nDefaultServer, 9);
    ASSERT_TRUE(WaitForServerList(second));
    EXPECT_EQ(CurrentNodeText(second.tree()), QStringLiteral("雾岭-爆满"));
    EXPECT_EQ(g_nDefaultServer, 9);
  }
}

TEST_F(AppRememberedServer, HostNameIsResolvedForTheSelection) {
  TestLauncher launcher({url("/modinfo.json")});
  ASSERT_TRUE(WaitForServerList(launcher));
  ClickNode(launcher.tree(), *NodeWithText(launcher.tree(), "Local-新服"));
  EXPECT_EQ(g_sSelServerName, QStringLiteral("Local"));
  // The host name "localhost" is resolved asynchronously, so the address stays empty until the
  // lookup ends.
  ASSERT_TRUE(WaitUntil([] { return !g_sSelServerAddr.isEmpty(); }));
  EXPECT_EQ(g_sSelServerAddr, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(g_nSelServerPort, 7702);
  EXPECT_EQ(g_nSrvID, 72);
  EXPECT_EQ(g_nDefaultServer, 3);
}

TEST_F(AppRememberedServer, GroupNodeAsksForAServerAndEmptySpaceChangesNothing) {
  TestLauncher launcher({url("/modinfo.json")});
  ASSERT_TRUE(WaitForServerList(launcher));
  TuTreeView &tree = launcher.tree();
  QWidget &start = launcher.component("btnStart");
  launcher.window().SetAccountButtons(true);
  const auto statusesBefore = launcher.statuses();

  // A point 40 pixels below the last node, inside the viewport but on no item.
  const QRect last = tree.visualItemRect(NodeWithText(tree, "银帆"));
  const QPoint below(last.center().x(), last.bottom() + 40);
  ASSERT_LT(below.y(), tree.viewport()->height());
  ASSERT_EQ(tree.itemAt(below), nullptr);
  ClickTree(tree, below);
  EXPECT_EQ(CurrentNodeText(tree), QStringLiteral("银帆"));
  EXPECT_EQ(g_nDefaultServer, kNodesOfTheList);
  EXPECT_TRUE(start.isEnabled());
  EXPECT_EQ(launcher.statuses(), statusesBefore);

  // A group node asks for a server with a yellow status, disables start and clears the selected
  // server, but keeps the remembered index.
  ClickNode(tree, *NodeWithText(tree, "网通"));
  ASSERT_FALSE(launcher.statuses().empty());
  EXPECT_EQ(launcher.statuses().back(), (ShownStatus{kSelectServer, clYellow}));
  EXPECT_TRUE(launcher.labelsAgreed());
  EXPECT_FALSE(start.isEnabled());
  EXPECT_EQ(g_nDefaultServer, kNodesOfTheList);
  EXPECT_EQ(g_nSrvID, 0);
  EXPECT_TRUE(g_sSelServerName.isEmpty());
}

TEST_F(AppRememberedServer, WhileBusyTheRememberedServerShowsButClicksDoNotMoveIt) {
  WriteSettingsFile({"默认服务器=5"}); // 晨港
  TestLauncher launcher({"local"});
  launcher.app().startupTimer.stop();
  // Busy is still set because the start-up sequence never ran.
  ASSERT_TRUE(launcher.app().busy);
  launcher.app().ApplyServerList(QString::fromUtf8(kServerList));
  TuTreeView &tree = launcher.tree();
  EXPECT_EQ(CurrentNodeText(tree), QStringLiteral("晨港-新服"));

  ClickNode(tree, *NodeWithText(tree, "雾岭-爆满"));
  EXPECT_EQ(CurrentNodeText(tree), QStringLiteral("晨港-新服"));
  EXPECT_EQ(g_nDefaultServer, 5);
  // A click the tree refuses to show is not taken as the choice of server either.
  EXPECT_TRUE(g_sSelServerName.isEmpty());
  ASSERT_FALSE(launcher.statuses().empty());
  // While busy the status line keeps saying the launcher is starting up.
  EXPECT_EQ(launcher.statuses().back(), (ShownStatus{kStartingUp, clYellow}));

  // Once busy is cleared, the same click moves the selection and the remembered index.
  launcher.app().busy = false;
  ClickNode(tree, *NodeWithText(tree, "雾岭-爆满"));
  EXPECT_EQ(CurrentNodeText(tree), QStringLiteral("雾岭-爆满"));
  EXPECT_EQ(g_nDefaultServer, 9);
}

// One good server, then servers whose numbers are no decimal integer of 32 bits.
const char kServerNumbersList[] = R"({
  "custom": {},
  "serverGroup": [{"tag": 1, "name": "Numbers"}],
  "serverData": [
    {"tag": 1, "srvname": "Good", "srvid": "21", "srvip": "127.0.0.2", "port": "7201", "state": 2},
    {"tag": 1, "srvname": "Letters", "srvid": "abc", "srvip": "127.0.0.3", "port": "7301", "state": 2},
    {"tag": 1, "srvname": "Tail", "srvid": "31x", "srvip": "127.0.0.4", "port": "7401", "state": 2},
    {"tag": 1, "srvname": "Huge", "srvid": "4294967296", "srvip": "127.0.0.5", "port": "7501", "state": 2},
    {"tag": 1, "srvname": "Hex", "srvid": "0x1F", "srvip": "127.0.0.6", "port": "7601", "state": 2}
  ]
})";

TEST_F(AppRememberedServer, ServerWithoutANumberLeavesTheWholeSelectionAsItWas) {
  TestLauncher launcher({"local"});
  launcher.app().startupTimer.stop();
  launcher.app().busy = false;
  launcher.app().ApplyServerList(QString::fromUtf8(kServerNumbersList));
  TuTreeView &tree = launcher.tree();
  ClickNode(tree, *NodeWithText(tree, "Good-畅通"));
  ASSERT_EQ(g_nSrvID, 21);
  ASSERT_EQ(g_nDefaultServer, 2);
  // Snapshot of every selection global, compared after each click on a bad server.
  const auto selection = [] {
    return std::make_tuple(g_nSrvID, g_sSelServerName, g_sSelServerAddr, g_nSelServerPort,
                           g_sSelServerKey, g_nDefaultServer);
  };
  const auto chosen = selection();

  // A non-digit, digits with a tail, a value one beyond the 32-bit unsigned range, and a hex
  // literal.
  for (const char *name : {"Letters", "Tail", "Huge", "Hex"}) {
    SCOPED_TRACE(name);
    const QString text = QString::fromUtf8(name) + QStringLiteral("-畅通");
    TServerItem *server = ServerShownAs(launcher, text);
    ASSERT_NE(server, nullptr);
    // Each server is marked unavailable first, so its node staying red shows the click did not
    // take it.
    server->SetAvailable(false);
    ClickNode(tree, *NodeWithText(tree, text));
    EXPECT_EQ(selection(), chosen);
    ASSERT_FALSE(launcher.statuses().empty());
    EXPECT_EQ(launcher.statuses().back(),
              (ShownStatus{QStringLiteral("服务器编号无效: ") + server->Srvid, clRed}));
    EXPECT_EQ(tree.nodeColour(*NodeWithText(tree, text)), kRed); // not taken as chosen
  }
}

TEST_F(AppResolutionList, StoredIndexSelectsAndChoosesItsEntry) {
  struct Case {
    int stored;
    QString shown;
    int index;
  };
  // Stored 0 and 8 select their own entries. Values past 8, and negatives, fall back to entry 7.
  const Case cases[] = {{0, "1600x900", 0},
                        {8, "800x600", 8},
                        {9, "1024x768", 7},
                        {42, "1024x768", 7},
                        {-1, "1024x768", 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    FreshRun();
    WriteSettingsFile({QStringLiteral("分辨率=%1").arg(c.stored)});
    TestLauncher launcher({"local"});
    ASSERT_TRUE(launcher.runStartupSequence());
    TuResolutionCombobox &box = launcher.resolutionBox();
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
      items << box.itemText(i);
    EXPECT_EQ(items, ResolutionList());
    EXPECT_EQ(box.currentText(), c.shown);
    EXPECT_EQ(g_nResolution, c.index);
    EXPECT_EQ(g_sResolution, c.shown); // what the game client is handed
  }
}

TEST_F(AppResolutionList, PlayersChoiceIsTakenAndStored) {
  WriteSettingsFile({"分辨率=0"});
  {
    TestLauncher launcher({"local"});
    ASSERT_TRUE(launcher.runStartupSequence());
    TuResolutionCombobox &box = launcher.resolutionBox();
    ASSERT_EQ(box.currentText(), QStringLiteral("1600x900"));
    // One Down key moves to the next entry, and the choice reaches both globals at once.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &down);
    EXPECT_EQ(box.currentText(), QStringLiteral("1440x900"));
    EXPECT_EQ(g_nResolution, 1);
    EXPECT_EQ(g_sResolution, QStringLiteral("1440x900"));

    // A server list arriving afterwards reloads the settings file, which still holds index 0.
    launcher.app().ApplyServerList(QString::fromUtf8(kServerList));
    EXPECT_EQ(g_nResolution, 1);
    EXPECT_EQ(box.currentText(), QStringLiteral("1440x900"));
  }
  FreshRunKeepingSettings();
  // The next run reads index 1, so the player's choice was stored.
  LoadSettings();
  EXPECT_EQ(g_nResolution, 1);
}

TEST_F(AppGameStart, StartingTheGameRunsGameExeWithTheClickedServerAndEndsTheLauncher) {
  const QString reportPath = ScratchDir() + "/game-report.json";
  qputenv("GAME_STANDIN_REPORT", reportPath.toLocal8Bit());
  qputenv("GAME_STANDIN_LIFETIME_MS", "30000");
  TestLauncher launcher({url("/modinfo.json")});
  ASSERT_TRUE(WaitForServerList(launcher));
  g_sGamePath = NewScratchSubdir("game") + '/';
  ASSERT_TRUE(
      QFile::copy(BuiltProgram("tools/game-standin/game-standin"), g_sGamePath + "Game.exe"));
  ClickNode(launcher.tree(), *NodeWithText(launcher.tree(), "晨港-新服"));
  launcher.window().SetAccountButtons(true); // as the login server's answer does
  ASSERT_TRUE(launcher.component("btnStart").isEnabled());
  launcher.app().StartGame(); // what the start button calls
  qunsetenv("GAME_STANDIN_REPORT");
  qunsetenv("GAME_STANDIN_LIFETIME_MS");
  // Starting the game hides the launcher window.
  EXPECT_FALSE(launcher.window().isVisible());

  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(reportPath); }, 10000));
  const QJsonObject report = QJsonDocument::fromJson(ReadFileBytes(reportPath)).object();
  kill(static_cast<pid_t>(report["pid"].toInteger()), SIGKILL);
  const QJsonObject record = report["record"].toObject();
  EXPECT_EQ(record["serverName"].toString(), QStringLiteral("晨港"));
  EXPECT_EQ(record["serverAddress"].toString(), "127.0.0.1");
  EXPECT_EQ(record["serverPort"].toInt(), 7101);
  EXPECT_EQ(record["channelPort"].toInteger(), launcher.app().fileDownManager->ChannelPort());
  // The game ran in the game folder, which the report gives without its trailing slash.
  EXPECT_EQ(report["workingDirectory"].toString() + '/', g_sGamePath);
}

} // namespace
} // namespace vexa
