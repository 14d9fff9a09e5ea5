#include "app/ClientApp.h"

#include "core/ExeInfo.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "core/Trace.h"
#include "directory/Retrieval.h"
#include "directory/ServerInfo.h"
#include "platform/Platform.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/WebBrowser.h"
#include "ui/dialogs/FrmSelPath.h"
#include "ui/dialogs/FrmSetting.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/ServerTree.h"
#include "ui/windows/SplashForm.h"

#include <QApplication>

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

} // namespace

TuClientApp::TuClientApp() {
  LoadSettings();
  LoadExeInfo(g_ExeInfo);
  g_nSrvID = 0;
  busy = true;
  frameSequence = 0;
  startupTimer.setInterval(1000);
  connect(&startupTimer, &QTimer::timeout, this, &TuClientApp::RunStartupSequence);
  serverInfo = std::make_unique<TServerInfo>();
  directoryHost_ = std::make_unique<DirectoryHost>(*this);
  retrieval_ = std::make_unique<TDirectoryRetrieval>(*serverInfo, *directoryHost_);
}

TuClientApp::~TuClientApp() {
  retrieval_.reset(); // ends a running server-list download first
  // The windows may outlive this object: take back the hooks that point at it.
  if (launcherWindow) {
    launcherWindow->setBusyQuery({});
    launcherWindow->setTreeDrawHandler({});
    launcherWindow->setTreeMouseDownHandler({});
    launcherWindow->setResolutionChangeHandler({});
  }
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
  if (background)
    background->setMaxClientQuery([this] { return MaxClient(); });
  CreateDialogs(window);
  startupTimer.start();
}

void TuClientApp::CreateDialogs(TMainForm *window) {
  settingsDialog = new TFrmSetting(window);
  settingsDialog->FormCreate(platform::platform().displayModes);
  gameDirectoryDialog = new TFrmSelPath(window);
  connect(settingsDialog, &TFrmSetting::homePathClicked, this, &TuClientApp::ShowGameDirectory);
  // When the application becomes active these come back above the launcher window, the
  // game-directory dialog over the settings dialog it is opened from.
  if (backgroundWindow)
    backgroundWindow->setFrontWindows({settingsDialog, gameDirectoryDialog});
}

// Runs once, from the start-up timer's first tick.
void TuClientApp::RunStartupSequence() {
  startupTimer.stop();
  if (launcherWindow)
    vexa::LoadResolutionList(*launcherWindow);
  if (!retrieval_->LoadDirectory()) {
    busy = false; // no directory: nothing after it can run
    return;
  }
  // The update, shortcut and monitor steps run here once they exist.
  busy = false;
}

// Records the clicked server as the selected one; the login probe joins it with the
// login-server link.
void TuClientApp::TreeMouseDown(TuTreeView &tree, const QPoint &position) {
  QTreeWidgetItem *node = tree.itemAt(position);
  if (!node)
    return;
  if (busy) {
    // The tree keeps its selection while start-up runs; choosing a server the tree does not
    // show as selected would probe one server and highlight another.
    Log(QStringLiteral("TreeMouseDown ignored while starting up"));
    return;
  }
  if (launcherWindow)
    launcherWindow->setAccountButtons(false);
  TServerItem *server = ServerOfNode(node, *serverInfo);
  if (!server || server->Host.isEmpty() || server->Port <= 0) {
    Print(StatusAction, QStringLiteral("请选择服务器..."));
    return;
  }
  if (!SelectServer(*server))
    return;
  g_nDefaultServer = FlatPositionOf(tree.currentItem());
  Log(QStringLiteral("TreeMouseDown SrvID=%1  Index=%2").arg(g_nSrvID).arg(g_nDefaultServer));
}

// The selection changes as a whole or not at all: the server number is checked before any
// selected-server variable is touched.
bool TuClientApp::SelectServer(TServerItem &server) {
  const std::optional<int> id = ServerNumber(server.Srvid);
  if (!id) {
    Print(StatusFailure, QStringLiteral("服务器编号无效: %1").arg(server.Srvid));
    return false;
  }
  const QString address = IsIPAddress(server.Host) ? server.Host : ResolveHost(server.Host);
  server.SetAvailable(true);
  g_sSelServerName = server.DisplayName;
  g_sSelServerKey = server.Key;
  g_sSelServerAddr = address;
  g_nSelServerPort = server.Port;
  g_nSrvID = *id;
  return true;
}

void TuClientApp::commandNotAvailable(const char *command) {
  Log(QStringLiteral("command %1 is not available in this build").arg(command));
  Print(StatusAction, QStringLiteral("该功能暂未开放"));
}

void TuClientApp::StartGame() {
  commandNotAvailable("StartGame");
}

void TuClientApp::CloseLauncher() {
  if (backgroundWindow)
    backgroundWindow->close();
  else
    QCoreApplication::quit();
}

void TuClientApp::ShowNewAccount() {
  commandNotAvailable("ShowNewAccount");
}
void TuClientApp::ShowChangePassword() {
  commandNotAvailable("ShowChangePassword");
}
void TuClientApp::ShowGetBackPassword() {
  commandNotAvailable("ShowGetBackPassword");
}

void TuClientApp::OpenURL(const QString &url) {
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

void TuClientApp::ShowGameDirectory() {
  if (!gameDirectoryDialog)
    return;
  gameDirectoryDialog->setBaseDirectory(uHomePath);
  if (settingsDialog && settingsDialog->isVisible())
    gameDirectoryDialog->move(
        CentredOver(settingsDialog->frameGeometry(), gameDirectoryDialog->frameGeometry().size()));
  gameDirectoryDialog->exec();
}
void TuClientApp::ShowRepair() {
  commandNotAvailable("ShowRepair");
}

void TuClientApp::DropDownResolution() {
  if (resolutionBox)
    resolutionBox->toggleDropDown();
}

} // namespace vexa
