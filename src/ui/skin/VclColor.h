#pragma once
// Colours as component streams carry them: TColor values ($00BBGGRR, system colours with the high
// byte $80 or $FF) and the clXxx identifiers.
#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

namespace vexa {

using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// A clXxx identifier (case-insensitive), or nothing when the name is unknown.
std::optional<TColor> TColorFromIdent(const QString &ident);

// The colour a TColor stands for; system colours take the usual Windows defaults.
// clNone becomes a transparent colour, clDefault the given fallback.
QColor ToQColor(TColor color, const QColor &defaultColor = QColor(Qt::black));

// The TColor of an opaque RGB colour.
constexpr TColor FromRgb(int red, int green, int blue) {
  return static_cast<TColor>(red) | (static_cast<TColor>(green) << 8) |
         (static_cast<TColor>(blue) << 16);
}

} // namespace vexa
