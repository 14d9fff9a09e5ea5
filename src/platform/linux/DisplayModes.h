#pragma once
// Display modes on Linux: the XRandR mode list of the primary output on X11, the current
// screen size on any other windowing system.
#include "platform/Platform.h"

#include <optional>
#include <string>
#include <vector>

namespace vexa::platform::linux_backend {

// The modes of the named X display's primary output (the first connected output when none
// is primary), at the screen's depth; the screen's own size when RandR lists none. nullopt
// when the display cannot be opened. An empty name means $DISPLAY.
std::optional<std::vector<DisplayMode>> XRandrModes(const std::string &displayName);

class DisplayModes : public IDisplayModes {
public:
  std::vector<DisplayMode> modes() override;
};

} // namespace vexa::platform::linux_backend
