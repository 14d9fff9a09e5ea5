#pragma once
// What the background window needs from the launcher window in front of it. The launcher
// window implements it; the background window knows nothing else about it.
#include <QPoint>
#include <QRegion>

#include <vector>

namespace vexa {

class TuImage;

class ILauncherWindow {
public:
  // True once the skin has been loaded and the window shown; before that it is left alone.
  virtual bool isReady() const = 0;
  // The skin images the launcher window leaves to the background window (hidden there).
  virtual std::vector<TuImage *> backgroundImages() const = 0;
  // The launcher window's shape, for hiding the background window exactly behind it.
  virtual QRegion launcherShape() const = 0;

  // Shows the window, restoring it when it is minimised.
  virtual void showLauncher() = 0;
  virtual void hideLauncher() = 0;
  // Minimises the window when it is shown.
  virtual void minimiseLauncher() = 0;
  virtual void moveLauncher(QPoint topLeft) = 0;
  // Puts the window above the background window (when it is visible).
  virtual void raiseLauncher() = 0;
  // Gives the window the keyboard focus.
  virtual void activateLauncher() = 0;

protected:
  ~ILauncherWindow() = default;
};

} // namespace vexa
