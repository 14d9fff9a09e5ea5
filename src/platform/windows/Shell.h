#pragma once
#include "platform/Platform.h"

namespace vexa::platform::windows_backend {

// Shell links on the desktop, made through IShellLinkW and saved with IPersistFile.
class Shell : public IShell {
public:
  std::filesystem::path desktopDirectory() override;
  bool createDesktopShortcut(const std::filesystem::path &target,
                             const std::string &title) override;
};

// Authorises programs through the firewall's COM objects; a failure is logged, never raised.
class Firewall : public IFirewall {
public:
  explicit Firewall(IDebugOutput &debug) : debug_(debug) {}
  bool addException(const std::string &ruleName, const std::filesystem::path &program) override;

private:
  IDebugOutput &debug_;
};

} // namespace vexa::platform::windows_backend
