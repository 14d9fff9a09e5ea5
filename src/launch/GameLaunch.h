#pragma once
// Handing over to the game: the start and close commands of the application object.
#include "platform/Platform.h"

#include <QString>

namespace vexa {

class TDownLoaderManager;
class TServerInfo;

inline constexpr char kGameProgram[] = "Game.exe";

// What the launch needs from the application and its windows.
class ILaunchHost {
public:
  virtual ~ILaunchHost() = default;
  // A message box captioned "提示" with an error icon and an OK button.
  virtual void ShowError(const QString &text) = 0;
  // A Yes/No question; true only for Yes.
  virtual bool AskYesNo(const QString &text, const QString &caption) = 0;
  virtual void CloseLoginConnection() = 0; // when it is open
  virtual void EndApplication() = 0;
  // Hides the launcher while game clients use its resource service; the background window's
  // timer shows it again when they end.
  virtual void HideLauncher() = 0;
};

// Checks the selection, the channel and the game client, writes env.json (EnvFileError when
// it cannot), starts the game client with the enciphered start record and ends the application.
// With info.EnabledMini the launcher stays to serve the client's resource requests instead: the
// scheduler runs, the client is recorded in g_GameProcesses and the launcher hides.
void StartGame(TDownLoaderManager &downloader, const TServerInfo &info, ILaunchHost &host,
               platform::IProcesses &processes = platform::platform().processes);

// Where the resource service fetches from: MiniURL, else the module information's resURL.
QString MiniResourceBase(const TServerInfo &info);

// Ends the application, first asking while game clients are connected to the channel.
void CloseLauncher(const TDownLoaderManager &downloader, const QString &title, ILaunchHost &host);

} // namespace vexa
