/*
 * The background window behind the launcher window: it carries the program's title, follows and
 * restacks the launcher window, draws the skin images handed to it, and watches the game
 * processes. When layered, it draws those images and masks itself to them; otherwise it masks
 * itself to the launcher's shape and paints a plain fill. Its show, hide, move, minimise and
 * activation events reach the launcher window through ILauncherWindow, mostly via readyMainWindow,
 * which gives null until the launcher is ready. A one-second timer drops game processes that have
 * ended and brings the windows back while fewer than the client limit remain.
 */
#include "ui/windows/SplashForm.h"

#include "core/Globals.h"
#include "ui/controls/SkinImage.h"
#include "ui/skin/PictureShape.h"
#include "ui/windows/LauncherWindow.h"
#include "ui/windows/WindowSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <sys/wait.h>

namespace vexa {

bool GameProcessRunning(long long pid) {
  // A pid that is not positive or does not fit pid_t counts as not running, so the cast below
  // never truncates.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
    return false;
  const auto id = static_cast<pid_t>(pid);
  // A child of ours: look without reaping it, so whoever started it still gets its status.
  siginfo_t info{};
  // waitid succeeds only for our own child. With WNOHANG, si_pid stays 0 while the child runs and
  // equals id once it has ended, so the result is true only while it runs.
  if (::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
    return info.si_pid != id;
  // ESRCH means there is no such process. Any other failure, such as EPERM, still means the
  // process exists.
  if (::kill(id, 0) != 0 && errno == ESRCH)
    return false;
  // Someone else's child that has ended but not been reaped yet.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.open(QIODevice::ReadOnly)) {
    const QByteArray line = stat.readAll();
    // The state field follows the last ')', because the command name in parentheses may itself
    // contain ')' or spaces. For example, "123 (a) b) Z ..." gives state 'Z'.
    const qsizetype close = line.lastIndexOf(')');
    if (close >= 0 && close + 2 < line.size()) {
      const char state = line.at(close + 2);
      // 'Z' is a zombie and 'X' a dead process; both count as ended.
      return state != 'Z' && state != 'X';
    }
  }
  // When /proc cannot be read, the process is taken as still running.
  return true;
}

TSplashForm_Login_Vexa::TSplashForm_Login_Vexa(Background mode)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      layered_(mode == Background::Layered ||
               (mode == Background::Detect && CompositingAvailable())),
      maxClient_([] { return 3; }) {
  setObjectName(QStringLiteral("SplashForm_Login_Vexa"));
  // Clicking this window never takes the focus from the launcher window or a dialog.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground, layered_);
  QFont designFont(QStringLiteral("Tahoma"));
  designFont.setPixelSize(11);
  setFont(designFont);
  resize(714, 344);
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  EnableWindowDrag(*this);
  Timer.setInterval(1000);
  connect(&Timer, &QTimer::timeout, this, &TSplashForm_Login_Vexa::TimerTimer);
  // The timer runs before any launcher window is set; TimerTimer reaches the launcher only through
  // FormShow, which checks readiness.
  Timer.start();
  FormCreate();
}

TSplashForm_Login_Vexa::~TSplashForm_Login_Vexa() {
  // With destroying_ set, readyMainWindow returns null for anything that runs during teardown.
  destroying_ = true;
  Timer.stop();
}

ILauncherWindow *TSplashForm_Login_Vexa::mainWindow() const {
  return mainWindowAlive_ ? mainWindow_ : nullptr;
}

void TSplashForm_Login_Vexa::setMainWindow(ILauncherWindow *window) {
  mainWindow_ = window;
  // The window is also kept through its QObject side. A window that is not a QObject leaves
  // mainWindowAlive_ null, so mainWindow() returns nullptr for it.
  mainWindowAlive_ = dynamic_cast<QObject *>(window);
}

ILauncherWindow *TSplashForm_Login_Vexa::readyMainWindow() const {
  ILauncherWindow *window = mainWindow();
  return window && !destroying_ && window->isReady() ? window : nullptr;
}

void TSplashForm_Login_Vexa::setFrontWindows(const QList<QWidget *> &windows) {
  frontWindows_.clear();
  // Each window is held as a QPointer, so a destroyed one reads as null and the raise and focus
  // loops skip it.
  for (QWidget *w : windows)
    frontWindows_ << QPointer<QWidget>(w);
}

void TSplashForm_Login_Vexa::FormCreate() {
  setWindowTitle(g_sTitle);
  // Each time the application becomes active, the windows are restacked.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
              BringWindowsToFront();
          });
}

void TSplashForm_Login_Vexa::FormShow() {
  if (ILauncherWindow *window = readyMainWindow())
    window->showLauncher();
}

void TSplashForm_Login_Vexa::TimerTimer() {
  // The list is walked backwards, so removeAt does not shift the entries still to be visited.
  for (qsizetype i = g_GameProcesses.size() - 1; i >= 0; --i) {
    bool isNumber = false;
    const long long pid = g_GameProcesses.at(i).trimmed().toLongLong(&isNumber);
    // A non-numeric entry is checked as pid 0, which counts as ended, so it is removed.
    if (GameProcessRunning(isNumber ? pid : 0))
      continue;
    g_GameProcesses.removeAt(i);
    // Checked after each removal. With a limit of 3 and three entries, one of which has ended, 2 <
    // 3 brings the windows back.
    if (g_GameProcesses.size() < (maxClient_ ? maxClient_() : 3)) {
      // A hidden or minimised window is restored, and its showEvent or changeEvent then shows the
      // launcher; otherwise only the launcher is shown.
      if (isHidden() || isMinimized())
        showNormal();
      else
        FormShow();
    }
  }
}

void TSplashForm_Login_Vexa::SyncMainWindow() {
  ILauncherWindow *window = readyMainWindow();
  if (!window)
    return;
  // Moved first, then raised, so the launcher lands on top at this window's position.
  window->moveLauncher(pos());
  window->raiseLauncher();
}

void TSplashForm_Login_Vexa::followMainWindow() {
  if (ILauncherWindow *window = readyMainWindow())
    window->moveLauncher(pos());
}

void TSplashForm_Login_Vexa::DrawBackground() {
  // Connections and drawn images are rebuilt from scratch on each call, so no picture is watched
  // twice.
  for (const QMetaObject::Connection &c : frameConnections_)
    disconnect(c);
  frameConnections_.clear();
  drawn_.clear();
  ILauncherWindow *window = mainWindow();
  if (!layered_) {
    // Hidden exactly behind the launcher window, which draws everything itself.
    if (window && !window->launcherShape().isEmpty())
      setMask(window->launcherShape());
    else
      clearMask();
    update();
    return;
  }
  std::vector<QRegion> parts;
  if (g_boTrueColor && window) {
    for (TuImage *image : window->backgroundImages()) {
      // Positions are in the launcher window's coordinates. The two windows share the same
      // geometry, so these positions also hold here.
      const QPoint at = image->mapTo(image->window(), QPoint());
      const SkinPicture &picture = image->picture();
      drawn_.push_back({image, at});
      const QRect area(at, picture.size());
      // An animated picture claims its whole rectangle and repaints only that area on each change;
      // a still picture claims only its opaqueRegion(1).
      if (picture.isAnimated()) {
        parts.push_back(QRegion(area) & rect());
        frameConnections_.push_back(connect(&image->picture(), &SkinPicture::changed, this,
                                            [this, area] { update(area); }));
      } else {
        parts.push_back(picture.opaqueRegion(1).translated(at) & rect());
      }
    }
  }
  QRegion shape = BoundedUnion(parts);
  // An empty mask would mean no mask: one transparent pixel keeps the window click-through.
  if (shape.isEmpty())
    shape = QRect(0, 0, 1, 1);
  setMask(shape);
  update();
}

void TSplashForm_Login_Vexa::BringWindowsToFront() {
  SyncMainWindow();
  // Raised again even when the launcher is not ready, which SyncMainWindow leaves alone.
  if (ILauncherWindow *window = mainWindow())
    window->raiseLauncher();
  // The front windows go above the launcher, in list order.
  for (const QPointer<QWidget> &w : frontWindows_)
    if (w && w->isVisible())
      w->raise();
  // A modal window (the update window, a message box) belongs above the windows it blocks, and
  // an open drop-down list or menu above the windows it was opened from.
  if (QWidget *modal = QApplication::activeModalWidget())
    modal->raise();
  if (QWidget *popup = QApplication::activePopupWidget())
    popup->raise();
}

void TSplashForm_Login_Vexa::Reactivate() {
  if (isHidden() || isMinimized())
    showNormal(); // restores the launcher window with it
  FormShow();
  raise();
  BringWindowsToFront();
  focusFrontWindow();
}

void TSplashForm_Login_Vexa::focusFrontWindow() {
  // The last visible window in the list gets the focus; when there is none, the ready launcher
  // gets it.
  for (qsizetype i = frontWindows_.size() - 1; i >= 0; --i)
    if (QWidget *dialog = frontWindows_.at(i); dialog && dialog->isVisible()) {
      dialog->activateWindow();
      return;
    }
  if (ILauncherWindow *window = readyMainWindow())
    window->activateLauncher();
}

void TSplashForm_Login_Vexa::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // Not layered: a plain window-colour fill, which the mask limits to the launcher's shape.
  if (!layered_) {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  // Images whose widget is gone, or whose picture is null, are skipped.
  for (const DrawnImage &drawn : drawn_)
    if (drawn.image && !drawn.image->picture().isNull())
      painter.drawImage(drawn.at, drawn.image->picture().image());
}

void TSplashForm_Login_Vexa::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The launcher is shown first, so SyncMainWindow can then move and raise it.
  FormShow();
  SyncMainWindow();
}

void TSplashForm_Login_Vexa::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  SyncMainWindow();
}

void TSplashForm_Login_Vexa::moveEvent(QMoveEvent *event) {
  QWidget::moveEvent(event);
  followMainWindow();
}

void TSplashForm_Login_Vexa::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // Only handled when this window has just become the active one.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // Window systems that activate it anyway (showing, clicking) lose nothing: the focus goes
    // on to the window the player works in.
    focusFrontWindow();
    return;
  }
  ILauncherWindow *window = mainWindow();
  if (event->type() != QEvent::WindowStateChange || !window)
    return;
  const auto *change = static_cast<QWindowStateChangeEvent *>(event);
  // Minimising this window minimises the launcher too; restoring from minimised shows and realigns
  // it.
  if (isMinimized()) {
    window->minimiseLauncher();
  } else if (change->oldState() & Qt::WindowMinimized) {
    FormShow();
    SyncMainWindow();
  }
}

void TSplashForm_Login_Vexa::closeEvent(QCloseEvent *event) {
  // The main window: closing it ends the program, whatever else is open.
  event->accept();
  if (ILauncherWindow *window = mainWindow())
    window->hideLauncher();
  QCoreApplication::quit();
}

} // namespace vexa
