#pragma once
// The background window: the application's main window (taskbar entry, title), right behind the
// launcher window. On a compositing desktop it is a translucent window that draws the skin's
// marked images with their alpha; without compositing it takes the launcher window's shape and
// hides behind it, and the launcher window draws the images itself. Its timer watches the
// running game clients and brings the launcher back when one ends.
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace vexa {

class ILauncherWindow;
class TuImage;

class TSplashForm_Login_Vexa : public QWidget {
  Q_OBJECT
public:
  enum class Background {
    Detect,     // layered when a compositing manager runs
    Layered,    // translucent window with per-pixel alpha
    ColourKeyed // the launcher window draws the images; this window hides behind it
  };
  explicit TSplashForm_Login_Vexa(Background mode = Background::Detect);
  ~TSplashForm_Login_Vexa() override;

  bool isLayered() const { return layered_; }
  // The launcher window in front of this one; nullptr before it exists and after it is gone.
  ILauncherWindow *mainWindow() const;
  // Called by the launcher window when it is created with this window behind it. The window
  // must be a QObject: this window stops talking to it once it is destroyed.
  void setMainWindow(ILauncherWindow *window);
  // How many game clients may run before the launcher stays hidden (default 3).
  void setMaxClientQuery(std::function<int()> maxClient) { maxClient_ = std::move(maxClient); }
  // Windows brought to the front after the launcher window, in this order (the password
  // change window, the new-account window, the settings dialog).
  void setFrontWindows(const QList<QWidget *> &windows);

  // Creation: caption = the launcher title; BringWindowsToFront runs whenever the application
  // becomes active. Runs from the constructor.
  void FormCreate();
  // Shows the launcher window.
  void FormShow();
  // Drops ended game clients from g_GameProcesses (last to first); with fewer than MaxClient
  // left, shows the windows again.
  void TimerTimer();
  // Puts the launcher window on this window's position and in front of it (once it is ready).
  void SyncMainWindow();
  // Draws the launcher window's marked images (Tag 9999) and shapes the window after them.
  void DrawBackground();
  void BringWindowsToFront();
  // Another start of this launcher asked for it: both windows come back from minimised or
  // hidden, come to the front, and the launcher window (or the dialog open over it) gets the
  // focus.
  void Reactivate();

  // The one-second timer of TimerTimer.
  QTimer Timer;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void changeEvent(QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  struct DrawnImage {
    QPointer<TuImage> image;
    QPoint at;
  };
  void followMainWindow();
  ILauncherWindow *readyMainWindow() const;
  // Activates the topmost open dialog, else the launcher window.
  void focusFrontWindow();

  bool layered_;
  bool destroying_ = false;
  ILauncherWindow *mainWindow_ = nullptr;
  QPointer<QObject> mainWindowAlive_;
  std::function<int()> maxClient_;
  QList<QPointer<QWidget>> frontWindows_;
  std::vector<DrawnImage> drawn_;
  std::vector<QMetaObject::Connection> frameConnections_;
};

// True while the process `pid` runs; an ended process, a zombie included, is not running. Never
// reaps: a child of ours is only looked at, so the code that started the game client keeps its
// exit status and owns reaping it.
bool GameProcessRunning(long long pid);

} // namespace vexa
