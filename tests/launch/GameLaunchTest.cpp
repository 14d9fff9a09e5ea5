// Pressing start and close: the checks and their messages in order, and a real start of the
// game-standin as Game.exe that reaches the launcher's channel.
#include "StandInClient.h"

#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/ServerInfo.h"
#include "launch/ClientEnvironment.h"
#include "launch/GameLaunch.h"
#include "minires/DownLoaderManager.h"
#include "support/DemoOperatorProcess.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace vexa {
namespace {

// These are the exact texts the launcher shows; each test compares them whole, so a changed
// message must be changed here too.
const QString kChooseServer = QStringLiteral("请先选择游戏区！");
const QString kNoChannel = QStringLiteral("无法建立与客户端通信的信道！启动失败。");
const QString kNoGameExe = QStringLiteral("客户端文件“Game.exe”不存在，无法启动游戏");
const QString kTooMany = QStringLiteral("不可打开更多的客户端！");
const QString kCloseQuestion = QStringLiteral("关闭登陆器的同时客户端也将会被关闭，确定执行吗吗？");

// Records what StartGame and CloseLauncher ask of their host: each error text, each question as
// caption|text (answered with answer), and a flag for each of the other three calls.
class RecordingHost : public ILaunchHost {
public:
  void ShowError(const QString &text) override { errors << text; }
  bool AskYesNo(const QString &text, const QString &caption) override {
    questions << caption + '|' + text;
    return answer;
  }
  void CloseLoginConnection() override { loginClosed = true; }
  void EndApplication() override { ended = true; }
  void HideLauncher() override { hidden = true; }

  QStringList errors, questions;
  bool answer = false;
  bool loginClosed = false;
  bool ended = false;
  bool hidden = false;
};

class GameLaunchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts from reset globals with server 12 chosen and the data env.json needs; the
    // resolution is given with '*' to check that it is written with 'x'.
    ResetSharedVariables();
    g_sGamePath = test::NewScratchSubdir("Game Client 1") + '/';
    g_nSrvID = 12;
    g_sSelServerName = QStringLiteral("Emberwatch");
    g_sSelServerAddr = QStringLiteral("127.0.0.1");
    g_nSelServerPort = 7100;
    g_sSelServerKey = "emberkey";
    info.SetResFolder(QStringLiteral("res"));
    g_ExeInfo.nGMChannel = 4;
    g_ExeInfo.nGMNum = 31;
    g_ExeInfo.sGameAddress.assign("http://127.0.0.1:8080/mods/");
    g_ExeInfo.sSignKey.assign("sk-Ember-5");
    g_sResolution = QStringLiteral("1366*768");
    // Two consecutive free ports make up the whole channel range, so a test can occupy both and
    // leave none.
    const quint16 first = test::FreePortRun(2);
    limits.firstPort = first;
    limits.lastPort = static_cast<quint16>(first + 1);
    // Statuses are recorded as kind:text, for example 1:<message>. TearDown clears the sink
    // because the lambda captures this fixture.
    SetStatusSink(
        [this](int kind, const QString &text) { statuses << QString::number(kind) + ':' + text; });
  }
  void TearDown() override {
    SetStatusSink({});
    if (standInPid > 0)
      kill(static_cast<pid_t>(standInPid), SIGKILL);
  }

  void InstallStandIn() {
    ASSERT_TRUE(QFile::copy(test::BuiltProgram("tools/game-standin/game-standin"),
                            g_sGamePath + "Game.exe"));
  }

  TServerInfo info;
  TChannelLimits limits;
  RecordingHost host;
  QStringList statuses;
  qint64 standInPid = 0;
};

TEST_F(GameLaunchTest, WithoutAServerNothingButTheQuestionHappens) {
  InstallStandIn();
  // Server id 0 counts as no server chosen: only the error appears, the channel stays closed and
  // no status is sent.
  g_nSrvID = 0;
  TDownLoaderManager downloader(limits);
  StartGame(downloader, info, host);
  EXPECT_EQ(host.errors, QStringList{kChooseServer});
  EXPECT_FALSE(downloader.ChannelOpen());
  EXPECT_TRUE(statuses.isEmpty());
  EXPECT_FALSE(host.ended);
}

TEST_F(GameLaunchTest, EveryPortTakenStopsBeforeTheGameDirectoryIsLookedAt) {
  QTcpServer a, b;
  // Both ports are taken, so no channel can open. Game.exe is not even installed, yet the channel
  // status is the only one shown, which fixes the order of the checks.
  ASSERT_TRUE(a.listen(QHostAddress::AnyIPv4, limits.firstPort));
  ASSERT_TRUE(b.listen(QHostAddress::AnyIPv4, limits.lastPort));
  TDownLoaderManager downloader(limits);
  StartGame(downloader, info, host);
  EXPECT_EQ(statuses, QStringList{"1:" + kNoChannel});
  EXPECT_FALSE(host.ended);
}

TEST_F(GameLaunchTest, MissingGameExeLeavesTheChannelListening) {
  TDownLoaderManager downloader(limits);
  // With no Game.exe, the start stops with a status after the channel opened; the channel stays
  // listening and nothing, env.json included, is written to the game directory.
  StartGame(downloader, info, host);
  EXPECT_EQ(statuses, QStringList{"1:" + kNoGameExe});
  EXPECT_TRUE(downloader.ChannelOpen());
  EXPECT_TRUE(host.errors.isEmpty());
  EXPECT_FALSE(host.ended);
  EXPECT_EQ(QDir(g_sGamePath).entryList(QDir::Files), QStringList{});
}

TEST_F(GameLaunchTest, TheClientLimitRefusesTheStart) {
  InstallStandIn();
  // With two recorded game processes, a limit of 0 and a limit of 2 both refuse the start; each
  // round uses a fresh host and downloader.
  for (int limit : {0, 2}) {
    info.MaxClient = static_cast<std::uint8_t>(limit);
    g_GameProcesses = QStringList{"101", "102"};
    RecordingHost refused;
    TDownLoaderManager downloader(limits);
    StartGame(downloader, info, refused);
    EXPECT_EQ(refused.errors, QStringList{kTooMany}) << "MaxClient " << limit;
    EXPECT_FALSE(refused.ended);
  }
}

TEST_F(GameLaunchTest, AGameExeThatCannotRunReportsTheSystemError) {
  // A file that is not a program ends the start with the system's error number, here expected to
  // be EACCES.
  test::WriteFileBytes(g_sGamePath + "Game.exe", "not a program");
  TDownLoaderManager downloader(limits);
  StartGame(downloader, info, host);
  EXPECT_EQ(statuses, QStringList{"1:游戏启动失败.Error:" + QString::number(EACCES)});
  EXPECT_FALSE(host.ended);
}

TEST_F(GameLaunchTest, AnEnvJsonThatCannotBeWrittenEndsTheStartBeforeAnyProcess) {
  InstallStandIn();
  // A directory named env.json makes the write fail, and the EnvFileError propagates out of
  // StartGame.
  ASSERT_TRUE(QDir(g_sGamePath).mkdir("env.json"));
  const QString reportPath = test::ScratchDir() + "/unwritten-report.json";
  qputenv("GAME_STANDIN_REPORT", reportPath.toLocal8Bit());
  TDownLoaderManager downloader(limits);
  EXPECT_THROW(StartGame(downloader, info, host), EnvFileError);
  test::RunEventsFor(500);
  qunsetenv("GAME_STANDIN_REPORT");
  EXPECT_FALSE(QFile::exists(reportPath));
  EXPECT_FALSE(host.ended);
}

TEST_F(GameLaunchTest, TheStandInCarriesTheGameModuleVersionResource) {
  const QString standIn = test::BuiltProgram("tools/game-standin/game-standin");
  EXPECT_EQ(GetFileDescription(standIn), "game Module");
  EXPECT_EQ(GetFileVersion(standIn), VEXA_LAUNCHER_VERSION); // the project version
}

// The stand-in, started as the game client, tells what it was given and where it runs.
TEST_F(GameLaunchTest, StartsTheGameClientWhichReachesTheChannelAndOutlivesTheCall) {
  InstallStandIn();
  const QString reportPath = test::ScratchDir() + "/standin-report.json";
  qputenv("GAME_STANDIN_REPORT", reportPath.toLocal8Bit());
  qputenv("GAME_STANDIN_LIFETIME_MS", "30000");
  test::LogCapture trace("launcher.trace");
  TDownLoaderManager downloader(limits);
  StartGame(downloader, info, host);
  qunsetenv("GAME_STANDIN_REPORT");
  qunsetenv("GAME_STANDIN_LIFETIME_MS");
  EXPECT_TRUE(statuses.isEmpty()) << statuses.join('\n').toStdString();
  // Without the resource service the launcher ends after the start and records no game process.
  EXPECT_TRUE(host.ended);
  EXPECT_FALSE(host.hidden);
  EXPECT_TRUE(g_GameProcesses.isEmpty());
  EXPECT_FALSE(downloader.SchedulerRunning());

  ASSERT_TRUE(test::WaitUntil([&] { return QFile::exists(reportPath); }));
  const QJsonObject report = QJsonDocument::fromJson(test::ReadFileBytes(reportPath)).object();
  standInPid = report["pid"].toInteger();
  EXPECT_EQ(report["workingDirectory"].toString() + '/', g_sGamePath);
  EXPECT_EQ(report["arguments"].toInt(), 1);
  const QJsonObject record = report["record"].toObject();
  EXPECT_EQ(record["serverName"].toString(), "Emberwatch");
  EXPECT_EQ(record["serverAddress"].toString(), "127.0.0.1");
  EXPECT_EQ(record["serverKey"].toString(), "emberkey");
  EXPECT_EQ(record["serverPort"].toInt(), 7100);
  // The resource folder reaches the record with a backslash appended.
  EXPECT_EQ(record["resFolder"].toString(), "res\\");
  // The record gives the client the channel port it connects back to.
  EXPECT_EQ(record["channelPort"].toInteger(), downloader.ChannelPort());
  EXPECT_TRUE(report["channel"].toObject()["connected"].toBool());
  const QJsonObject env = report["env"].toObject();
  EXPECT_EQ(env, (QJsonObject{{"channel", 4},
                              {"gm", 31},
                              {"resolution", "1366x768"},
                              {"serverId", 12},
                              {"oper_mode", 1},
                              {"modlist", "http://127.0.0.1:8080/mods/"},
                              {"signkey", "sk-Ember-5"}}))
      << report["envError"].toString().toStdString();
  // The client's connection arrives asynchronously, so the test waits for it.
  EXPECT_TRUE(test::WaitUntil([&] { return downloader.ConnectedClientCount() == 1; }));
  // A session of its own: the launcher's end does not take the game with it.
  EXPECT_EQ(getsid(static_cast<pid_t>(standInPid)), static_cast<pid_t>(standInPid));
  EXPECT_EQ(trace.lines().filter("开始启动游戏").size(), 1);
  const QStringList commandLines = trace.lines().filter("sCommandLine ");
  // Exactly one command line is traced: the game path and Game.exe followed by a space, matching
  // the single argument the report counts.
  ASSERT_EQ(commandLines.size(), 1);
  EXPECT_TRUE(commandLines[0].contains("sCommandLine " + g_sGamePath + "Game.exe "));

  // Closing while the game client is connected asks first; No changes nothing.
  RecordingHost closing;
  // The answer is false at first, so the question is asked and nothing else happens.
  CloseLauncher(downloader, QStringLiteral("Vexa Demo"), closing);
  EXPECT_EQ(closing.questions, QStringList{"Vexa Demo|" + kCloseQuestion});
  EXPECT_FALSE(closing.ended);
  EXPECT_FALSE(closing.loginClosed);
  closing.answer = true;
  // With a yes, the login connection is closed and the application ends.
  CloseLauncher(downloader, QStringLiteral("Vexa Demo"), closing);
  EXPECT_TRUE(closing.ended);
  EXPECT_TRUE(closing.loginClosed);
}

TEST_F(GameLaunchTest, WithTheResourceServiceTheLauncherHidesAndRecordsTheClient) {
  InstallStandIn();
  qputenv("GAME_STANDIN_LIFETIME_MS", "30000");
  test::RefusingLoopbackPort resources;
  // The resource service points at a port that refuses connections, yet the start still succeeds.
  info.EnabledMini = true;
  info.MiniURL = resources.url("/res");
  TDownLoaderManager downloader(limits);
  StartGame(downloader, info, host);
  qunsetenv("GAME_STANDIN_LIFETIME_MS");
  EXPECT_TRUE(statuses.isEmpty()) << statuses.join('\n').toStdString();
  EXPECT_FALSE(host.ended);
  // Here the launcher hides instead of ending and keeps the game process's id.
  EXPECT_TRUE(host.hidden);
  ASSERT_EQ(g_GameProcesses.size(), 1);
  standInPid = g_GameProcesses[0].toLongLong();
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(kill(static_cast<pid_t>(standInPid), 0), 0);
  EXPECT_TRUE(downloader.SchedulerRunning());
  // The configured address comes back with a trailing slash appended.
  EXPECT_EQ(MiniResourceBase(info), resources.url("/res/"));
  EXPECT_TRUE(test::WaitUntil([&] { return downloader.ConnectedClientCount() == 1; }));
}

TEST_F(GameLaunchTest, ClosingWithoutConnectedClientsAsksNothing) {
  TDownLoaderManager downloader(limits);
  // The channel is open but no client is connected, so closing asks nothing and ends at once.
  downloader.OpenChannel();
  CloseLauncher(downloader, QStringLiteral("Vexa Demo"), host);
  EXPECT_TRUE(host.questions.isEmpty());
  EXPECT_TRUE(host.loginClosed);
  EXPECT_TRUE(host.ended);
}

} // namespace
} // namespace vexa
