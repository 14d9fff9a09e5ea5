/*
 * Reads and changes the settings of the primary display device. PrimaryDeviceName enumerates
 * adapters until one carries the primary flag. An empty name becomes a null device pointer through
 * OrDefault, which the settings calls take as the default display. Each public method looks the
 * device up again, so no state is kept between calls.
 */
#include "platform/windows/Display.h"

#include <windows.h>

#include <optional>
#include <string>

namespace vexa::platform::windows_backend {
namespace {

// Empty when no device says it is the primary one: the calls below then mean the default.
std::wstring PrimaryDeviceName() {
  DISPLAY_DEVICEW device{};
  // cb must hold the structure size before every EnumDisplayDevicesW call, so it is set again
  // after each non-primary device.
  device.cb = sizeof device;
  for (DWORD index = 0; EnumDisplayDevicesW(nullptr, index, &device, 0); ++index) {
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
      return device.DeviceName;
    device.cb = sizeof device;
  }
  return {};
}

const wchar_t *OrDefault(const std::wstring &name) {
  // The pointer lives only as long as name, so callers keep the wstring in a named local for the
  // whole call.
  return name.empty() ? nullptr : name.c_str();
}

std::optional<DEVMODEW> CurrentMode(const std::wstring &device) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsW(OrDefault(device), ENUM_CURRENT_SETTINGS, &mode))
    return std::nullopt;
  return mode;
}

} // namespace

int Display::colourDepth() {
  const auto mode = CurrentMode(PrimaryDeviceName());
  if (!mode)
    return 0;
  // A 24-bit current mode is reported as 32; every other depth passes through unchanged.
  return mode->dmBitsPerPel == 24 ? 32 : static_cast<int>(mode->dmBitsPerPel);
}

int Display::setColourDepth(int bitsPerPixel) {
  const std::wstring device = PrimaryDeviceName();
  auto mode = CurrentMode(device);
  if (!mode)
    return DispChangeFailed;
  mode->dmBitsPerPel = static_cast<DWORD>(bitsPerPixel);
  // DM_BITSPERPEL marks the depth field as valid, and the other fields keep the current mode's
  // values, so only the depth changes.
  mode->dmFields |= DM_BITSPERPEL;
  // Flags 0: the change lasts for this session and is not stored in the registry.
  return ChangeDisplaySettingsExW(OrDefault(device), &*mode, nullptr, 0, nullptr);
}

std::vector<DisplayMode> Display::modes() {
  const std::wstring device = PrimaryDeviceName();
  std::vector<DisplayMode> found;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  // Indexes run from 0 until the call fails; each entry becomes one DisplayMode, and repeated
  // modes are kept.
  for (DWORD index = 0; EnumDisplaySettingsW(OrDefault(device), index, &mode); ++index) {
    found.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                     static_cast<int>(mode.dmBitsPerPel),
                     static_cast<int>(mode.dmDisplayFrequency)});
    mode.dmSize = sizeof mode;
  }
  return found;
}

} // namespace vexa::platform::windows_backend
