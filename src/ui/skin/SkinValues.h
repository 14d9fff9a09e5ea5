#pragma once
// Reading streamed property values as the types the controls need. Each reader returns nothing
// when the value has another kind, so a mistyped property is skipped instead of misapplied.
#include "ui/skin/VclColor.h"
#include "ui/forms/FormTree.h"

#include <QFont>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vexa::skin {

std::optional<std::int64_t> AsInteger(const forms::Value &value);
std::optional<bool> AsBoolean(const forms::Value &value);
// String, WideString (and UTF-8) values.
std::optional<QString> AsText(const forms::Value &value);
std::optional<QString> AsIdent(const forms::Value &value);
std::optional<QStringList> AsSet(const forms::Value &value);
// Binary values (picture data and the like).
std::optional<QByteArray> AsBinary(const forms::Value &value);
// A list of texts (`Items.Strings`).
std::optional<QStringList> AsTextList(const forms::Value &value);
// An integer TColor or a clXxx identifier.
std::optional<TColor> AsColor(const forms::Value &value);
// An enumeration value given by identifier or ordinal; `names` in ordinal order.
std::optional<int> AsEnum(const forms::Value &value, std::initializer_list<const char *> names);

// A cursor identifier (crHandPoint ...) or cursor number.
std::optional<Qt::CursorShape> AsCursor(const forms::Value &value);

// Applies one `Font.Xxx` property (the name without the "Font." prefix) to a font; the colour
// goes to `colour`. False when the name is unknown or the value does not fit.
bool ApplyFontProperty(QFont &font, std::optional<TColor> &colour, const QByteArray &name,
                       const forms::Value &value);

// Pixel size of a font height as streamed: negative is the character height in pixels,
// positive the cell height including internal leading.
int PixelSizeFromFontHeight(std::int64_t height);

} // namespace vexa::skin
