#pragma once
// Window helpers shared by the launcher and background windows: dragging, compositing
// detection, minimising the application.
#include <QObject>
#include <QPoint>

class QWidget;

namespace vexa {

// Mouse down on the watched control (any button) moves the window it belongs to: through the
// window manager where the platform offers that, else by following the mouse.
class WindowDragFilter : public QObject {
  Q_OBJECT
public:
  explicit WindowDragFilter(QObject *parent = nullptr) : QObject(parent) {}
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QWidget *dragged_ = nullptr;
  QPoint grabOffset_;
};

// Makes mouse down on `control` drag its window.
void EnableWindowDrag(QWidget &control);

// True when top-level windows can be translucent with per-pixel alpha: a compositing manager
// owns the screen's _NET_WM_CM_Sn selection on X11, always on Wayland and offscreen.
bool CompositingAvailable();

// Minimises every visible top-level window of the application.
void MinimizeApplication();

} // namespace vexa
