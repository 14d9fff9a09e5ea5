/*
 * Lists display modes for the Linux backend, either through XRandR on the X server the program
 * draws on or from the current size of Qt's primary screen. ModesOf picks the primary output, or
 * else the first connected one. It turns each of that output's mode ids into a width, a height,
 * the screen's default depth and a computed refresh rate. When RandR yields nothing, it falls back
 * to the X screen's size. XRandrModes opens and closes its own connection, while modes() borrows
 * Qt's, which is not closed here.
 */
#include "platform/linux/DisplayModes.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <memory>

namespace vexa::platform::linux_backend {
namespace {

struct DisplayCloser {
  void operator()(::Display *display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
  void operator()(XRRScreenResources *resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree {
  void operator()(XRROutputInfo *output) const { XRRFreeOutputInfo(output); }
};
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputFree>;

// 24-bit true colour counts as 32, as the launcher's colour check sees it.
int BitsPerPixel(int depth) {
  return depth == 24 ? 32 : depth;
}

int RefreshRate(const XRRModeInfo &mode) {
  // Refresh rate is the dot clock divided by the pixels per frame, with lines doubled for double
  // scan and halved for interlace. For example, 148500000 / (2200 × 1125) = 60.
  double lines = mode.vTotal;
  if (mode.modeFlags & RR_DoubleScan)
    lines *= 2;
  if (mode.modeFlags & RR_Interlace)
    lines /= 2;
  if (mode.hTotal == 0 || lines == 0)
    return 0;
  return static_cast<int>(std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * lines)));
}

OutputInfo ConnectedOutput(::Display *display, XRRScreenResources *resources, RROutput output) {
  OutputInfo info(XRRGetOutputInfo(display, resources, output));
  // Disconnected outputs and outputs without modes are dropped, and returning nullptr frees the
  // info through the deleter.
  if (!info || info->connection != RR_Connected || info->nmode == 0)
    return nullptr;
  return info;
}

// The primary output, else the first connected one that has modes.
OutputInfo DisplayOutput(::Display *display, Window root, XRRScreenResources *resources) {
  // XRRGetOutputPrimary returns 0 when no primary output is set, which skips straight to the scan.
  if (const RROutput primary = XRRGetOutputPrimary(display, root))
    if (OutputInfo info = ConnectedOutput(display, resources, primary))
      return info;
  for (int i = 0; i < resources->noutput; ++i)
    if (OutputInfo info = ConnectedOutput(display, resources, resources->outputs[i]))
      return info;
  return nullptr;
}

std::vector<DisplayMode> OutputModes(::Display *display, int bitsPerPixel) {
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase))
    return {};
  const Window root = DefaultRootWindow(display);
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
      XRRGetScreenResourcesCurrent(display, root));
  if (!resources)
    return {};
  const OutputInfo output = DisplayOutput(display, root, resources.get());
  if (!output)
    return {};
  std::vector<DisplayMode> modes;
  // The output lists mode ids; each one is looked up in the screen's mode table, keeping the
  // output's order. Every entry gets the same depth.
  for (int i = 0; i < output->nmode; ++i)
    for (int m = 0; m < resources->nmode; ++m)
      if (resources->modes[m].id == output->modes[i]) {
        const XRRModeInfo &info = resources->modes[m];
        modes.push_back({static_cast<int>(info.width), static_cast<int>(info.height), bitsPerPixel,
                         RefreshRate(info)});
      }
  return modes;
}

std::vector<DisplayMode> CurrentScreenSize() {
  // Without a QGuiApplication there is no screen to ask, so the list is empty.
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  const QScreen *screen = app ? QGuiApplication::primaryScreen() : nullptr;
  if (!screen)
    return {};
  // Logical size times the device pixel ratio gives device pixels, so 1280×720 at a ratio of 1.5
  // gives 1920×1080.
  const QSize size = screen->size() * screen->devicePixelRatio();
  return {{size.width(), size.height(), BitsPerPixel(screen->depth()),
           static_cast<int>(std::lround(screen->refreshRate()))}};
}

// The output's modes, or the screen's own size when RandR lists none.
std::vector<DisplayMode> ModesOf(::Display *display) {
  const int screen = DefaultScreen(display);
  const int bitsPerPixel = BitsPerPixel(DefaultDepth(display, screen));
  std::vector<DisplayMode> modes = OutputModes(display, bitsPerPixel);
  if (modes.empty())
    modes.push_back(
        {DisplayWidth(display, screen), DisplayHeight(display, screen), bitsPerPixel, 0});
  return modes;
}

} // namespace

std::optional<std::vector<DisplayMode>> XRandrModes(const std::string &displayName) {
  std::unique_ptr<::Display, DisplayCloser> display(
      XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
  // nullopt, unlike an empty list, means no X connection could be made.
  if (!display)
    return std::nullopt;
  return ModesOf(display.get());
}

// Only a program that draws on X11 asks the X server, the one it draws on; under Wayland or
// offscreen an X display named in the environment need not be the one the player sees.
std::vector<DisplayMode> DisplayModes::modes() {
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    if (auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>())
      if (::Display *display = x11->display())
        return ModesOf(display);
  return CurrentScreenSize();
}

} // namespace vexa::platform::linux_backend
