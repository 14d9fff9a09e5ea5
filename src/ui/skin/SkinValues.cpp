/*
 * Converts parsed stream property values into the typed values the controls use. Each As* reader
 * accepts only its listed value kinds and returns nothing for any other kind. The compound readers
 * (text lists, colours, enums, cursors) build on the primitive ones. ApplyFontProperty dispatches
 * on a lower-cased property name, writes into the caller's font and colour, and reports whether
 * the property was taken. Font heights and sizes are held within kMaxFontPixels, so an extreme
 * streamed value cannot become a huge pixel size.
 */
#include "ui/skin/SkinValues.h"

#include "core/Trace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa::skin {

using forms::Value;
using forms::ValueKind;

namespace {
// Larger characters than any window shows.
constexpr std::int64_t kMaxFontPixels = 1000;
} // namespace

std::optional<std::int64_t> AsInteger(const Value &value) {
  if (value.kind == ValueKind::Integer)
    return value.integer;
  return std::nullopt;
}

// A boolean may be a Boolean value or the identifier True or False in any case; any other
// identifier yields nothing, not false.
std::optional<bool> AsBoolean(const Value &value) {
  if (value.kind == ValueKind::Boolean)
    return value.boolean;
  if (value.kind == ValueKind::Ident) {
    if (value.text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
      return true;
    if (value.text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
      return false;
  }
  return std::nullopt;
}

// Both string kinds give the same QString; an Ident is not text, so an unquoted name is refused
// here.
std::optional<QString> AsText(const Value &value) {
  if (value.kind == ValueKind::String || value.kind == ValueKind::WideString)
    return value.text;
  return std::nullopt;
}

std::optional<QString> AsIdent(const Value &value) {
  if (value.kind == ValueKind::Ident)
    return value.text;
  return std::nullopt;
}

std::optional<QStringList> AsSet(const Value &value) {
  if (value.kind == ValueKind::Set)
    return value.set;
  return std::nullopt;
}

std::optional<QByteArray> AsBinary(const Value &value) {
  if (value.kind == ValueKind::Binary)
    return value.bytes;
  return std::nullopt;
}

// All or nothing: one non-text item, such as an integer among strings, rejects the whole list
// instead of being dropped. An empty list gives an empty QStringList, not nothing.
std::optional<QStringList> AsTextList(const Value &value) {
  if (value.kind != ValueKind::List)
    return std::nullopt;
  QStringList texts;
  for (const Value &item : value.list) {
    const auto text = AsText(item);
    if (!text)
      return std::nullopt;
    texts << *text;
  }
  return texts;
}

std::optional<TColor> AsColor(const Value &value) {
  // A colour is a 32-bit value, written signed or unsigned.
  if (const auto number = AsInteger(value)) {
    // The accepted range is -2^31 to 2^32-1, and the uint32 cast reinterprets negatives. For
    // example, -16777201 becomes 0xFF00000F, which is clBtnFace.
    if (*number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    return static_cast<TColor>(static_cast<std::uint32_t>(*number));
  }
  if (const auto ident = AsIdent(value))
    return TColorFromIdent(*ident);
  return std::nullopt;
}

std::optional<int> AsEnum(const Value &value, std::initializer_list<const char *> names) {
  // An ordinal must index into names; with three names, 3 or -1 is refused rather than looked up
  // by name.
  if (const auto number = AsInteger(value)) {
    if (*number >= 0 && *number < static_cast<std::int64_t>(names.size()))
      return static_cast<int>(*number);
    return std::nullopt;
  }
  const auto ident = AsIdent(value);
  if (!ident)
    return std::nullopt;
  // Names match case-insensitively and the first match's position is returned, so a repeated name
  // resolves to its earlier index.
  int index = 0;
  for (const char *name : names) {
    if (ident->compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
      return index;
    ++index;
  }
  return std::nullopt;
}

std::optional<Qt::CursorShape> AsCursor(const Value &value) {
  // crSizeAll and crSize share -22, and no name carries -5.
  static const std::pair<const char *, int> kCursorNames[] = {
      {"crDefault", 0},     {"crNone", -1},     {"crArrow", -2},      {"crCross", -3},
      {"crIBeam", -4},      {"crSizeNESW", -6}, {"crSizeNS", -7},     {"crSizeNWSE", -8},
      {"crSizeWE", -9},     {"crUpArrow", -10}, {"crHourGlass", -11}, {"crDrag", -12},
      {"crNoDrop", -13},    {"crHSplit", -14},  {"crVSplit", -15},    {"crMultiDrag", -16},
      {"crSQLWait", -17},   {"crNo", -18},      {"crAppStart", -19},  {"crHelp", -20},
      {"crHandPoint", -21}, {"crSizeAll", -22}, {"crSize", -22}};
  std::optional<int> number;
  if (const auto integer = AsInteger(value)) {
    // Numbers outside -22..0 are refused here; -5 passes this check and is then refused by the
    // switch's default.
    if (*integer < -22 || *integer > 0)
      return std::nullopt;
    number = static_cast<int>(*integer);
  } else if (const auto ident = AsIdent(value))
    for (const auto &[name, code] : kCursorNames)
      if (ident->compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
        number = code;
  // An unknown identifier, or a value that is neither integer nor identifier, leaves number empty.
  if (!number)
    return std::nullopt;
  // Several codes share a Qt shape: crDefault and crArrow give the arrow, crHourGlass and
  // crSQLWait the wait cursor, crDrag and crMultiDrag the drag cursor, crNoDrop and crNo the
  // forbidden cursor.
  switch (*number) {
  case 0:
  case -2:
    return Qt::ArrowCursor;
  case -1:
    return Qt::BlankCursor;
  case -3:
    return Qt::CrossCursor;
  case -4:
    return Qt::IBeamCursor;
  case -6:
    return Qt::SizeBDiagCursor;
  case -7:
    return Qt::SizeVerCursor;
  case -8:
    return Qt::SizeFDiagCursor;
  case -9:
    return Qt::SizeHorCursor;
  case -10:
    return Qt::UpArrowCursor;
  case -11:
  case -17:
    return Qt::WaitCursor;
  case -12:
  case -16:
    return Qt::DragMoveCursor;
  case -13:
  case -18:
    return Qt::ForbiddenCursor;
  case -14:
    return Qt::SplitHCursor;
  case -15:
    return Qt::SplitVCursor;
  case -19:
    return Qt::BusyCursor;
  case -20:
    return Qt::WhatsThisCursor;
  case -21:
    return Qt::PointingHandCursor;
  case -22:
    return Qt::SizeAllCursor;
  default:
    return std::nullopt;
  }
}

// For example, -13 gives 13 pixels, 16 gives lround(13.12) = 13, and 5000 is clamped to 1000 and
// gives 820. Zero gives 1 through the max.
int PixelSizeFromFontHeight(std::int64_t height) {
  // Bounded before it is negated: the most negative 64-bit value has no positive counterpart.
  const std::int64_t bounded = std::clamp<std::int64_t>(height, -kMaxFontPixels, kMaxFontPixels);
  if (bounded < 0)
    return static_cast<int>(-bounded);
  // A cell height holds roughly a fifth of internal leading above the characters.
  return std::max(1, static_cast<int>(std::lround(bounded * 0.82)));
}

bool ApplyFontProperty(QFont &font, std::optional<TColor> &colour, const QByteArray &name,
                       const Value &value) {
  // Lowering once lets "Height", "height" and "HEIGHT" all reach the same branch.
  const QByteArray key = name.toLower();
  if (key == "name") {
    const auto family = AsText(value);
    if (!family || family->isEmpty())
      return false;
    // The streamed family comes first, with a fixed second family for Qt to try when the first is
    // unavailable or lacks a character.
    font.setFamilies({*family, QStringLiteral("Noto Sans CJK SC")});
    return true;
  }
  if (key == "height") {
    const auto height = AsInteger(value);
    // Zero is refused, so the font keeps whatever pixel size it had.
    if (!height || *height == 0)
      return false;
    const int pixels = PixelSizeFromFontHeight(*height);
    // Repeats the clamp's bounds only to trace that the value was cut; -5000 is logged and sets
    // 1000 pixels.
    if (*height < -kMaxFontPixels || *height > kMaxFontPixels)
      Log(QStringLiteral("skin: Font.Height = %1 bounded to %2 pixels")
              .arg(qlonglong(*height))
              .arg(pixels));
    font.setPixelSize(pixels);
    return true;
  }
  // Size 9 gives lround(12.0) = 12 pixels and 10 gives lround(13.33) = 13. Unlike Height, an
  // out-of-range Size is refused, not bounded.
  if (key == "size") {
    const auto size = AsInteger(value);
    if (!size || *size <= 0 || *size > kMaxFontPixels)
      return false;
    // Points at 96 pixels per inch, as the form designer counts them.
    font.setPixelSize(static_cast<int>(std::lround(*size * 96.0 / 72.0)));
    return true;
  }
  if (key == "color") {
    const auto c = AsColor(value);
    if (!c)
      return false;
    // QFont carries no colour, so it goes to the caller's separate optional.
    colour = *c;
    return true;
  }
  if (key == "style") {
    const auto styles = AsSet(value);
    if (!styles)
      return false;
    const auto has = [&](const char *s) {
      return styles->contains(QLatin1String(s), Qt::CaseInsensitive);
    };
    // Every flag is set from the set, so a set without fsBold also clears a bold the font already
    // had, and an empty set makes the font plain.
    font.setBold(has("fsBold"));
    font.setItalic(has("fsItalic"));
    font.setUnderline(has("fsUnderline"));
    font.setStrikeOut(has("fsStrikeOut"));
    return true;
  }
  // Character set, pitch, quality and orientation do not change how Qt renders the text.
  if (key == "charset" || key == "pitch" || key == "quality" || key == "orientation")
    return AsInteger(value) || AsIdent(value);
  // Unknown names return false so the caller can tell that nothing was applied.
  return false;
}

} // namespace vexa::skin
