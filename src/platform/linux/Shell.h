#pragma once
#include "platform/Platform.h"

#include <string>

namespace vexa::platform::linux_backend {

// The text of a freedesktop launcher (.desktop file) that starts target in its own folder.
std::string DesktopEntryText(const std::filesystem::path &target, const std::string &title);

// Desktop links are freedesktop .desktop files in the XDG desktop folder (XDG_DESKTOP_DIR of
// user-dirs.dirs, else ~/Desktop).
class Shell : public IShell {
public:
  explicit Shell(IPrivateFiles &files) : files_(files) {}
  std::filesystem::path desktopDirectory() override;
  bool createDesktopShortcut(const std::filesystem::path &target,
                             const std::string &title) override;

private:
  IPrivateFiles &files_;
};

} // namespace vexa::platform::linux_backend
