#pragma once
// The application object: ties the launcher window, the directory and the start-up
// sequence together and answers the controls' commands.
#include "core/Application.h"
#include "login/HostLookup.h"
#include "login/LoginConnection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace vexa {

class TMainForm;
class TFrmNewAccount;
class TFRMChangePWD;
class TfrmGetBackPwd;
struct TChangePasswordRequest;
struct TGetBackPasswordRequest;
class TSplashForm_Login_Vexa;
class TuTreeView;
class TuWebBrowser;
class TuResolutionCombobox;
class TuServerCombobox;
class TFrmSetting;
class TFrmSelPath;
class TServerInfo;
class TServerItem;
class TDirectoryRetrieval;
class IDirectoryHost;
class ILaunchHost;
class TDownLoaderManager;
class TStartupSequence;

class TuClientApp final : public QObject, public IuApplication, public IResultMessageHandler {
  Q_OBJECT
public:
  TuClientApp();
  ~TuClientApp() override; // saves the settings file

  bool busy = true; // until the start-up sequence has finished or failed
  QPointer<TMainForm> launcherWindow;
  QPointer<TSplashForm_Login_Vexa> backgroundWindow;
  // The probe link to the selected server's login server; it reports to the launcher window.
  TLoginConnection loginSocket;
  std::unique_ptr<TServerInfo> serverInfo;
  QTimer startupTimer;
  // Runs in the start-up timer's first tick.
  std::unique_ptr<TStartupSequence> startup;
  QString homePageURL, payPageURL, contactPageURL;
  QPointer<TuTreeView> serverTree;
  QPointer<TuWebBrowser> webBrowser;
  QPointer<TuResolutionCombobox> resolutionBox;
  // The micro-client download manager with the local channel to the game clients.
  std::unique_ptr<TDownLoaderManager> fileDownManager;
  // Created with the launcher window, which owns them; reused for every opening.
  QPointer<TFrmSetting> settingsDialog;
  QPointer<TFrmSelPath> gameDirectoryDialog;
  // The account dialogs, made on first use and reused.
  QPointer<TFrmNewAccount> newAccountForm;
  QPointer<TFRMChangePWD> changePasswordForm;
  QPointer<TfrmGetBackPwd> getBackPasswordForm;
  // Account name of the last account creation sent over the login link; none is sent there.
  QString pendingAccountName;

  QString SettingsFileName() const;
  void LoadSettings();
  void SaveSettings();
  void Print(int kind, const QString &text);
  int MaxClient() const;
  void ApplyServerList(const QString &text);

  // The launcher window registers itself once built; the application takes its
  // references into the window and starts the start-up timer.
  void SetLauncherWindow(TMainForm *window, TSplashForm_Login_Vexa *background);
  void RunStartupSequence();
  void TreeMouseDown(TuTreeView &tree, const QPoint &position);
  void ServerComboboxChange(TuServerCombobox &box);
  // Opens the game-directory dialog over the settings dialog.
  void ShowGameDirectory();

  // Result messages from the login server: message boxes and the account dialogs' state.
  void HandleResultMessage(const QByteArray &body) override;
  // Account requests on the login link (dropped while the link is down).
  void SendChangePassword(const TChangePasswordRequest &request);
  void SendGetBackPassword(const TGetBackPasswordRequest &request);

  void StartGame() override;
  void CloseLauncher() override;
  void ShowNewAccount() override;
  void ShowChangePassword() override;
  void ShowGetBackPassword() override;
  void OpenURL(const QString &url) override;
  void ShowSettings() override;
  void ShowRepair() override;
  void DropDownResolution() override;

private:
  void RefuseWhileStarting();
  void ChooseServer(const char *handler, TServerItem *server, std::function<void()> probed);
  void CreateDialogs(TMainForm *window);
  void RecordGameDirectory(const QString &directory);
  void createAccountDialogs();
  std::unique_ptr<IDirectoryHost> directoryHost_;
  std::unique_ptr<TDirectoryRetrieval> retrieval_;
  THostLookup hostLookup_;
  std::unique_ptr<ILaunchHost> launchHost_;
};

extern TuClientApp *g_App;

} // namespace vexa
