#include "app/ClientApp.h"

#include "app/StartupSequence.h"

#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "core/ExeInfo.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "core/Trace.h"
#include "directory/Retrieval.h"
#include "directory/ServerInfo.h"
#include "launch/ClientEnvironment.h"
#include "launch/GameLaunch.h"
#include "login/AccountMessages.h"
#include "login/Framing.h"
#include "login/MessageCoder.h"
#include "login/Registration.h"
#include "minires/DownLoaderManager.h"
#include "platform/Platform.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/WebBrowser.h"
#include "ui/dialogs/AccountDialogs.h"
#include "ui/dialogs/FrmSelPath.h"
#include "ui/dialogs/FrmSetting.h"
#include "ui/dialogs/UpgradeDownload.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/ServerTree.h"
#include "ui/windows/SplashForm.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

namespace vexa {

TuClientApp *g_App = nullptr;

namespace {

// The directory retrieval reaches the application object through this.
class DirectoryHost : public IDirectoryHost {
public:
  explicit DirectoryHost(TuClientApp &app) : app_(app) {}
  void ApplyServerList(const QString &text) override { app_.ApplyServerList(text); }
  void ShowLocalList() override {
    app_.LoadSettings();
    if (app_.launcherWindow)
      FillServerTree(*app_.launcherWindow, *app_.serverInfo, app_.homePageURL);
  }

private:
  TuClientApp &app_;
};

// The game start's message boxes and the application's end.
class LaunchHost : public ILaunchHost {
public:
  explicit LaunchHost(TuClientApp &app) : app_(app) {}
  void ShowError(const QString &text) override {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("提示"), text, QMessageBox::Ok,
                    app_.launcherWindow);
    box.exec();
  }
  bool AskYesNo(const QString &text, const QString &caption) override {
    return QMessageBox::question(app_.launcherWindow, caption, text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  void CloseLoginConnection() override {
    if (app_.loginSocket.Connected())
      app_.loginSocket.CloseLoginSocket();
  }
  void EndApplication() override {
    if (app_.backgroundWindow)
      app_.backgroundWindow->close();
    else
      QCoreApplication::quit();
  }

private:
  TuClientApp &app_;
};

// The server number as the selection records it; the local test servers carry none (0).
std::optional<int> ServerNumber(const QString &srvid) {
  if (srvid.isEmpty())
    return 0;
  bool isNumber = false;
  const int id = srvid.toInt(&isNumber, 10);
  return isNumber ? std::optional<int>(id) : std::nullopt;
}

// Centres the window's frame over the owner's. A window that was never shown may not know its
// frame yet; it is then centred by its own size, a few pixels off at most.
void CentreOver(const QWidget &owner, QWidget &window) {
  window.move(CentredOver(owner.frameGeometry(), window.frameGeometry().size()));
}

// A server can be probed when it names a host and a TCP port.
bool Usable(const TServerItem *server) {
  return server && !server->Host.isEmpty() && server->Port > 0 && server->Port <= 65535;
}

} // namespace

TuClientApp::TuClientApp() {
  LoadSettings();
  LoadExeInfo(g_ExeInfo);
  g_nSrvID = 0;
  busy = true;
  loginSocket.SetResultMessageHandler(this);
  startupTimer.setInterval(1000);
  connect(&startupTimer, &QTimer::timeout, this, &TuClientApp::RunStartupSequence);
  serverInfo = std::make_unique<TServerInfo>();
  directoryHost_ = std::make_unique<DirectoryHost>(*this);
  retrieval_ = std::make_unique<TDirectoryRetrieval>(*serverInfo, *directoryHost_);
  startup = std::make_unique<TStartupSequence>(*this, *retrieval_);
  fileDownManager = std::make_unique<TDownLoaderManager>();
  launchHost_ = std::make_unique<LaunchHost>(*this);
}

TuClientApp::~TuClientApp() {
  startup.reset();    // its steps use the directory and the retrieval
  retrieval_.reset(); // ends a running server-list download first
  // The windows may outlive this object: take back the hooks that point at it.
  if (launcherWindow) {
    launcherWindow->setBusyQuery({});
    launcherWindow->setTreeDrawHandler({});
    launcherWindow->setTreeMouseDownHandler({});
    launcherWindow->setResolutionChangeHandler({});
    launcherWindow->setServerComboChangeHandler({});
  }
  loginSocket.SetLoginHost(nullptr);
  // The dialogs call back into this object; they go with it.
  delete newAccountForm.data();
  delete changePasswordForm.data();
  delete getBackPasswordForm.data();
  if (backgroundWindow)
    backgroundWindow->setMaxClientQuery([] { return 3; });
  SaveSettings();
}

QString TuClientApp::SettingsFileName() const {
  return vexa::SettingsFileName();
}
void TuClientApp::LoadSettings() {
  vexa::LoadSettings();
  // Once the resolution box shows an entry, that entry is the current choice: reloading the
  // file after a server list must neither undo a choice made since start-up nor bring back a
  // stored index that lies outside the list.
  if (resolutionBox && resolutionBox->currentIndex() >= 0)
    g_nResolution = resolutionBox->currentIndex();
}
void TuClientApp::SaveSettings() {
  vexa::SaveSettings();
}
void TuClientApp::Print(int kind, const QString &text) {
  vexa::Print(kind, text);
}
int TuClientApp::MaxClient() const {
  return serverInfo->MaxClient;
}

void TuClientApp::ApplyServerList(const QString &text) {
  ApplyServerListDocument(*serverInfo, text);
  LoadSettings();
  if (launcherWindow)
    FillServerTree(*launcherWindow, *serverInfo, homePageURL);
}

void TuClientApp::SetLauncherWindow(TMainForm *window, TSplashForm_Login_Vexa *background) {
  launcherWindow = window;
  backgroundWindow = background;
  serverTree = window->serverTree();
  webBrowser = window->webBrowser();
  resolutionBox = window->resolutionBox();
  homePageURL = window->homePageUrl();
  payPageURL = window->payPageUrl();
  contactPageURL = window->contactPageUrl();
  window->setBusyQuery([this] { return busy && !ServerTreeBeingFilled(); });
  window->setTreeDrawHandler(
      [this](const QTreeWidgetItem &node) { return DrawServerNode(node, *serverInfo); });
  window->setTreeMouseDownHandler(
      [this](TuTreeView &tree, Qt::MouseButton, Qt::KeyboardModifiers, const QPoint &position) {
        TreeMouseDown(tree, position);
      });
  window->setResolutionChangeHandler([](TuResolutionCombobox &box) { ResolutionChange(box); });
  window->setServerComboChangeHandler([this](TuServerCombobox &box) { ServerComboboxChange(box); });
  loginSocket.SetLoginHost(window);
  connect(window, &QObject::destroyed, this, [this] { loginSocket.SetLoginHost(nullptr); });
  if (background)
    background->setMaxClientQuery([this] { return MaxClient(); });
  CreateDialogs(window);
  if (background)
    startup->EndWith(*background); // the main window: the program ends with it
  else
    startup->EndWith(*window);
  startupTimer.start();
}

void TuClientApp::CreateDialogs(TMainForm *window) {
  settingsDialog = new TFrmSetting(window);
  settingsDialog->FormCreate(platform::platform().displayModes);
  gameDirectoryDialog = new TFrmSelPath(window);
  connect(settingsDialog, &TFrmSetting::homePathClicked, this, &TuClientApp::ShowGameDirectory);
  connect(gameDirectoryDialog, &TFrmSelPath::gameDirectoryChosen, this,
          &TuClientApp::RecordGameDirectory);
  createAccountDialogs();
  // When the application becomes active these come back above the launcher window, the
  // game-directory dialog over the settings dialog it is opened from.
  if (backgroundWindow)
    backgroundWindow->setFrontWindows({newAccountForm, changePasswordForm, getBackPasswordForm,
                                       settingsDialog, gameDirectoryDialog});
}

// Runs once, from the start-up timer's first tick; the steps go on from their own completions.
void TuClientApp::RunStartupSequence() {
  startupTimer.stop();
  startup->Start();
}

// A server chosen while start-up runs would be probed with a directory about to change.
void TuClientApp::RefuseWhileStarting() {
  Print(StatusAction, QStringLiteral("登陆器正在启动,请稍候..."));
}

void TuClientApp::TreeMouseDown(TuTreeView &tree, const QPoint &position) {
  if (!serverTree) {
    Log(QStringLiteral("TreeMouseDown TreeView = nil"));
    return;
  }
  QTreeWidgetItem *node = tree.itemAt(position);
  if (!node)
    return;
  if (busy) {
    // The tree keeps its selection while start-up runs; choosing a server the tree does not
    // show as selected would probe one server and highlight another.
    Log(QStringLiteral("TreeMouseDown ignored while starting up"));
    RefuseWhileStarting();
    return;
  }
  const int shown = FlatPositionOf(tree.currentItem());
  if (launcherWindow)
    ShowSelectedPosition(*launcherWindow, shown);
  ChooseServer("TreeMouseDown", ServerOfNode(node, *serverInfo), [shown] {
    g_nDefaultServer = shown;
    Log(QStringLiteral("TreeMouseDown SrvID=%1  Index=%2").arg(g_nSrvID).arg(g_nDefaultServer));
  });
}

void TuClientApp::ServerComboboxChange(TuServerCombobox &box) {
  if (!launcherWindow)
    return;
  if (busy) {
    // Ignored: the box goes back to the server the tree shows.
    ShowSelectedPosition(*launcherWindow, g_nDefaultServer);
    RefuseWhileStarting();
    return;
  }
  const int index = box.currentIndex();
  const int shown = index + 1;
  ShowSelectedPosition(*launcherWindow, shown);
  ChooseServer("ServerComboboxChange", ServerOfEntry(box, index, *serverInfo), [shown] {
    g_nDefaultServer = shown;
    Log(QStringLiteral("ServerComboboxChange %1").arg(g_nSrvID));
  });
}

// The selection as the tree and the server box share it. The selection changes as a whole or
// not at all: the server number is checked before any selected-server variable is touched.
// A host name is looked up off the UI thread; a choice made meanwhile drops its answer.
void TuClientApp::ChooseServer(const char *handler, TServerItem *server,
                               std::function<void()> probed) {
  if (launcherWindow)
    launcherWindow->SetAccountButtons(false);
  if (!Usable(server)) {
    Print(StatusAction, QStringLiteral("请选择服务器..."));
    return;
  }
  const std::optional<int> id = ServerNumber(server->Srvid);
  if (!id) {
    Print(StatusFailure, QStringLiteral("服务器编号无效: %1").arg(server->Srvid));
    return;
  }
  hostLookup_.Cancel();
  if (loginSocket.Connecting())
    loginSocket.CloseLoginSocket();
  server->SetAvailable(true);
  g_sSelServerName = server->DisplayName;
  g_sSelServerKey = server->Key;
  ApplyServerKey(FromAnsi(server->Key));
  g_nSelServerPort = server->Port;
  Log(QStringLiteral("%1 9 %2").arg(QLatin1String(handler), server->Host));
  auto probe = [this, port = static_cast<quint16>(server->Port), id = *id,
                probed = std::move(probed)](const QString &address) {
    g_sSelServerAddr = address;
    loginSocket.ConnectLoginServer(address, port);
    g_nSrvID = id;
    probed();
  };
  if (IsIPAddress(server->Host)) {
    probe(server->Host);
    return;
  }
  Print(StatusAction, QStringLiteral("正在连接服务器")); // the lookup may take a while
  hostLookup_.Lookup(server->Host, std::move(probe));
}

void TuClientApp::HandleResultMessage(const QByteArray &body) {
  const std::optional<TSplitMessage> message = SplitMessage(body);
  if (!message) {
    Log(QStringLiteral("login result frame ignored (%1 characters)").arg(body.size()));
    return;
  }
  const TMessageHeader header = MessageCoder().DecodeHeader(message->header);
  const std::optional<TResultNotice> notice = ResultNotice(header, pendingAccountName);
  if (!notice) {
    Log(QStringLiteral("login result message %1 (result %2) ignored")
            .arg(header.MessageId)
            .arg(header.ResultCode));
    return;
  }
  createAccountDialogs();
  QWidget *over = launcherWindow;
  switch (notice->action) {
  case TResultNotice::CloseNewAccount:
    newAccountForm->close();
    break;
  case TResultNotice::EnableNewAccount:
    newAccountForm->sbOK->setEnabled(true);
    over = newAccountForm->isVisible() ? newAccountForm.data() : over;
    break;
  case TResultNotice::ClosePasswordChange:
    changePasswordForm->close();
    break;
  case TResultNotice::EnablePasswordChange:
    changePasswordForm->btnOK->setEnabled(true);
    over = changePasswordForm->isVisible() ? changePasswordForm.data() : over;
    break;
  case TResultNotice::CloseRecovery:
    getBackPasswordForm->close();
    break;
  case TResultNotice::EnableRecovery:
    getBackPasswordForm->btnOK->setEnabled(true);
    over = getBackPasswordForm->isVisible() ? getBackPasswordForm.data() : over;
    break;
  }
  ShowAccountMessage(over, QString::fromUtf8(kResultCaption), notice->text,
                     notice->errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon);
}

void TuClientApp::SendChangePassword(const TChangePasswordRequest &request) {
  Log(QStringLiteral("password change requested for %1").arg(request.account));
  loginSocket.FrameMessage(ChangePasswordPayload(request, MessageCoder()));
}

void TuClientApp::SendGetBackPassword(const TGetBackPasswordRequest &request) {
  Log(QStringLiteral("password recovery requested for %1").arg(request.account));
  loginSocket.FrameMessage(GetBackPasswordPayload(request, MessageCoder()));
}

namespace {
TRegistrationTarget RegistrationTargetOfThisLauncher() {
  return {RegistrationUrl(g_ExeInfo.sConfigAddress.text()), g_ExeInfo.nGMNum,
          QByteArray(keys::registrationSigningKey)};
}
} // namespace

void TuClientApp::createAccountDialogs() {
  if (newAccountForm)
    return;
  newAccountForm = new TFrmNewAccount(RegistrationTargetOfThisLauncher(), launcherWindow);
  changePasswordForm = new TFRMChangePWD(
      [this](const TChangePasswordRequest &request) { SendChangePassword(request); },
      launcherWindow);
  getBackPasswordForm = new TfrmGetBackPwd(
      [this](const TGetBackPasswordRequest &request) { SendGetBackPassword(request); },
      launcherWindow);
  changePasswordForm->setWindowModality(Qt::ApplicationModal);
  getBackPasswordForm->setWindowModality(Qt::ApplicationModal);
}

void TuClientApp::StartGame() {
  vexa::StartGame(*fileDownManager, *serverInfo, *launchHost_);
}

void TuClientApp::CloseLauncher() {
  vexa::CloseLauncher(*fileDownManager, g_sTitle, *launchHost_);
}

void TuClientApp::ShowNewAccount() {
  createAccountDialogs();
  newAccountForm->setTarget(RegistrationTargetOfThisLauncher());
  if (launcherWindow)
    CentreOver(*launcherWindow, *newAccountForm);
  newAccountForm->Layout(serverInfo->IDShowName, serverInfo->IDShowQS);
  newAccountForm->show();
  newAccountForm->raise();
}
void TuClientApp::ShowChangePassword() {
  createAccountDialogs();
  if (launcherWindow)
    CentreOver(*launcherWindow, *changePasswordForm);
  changePasswordForm->show();
}
void TuClientApp::ShowGetBackPassword() {
  createAccountDialogs();
  if (launcherWindow)
    CentreOver(*launcherWindow, *getBackPasswordForm);
  getBackPasswordForm->show();
}

void TuClientApp::OpenURL(const QString &url) {
  Log(QStringLiteral("OpenURL %1").arg(url));
  if (webBrowser)
    webBrowser->navigate(url);
}

void TuClientApp::ShowSettings() {
  if (!settingsDialog)
    return;
  if (launcherWindow)
    CentreOver(*launcherWindow, *settingsDialog);
  settingsDialog->PrepareSettings();
  if (settingsDialog->exec() == QDialog::Accepted)
    SaveSettings();
}

// The next start reads the game directory from here.
void TuClientApp::RecordGameDirectory(const QString &directory) {
  if (!WriteRegValue(QString::fromLatin1(kGamePathKey), GamePathValueName(), directory))
    Print(StatusFailure, QStringLiteral("游戏目录未能记录: %1").arg(directory));
}

void TuClientApp::ShowGameDirectory() {
  if (!gameDirectoryDialog)
    return;
  gameDirectoryDialog->setBaseDirectory(uHomePath);
  if (settingsDialog && settingsDialog->isVisible())
    gameDirectoryDialog->move(
        CentredOver(settingsDialog->frameGeometry(), gameDirectoryDialog->frameGeometry().size()));
  gameDirectoryDialog->exec();
}
// The repair button fetches the whole game module again.
void TuClientApp::ShowRepair() {
  ShowUpdateWindow(true, serverInfo->Modinfo, launcherWindow);
}

void TuClientApp::DropDownResolution() {
  if (resolutionBox)
    resolutionBox->toggleDropDown();
}

} // namespace vexa
