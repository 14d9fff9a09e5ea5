#pragma once
#include "platform/Platform.h"

namespace vexa::platform::windows_backend {

// The primary display device, found by enumeration; the default display when none says it is.
class Display : public IDisplay, public IDisplayModes {
public:
  int colourDepth() override;
  int setColourDepth(int bitsPerPixel) override;
  std::vector<DisplayMode> modes() override;
};

} // namespace vexa::platform::windows_backend
