#pragma once
// The launcher window: a borderless, colour-keyed form built from the skin, wired to the
// application object, moving together with the background window behind it.
#include "login/LoginConnection.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/TuForm.h"
#include "ui/windows/LauncherWindow.h"
#include "update/ProgressHost.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

namespace vexa {

class TSplashForm_Login_Vexa;
class TuImage;
class TuResolutionCombobox;
class TuServerCombobox;
class TuWebBrowser;

// Tag of a TuImage that the background window draws instead of the launcher window.
inline constexpr std::int64_t kBackgroundImageTag = 9999;

class TMainForm : public TuForm,
                  public ILauncherWindow,
                  public ILoginHost,
                  public update::IUpdateProgressHost {
  Q_OBJECT
public:
  // Creates the window with its design-time properties (867 x 461, borderless, caption
  // "MainForm", clBtnFace surface keyed transparent, Tahoma -11). With a background window the
  // launcher window becomes its child window: it stays in front of it and has no taskbar entry.
  explicit TMainForm(TSplashForm_Login_Vexa *background = nullptr);
  ~TMainForm() override;
  QString className() const override { return QStringLiteral("TMainForm"); }

  // Creation: sets uHomePath, builds the window from the executable's own skin (or the given
  // stored skin) and routes the status line (Print) to this window.
  void FormCreate();
  void FormCreate(const QByteArray &storedSkin);
  // Loads the skin (errors are logged and swallowed), wires the controls, lines up the
  // background window, and shows the window; ready afterwards.
  void BuildWindow(const QByteArray &storedSkin);
  // The stored skin of the running executable; empty when it cannot be read.
  static QByteArray ReadSkinStream();

  bool isReady() const override { return ready_; }
  TSplashForm_Login_Vexa *background() const;

  // The status line: every TuInfLable shows `text`; kind 0 lime, 1 red, 2 yellow, any other
  // kind keeps the label's colour.
  void showStatus(int kind, const QString &text);

  // Progress of file updates.
  void itemStarted() override;
  void progress(std::int64_t maximum, std::int64_t position) override;
  void downloadBegan(std::int64_t total) override;
  void downloadEnded() override;
  void itemFinished() override;
  void statusText(const QString &text) override;
  // Every TuAllProgressBar counts `items` steps from 0; the update run that knows how many
  // items it will fetch calls this before the first one.
  void setOverallTotal(std::int64_t items) override;

  // Enables or disables the start and account buttons (exact classes TuStartBtton,
  // TuGetBackPassButton, TuRegisterButton, TuChangePassButton).
  void SetAccountButtons(bool enabled) override;

  // What the wiring found (the last of each exact class in component order); nullptr when the
  // skin has none.
  TuTreeView *serverTree() const;
  TuWebBrowser *webBrowser() const;
  TuResolutionCombobox *resolutionBox() const;
  QString homePageUrl() const { return homePage_; }
  QString payPageUrl() const { return payPage_; }
  QString contactPageUrl() const { return contactPage_; }

  // Hooks for the application object. They may be set before or after the window is built.
  // While the query answers true, the server trees refuse selection changes.
  void setBusyQuery(std::function<bool()> busy) { busy_ = std::move(busy); }
  void setTreeMouseDownHandler(TuTreeView::MouseDownHandler handler);
  void setTreeDrawHandler(TuTreeView::NodeColourHandler handler);
  void setResolutionChangeHandler(std::function<void(TuResolutionCombobox &)> handler) {
    resolutionChange_ = std::move(handler);
  }
  void setServerComboChangeHandler(std::function<void(TuServerCombobox &)> handler) {
    serverComboChange_ = std::move(handler);
  }

  // Images handed to the background window (hidden here).
  std::vector<TuImage *> backgroundImages() const override;
  QRegion launcherShape() const override { return mask(); }
  void showLauncher() override;
  void hideLauncher() override { hide(); }
  void minimiseLauncher() override;
  void moveLauncher(QPoint topLeft) override;
  void raiseLauncher() override;
  void activateLauncher() override;

Q_SIGNALS:
  // The window moved by the player or the program.
  void moved(const QPoint &position);

protected:
  // Closing the launcher window (a window manager's close) ends the program like closing
  // the background window, rather than leaving an invisible launcher holding its title.
  void closeEvent(QCloseEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void shapeUpdated() override;

private:
  void wireComponents();
  void centreOnDesktop();

  QPointer<TSplashForm_Login_Vexa> background_;
  bool ready_ = false;
  QPointer<TuTreeView> serverTree_;
  QPointer<TuWebBrowser> webBrowser_;
  QPointer<TuResolutionCombobox> resolutionBox_;
  QString homePage_, payPage_, contactPage_;
  std::function<bool()> busy_;
  TuTreeView::MouseDownHandler treeMouseDown_;
  TuTreeView::NodeColourHandler treeDraw_;
  std::function<void(TuResolutionCombobox &)> resolutionChange_;
  std::function<void(TuServerCombobox &)> serverComboChange_;
};

} // namespace vexa
