/*
 * Starts the game client and closes the launcher. StartGame checks, in order, the server
 * selection, the downloader's channel, that the game program exists and the client count. It then
 * builds the start record with the channel's port, writes env.json, and starts Game.exe detached
 * in the game directory with the encoded record as its only argument. Without EnabledMini the
 * application ends once the client runs. With it, the pid joins g_GameProcesses and the launcher
 * only hides.
 */
#include "launch/GameLaunch.h"

#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/ServerInfo.h"
#include "launch/ClientEnvironment.h"
#include "launch/StartRecord.h"
#include "minires/DownLoaderManager.h"

#include <QFileInfo>

namespace vexa {
namespace {

// The channel is opened only when closed, and the resource scheduler starts only when mini
// resources are enabled. The result is whether the channel is open afterwards.
bool EnsureChannel(TDownLoaderManager &downloader, const TServerInfo &info) {
  if (!downloader.ChannelOpen())
    downloader.OpenChannel();
  if (downloader.ChannelOpen() && info.EnabledMini)
    downloader.StartScheduler(MiniResourceBase(info), GameDirectory());
  return downloader.ChannelOpen();
}

// Spaces in the game directory are left as they are: nothing on the line is quoted.
QString CommandLine(const QString &program, const QString &encodedRecord) {
  // This line is only traced; the process receives the record as a separate argument.
  return QStringLiteral("%1 %2").arg(program, encodedRecord);
}

} // namespace

void StartGame(TDownLoaderManager &downloader, const TServerInfo &info, ILaunchHost &host,
               platform::IProcesses &processes) {
  if (g_nSrvID == 0) {
    host.ShowError(QStringLiteral("请先选择游戏区！"));
    return;
  }
  if (!EnsureChannel(downloader, info)) {
    Print(StatusFailure, QStringLiteral("无法建立与客户端通信的信道！启动失败。"));
    return;
  }
  Log(QStringLiteral("开始启动游戏 "));
  const QString gameDirectory = GameDirectory();
  const QString program = gameDirectory + QString::fromLatin1(kGameProgram);
  if (!QFileInfo::exists(program)) {
    Print(StatusFailure, QStringLiteral("客户端文件“%1”不存在，无法启动游戏")
                             .arg(QString::fromLatin1(kGameProgram)));
    return;
  }
  // The limit is checked before anything is written or started.
  if (g_GameProcesses.size() >= info.MaxClient) {
    host.ShowError(QStringLiteral("不可打开更多的客户端！"));
    return;
  }
  const QByteArray record = BuildStartRecord(StartRecordInput(info, downloader.ChannelPort()));
  WriteEnvJson(); // an error here ends the start before any process exists
  const QString encoded = EncodeStartRecord(record);
  Log(QStringLiteral("sCommandLine ") + CommandLine(program, encoded));
  int errorCode = 0;
  const long pid = processes.startDetached(program.toStdString(), {encoded.toStdString()},
                                           gameDirectory.toStdString(), errorCode);
  // A pid of 0 means the start failed, and errorCode holds the reason shown to the user.
  if (pid == 0) {
    Print(StatusFailure, QStringLiteral("游戏启动失败.Error:") + QString::number(errorCode));
    return;
  }
  if (!info.EnabledMini) {
    host.EndApplication();
    return;
  }
  g_GameProcesses.append(QString::number(pid));
  host.HideLauncher();
}

QString MiniResourceBase(const TServerInfo &info) {
  QString base = info.MiniURL.isEmpty() ? info.Modinfo.resURL : info.MiniURL;
  if (!base.isEmpty() && !base.endsWith('/'))
    base += '/';
  return base;
}

void CloseLauncher(const TDownLoaderManager &downloader, const QString &title, ILaunchHost &host) {
  // The question is asked only while at least one client is connected, and answering No keeps the
  // launcher running.
  if (downloader.ConnectedClientCount() >= 1 &&
      !host.AskYesNo(QStringLiteral("关闭登陆器的同时客户端也将会被关闭，确定执行吗吗？"), title))
    return;
  host.CloseLoginConnection();
  host.EndApplication();
}

} // namespace vexa
