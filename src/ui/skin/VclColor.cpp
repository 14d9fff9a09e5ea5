/*
 * Maps clXxx identifiers to TColor values and turns TColor values into QColor. Plain colours are
 * used as their RGB bytes. System colours carry a high byte and an index; the identifier table
 * builds them through System, and ToQColor resolves the index through the fixed table of default
 * system colours.
 */
#include "ui/skin/VclColor.h"

#include <array>
#include <utility>

namespace vexa {
namespace {

// Windows default colours of COLOR_SCROLLBAR (0) up to COLOR_MENUBAR (30), as RGB.
constexpr std::array<QRgb, 31> kSystemColours = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x3399FF, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x434E54, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xFFFFE1, 0xB5B5B5, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};

// The index sits in the low 24 bits under a 0xFF high byte; System(15) is 0xFF00000F, the same as
// the clBtnFace constant.
constexpr TColor System(int index) {
  return 0xFF000000u | static_cast<TColor>(index);
}

// Searched by a linear, case-insensitive scan; several names share a value, such as clGray, clGrey
// and clDkGray.
const std::pair<const char *, TColor> kNamedColours[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clGrey", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clLtGray", 0xC0C0C0},
    {"clDkGray", 0x808080},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", System(0)},
    {"clBackground", System(1)},
    {"clActiveCaption", System(2)},
    {"clInactiveCaption", System(3)},
    {"clMenu", System(4)},
    {"clWindow", System(5)},
    {"clWindowFrame", System(6)},
    {"clMenuText", System(7)},
    {"clWindowText", System(8)},
    {"clCaptionText", System(9)},
    {"clActiveBorder", System(10)},
    {"clInactiveBorder", System(11)},
    {"clAppWorkSpace", System(12)},
    {"clHighlight", System(13)},
    {"clHighlightText", System(14)},
    {"clBtnFace", System(15)},
    {"clBtnShadow", System(16)},
    {"clGrayText", System(17)},
    {"clBtnText", System(18)},
    {"clInactiveCaptionText", System(19)},
    {"clBtnHighlight", System(20)},
    {"cl3DDkShadow", System(21)},
    {"cl3DLight", System(22)},
    {"clInfoText", System(23)},
    {"clInfoBk", System(24)},
    {"clHotLight", System(26)},
    {"clGradientActiveCaption", System(27)},
    {"clGradientInactiveCaption", System(28)},
    {"clMenuHighlight", System(29)},
    {"clMenuBar", System(30)},
};

} // namespace

std::optional<TColor> TColorFromIdent(const QString &ident) {
  for (const auto &[name, value] : kNamedColours)
    if (ident.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
      return value;
  return std::nullopt;
}

QColor ToQColor(TColor color, const QColor &defaultColor) {
  // Tested before the high-byte check: neither constant has high byte 0x80 or 0xFF, so without
  // these tests both would be decoded as RGB colours.
  if (color == clNone)
    return QColor(Qt::transparent);
  if (color == clDefault)
    return defaultColor;
  const std::uint32_t high = color >> 24;
  // High byte 0x80 or 0xFF marks a system colour. An index past the table's 31 entries, such as
  // 0xFF000040, falls back to defaultColor.
  if (high == 0x80 || high == 0xFF) {
    const std::uint32_t index = color & 0xFFFFFF;
    return index < kSystemColours.size() ? QColor::fromRgb(kSystemColours[index]) : defaultColor;
  }
  // Any other high byte is ignored; red is the lowest byte, so 0x0000FF is pure red and 0xFF0000
  // pure blue.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

} // namespace vexa
