/*
 * Provides the shared window helpers: an event filter that lets a mouse press on a control move
 * its top-level window, a check for whether windows can be translucent, and a call that minimises
 * the application. The drag filter first asks the window manager to run the move itself. Only when
 * that is refused does it track the mouse, keeping the dragged window and the grab offset from
 * press to release. Compositing detection goes by the Qt platform name; on X11 builds it also asks
 * the X server whether anyone owns the compositing-manager selection for the display's screen.
 */
#include "ui/windows/WindowSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#ifdef LAUNCHER_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <memory>
#endif

namespace vexa {

bool WindowDragFilter::eventFilter(QObject *watched, QEvent *event) {
  auto *control = qobject_cast<QWidget *>(watched);
  if (!control)
    return false;
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    QWidget *window = control->window();
    QWindow *handle = window->windowHandle();
    // When the window manager accepts the move, the press is consumed and dragged_ stays null, so
    // later move events are left alone.
    if (handle && handle->startSystemMove())
      return true;
    dragged_ = window;
    // This offset keeps the grabbed point under the pointer: a press at global (500,300) on a
    // window at (400,250) gives (100,50), and a move to (520,310) then places the window at
    // (420,260).
    grabOffset_ = static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - window->pos();
    return true;
  }
  case QEvent::MouseMove:
    // A move with no button held, as after a release outside the control, does not move the
    // window.
    if (dragged_ && static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton) {
      dragged_->move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - grabOffset_);
      return true;
    }
    return false;
  case QEvent::MouseButtonRelease:
    // The drag ends only when no button is still down, so releasing one of two pressed buttons
    // keeps it going.
    if (dragged_ && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
      dragged_ = nullptr;
    return false;
  default:
    return false;
  }
}

void EnableWindowDrag(QWidget &control) {
  // The filter is parented to the control, so it is deleted together with it.
  control.installEventFilter(new WindowDragFilter(&control));
}

namespace {
#ifdef LAUNCHER_HAVE_XCB
bool X11CompositingManagerRunning() {
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
  if (!connection)
    return false;
  // The screen number is the part of the display name after the last dot (":0.1").
  int screen = 0;
  const QByteArray display = qgetenv("DISPLAY");
  const qsizetype colon = display.lastIndexOf(':');
  const qsizetype dot = display.lastIndexOf('.');
  // For ":0.1" the colon is at 0 and the dot at 2, so the screen is 1; for "a.b:0" the dot comes
  // before the colon and the screen stays 0.
  if (dot > colon && colon >= 0)
    screen = display.mid(dot + 1).toInt();
  const QByteArray atomName = "_NET_WM_CM_S" + QByteArray::number(screen);
  const auto atomCookie = xcb_intern_atom(connection, 0, atomName.size(), atomName.constData());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
      xcb_intern_atom_reply(connection, atomCookie, nullptr), &free);
  if (!atom)
    return false;
  const auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
      xcb_get_selection_owner_reply(connection, ownerCookie, nullptr), &free);
  // An owned selection means a compositing manager is running on that screen.
  return owner && owner->owner != XCB_NONE;
}
#endif
} // namespace

bool CompositingAvailable() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform.startsWith(QLatin1String("wayland")))
    return true;
#ifdef LAUNCHER_HAVE_XCB
  if (platform == QLatin1String("xcb"))
    return X11CompositingManagerRunning();
#endif
  // Any other platform, or X11 in a build without xcb, counts as having no compositing.
  return false;
}

void MinimizeApplication() {
  for (QWidget *window : QApplication::topLevelWidgets())
    if (window->isVisible())
      window->showMinimized();
}

} // namespace vexa
