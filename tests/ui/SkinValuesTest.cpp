/*
 * Tests the conversion of streamed skin values: colours from integers and identifiers, font
 * properties applied to a QFont plus a separate colour, font heights and integer limits at the
 * ends of their range, and enums and cursors taken by name or by ordinal. Each conversion returns
 * an empty optional or false for values of the wrong kind or out of range rather than a guess.
 */
#include "SkinTestSupport.h"

#include "ui/skin/SkinValues.h"
#include "ui/skin/VclColor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vexa {
namespace {

using namespace test;

TEST(VclColor, StreamedColoursBecomeTheirRgb) {
  struct Case {
    forms::Value value;
    QColor expected;
  };
  // An integer colour keeps red in its low byte: 0xB99D7F has red 0x7F = 127, green 0x9D = 157 and
  // blue 0xB9 = 185. Identifier case does not matter, as "clyellow" shows. The value -16777201 is
  // 0xFF00000F in 32 bits.
  const Case cases[] = {
      {Int(0xB99D7F), QColor(127, 157, 185)},
      {Int(0x0000FF), QColor(255, 0, 0)},
      {Ident(QStringLiteral("clLime")), QColor(0, 255, 0)},
      {Ident(QStringLiteral("clyellow")), QColor(255, 255, 0)},
      {Ident(QStringLiteral("clWhite")), QColor(255, 255, 255)},
      {Ident(QStringLiteral("clBtnFace")), QColor(240, 240, 240)},
      // clBtnFace as a signed 32-bit number, and with the older system-colour high byte.
      {Int(-16777201), QColor(240, 240, 240)},
      {Int(0x8000000F), QColor(240, 240, 240)},
      {Ident(QStringLiteral("clWindowText")), QColor(0, 0, 0)},
      {Ident(QStringLiteral("clHighlight")), QColor(51, 153, 255)},
  };
  for (const Case &c : cases) {
    // Labels each failure with the expected colour, since the loop otherwise cannot tell the cases
    // apart.
    SCOPED_TRACE(c.expected.name().toStdString());
    const auto colour = skin::AsColor(c.value);
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ(ToQColor(*colour), c.expected);
  }
  // Only an unknown identifier fails; a colour name held as text is not an identifier and is
  // refused too.
  EXPECT_FALSE(skin::AsColor(Ident(QStringLiteral("clNoSuchColour"))).has_value());
  EXPECT_FALSE(skin::AsColor(Text(QStringLiteral("clRed"))).has_value());
  // clNone maps to a fully transparent colour.
  EXPECT_EQ(ToQColor(clNone).alpha(), 0);
}

TEST(SkinValues, FontPropertiesAsTheDesignerWritesThem) {
  QFont font;
  std::optional<TColor> colour;
  EXPECT_TRUE(skin::ApplyFontProperty(font, colour, "Name", Text(QStringLiteral("Tahoma"))));
  EXPECT_EQ(font.families().value(0), QStringLiteral("Tahoma"));
  EXPECT_TRUE(skin::ApplyFontProperty(font, colour, "Height", Int(-11)));
  EXPECT_EQ(font.pixelSize(), 11);
  // Size replaces the pixel size Height set, giving 12 pixels for 9.
  EXPECT_TRUE(skin::ApplyFontProperty(font, colour, "Size", Int(9)));
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_TRUE(skin::ApplyFontProperty(
      font, colour, "Style",
      forms::Value::OfSet({QStringLiteral("fsBold"), QStringLiteral("fsUnderline")})));
  EXPECT_TRUE(font.bold());
  EXPECT_TRUE(font.underline());
  EXPECT_FALSE(font.italic());
  EXPECT_TRUE(skin::ApplyFontProperty(font, colour, "Color", Ident(QStringLiteral("clRed"))));
  EXPECT_EQ(colour, clRed);
  // Charset is accepted, but the test checks no effect of it.
  EXPECT_TRUE(
      skin::ApplyFontProperty(font, colour, "Charset", Ident(QStringLiteral("GB2312_CHARSET"))));
  // Values of the wrong kind change nothing.
  EXPECT_FALSE(skin::ApplyFontProperty(font, colour, "Height", Text(QStringLiteral("-11"))));
  EXPECT_FALSE(skin::ApplyFontProperty(font, colour, "Style", Ident(QStringLiteral("fsBold"))));
  // A property name that is not a font property is refused like a wrong kind of value, and the
  // asserts below confirm the earlier size and boldness survive.
  EXPECT_FALSE(skin::ApplyFontProperty(font, colour, "Weight", Int(700)));
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_TRUE(font.bold());
}

TEST(SkinValues, PositiveFontHeightCountsTheInternalLeading) {
  // A negative height is the pixel size itself; a positive one includes the internal leading, so
  // 16 yields a size strictly between 10 and 16.
  EXPECT_EQ(skin::PixelSizeFromFontHeight(-16), 16);
  EXPECT_LT(skin::PixelSizeFromFontHeight(16), 16);
  EXPECT_GT(skin::PixelSizeFromFontHeight(16), 10);
}

TEST(SkinValues, IntegersAtTheEndsOfTheirRangeAreBoundedOrRefused) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct HeightCase {
    std::int64_t height;
    int pixels;
  };
  // Negative heights are capped at 1000 pixels however far below they go, while the largest
  // positive height gives 820; ApplyFontProperty must agree with PixelSizeFromFontHeight in every
  // case.
  for (const HeightCase &c :
       {HeightCase{kMin, 1000}, HeightCase{kMin + 1, 1000}, HeightCase{-2147483648LL, 1000},
        HeightCase{kMax, 820}, HeightCase{-1000, 1000}, HeightCase{-1, 1}}) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(skin::PixelSizeFromFontHeight(c.height), c.pixels);
    QFont font;
    std::optional<TColor> colour;
    ASSERT_TRUE(skin::ApplyFontProperty(font, colour, "Height", Int(c.height)));
    EXPECT_EQ(font.pixelSize(), c.pixels);
  }
  // A colour is 32 bits, a cursor a small negative number: wider values are no colour or
  // cursor at all, not their low bits.
  for (const std::int64_t wide : {std::int64_t(1) << 32, std::int64_t(-2147483649LL), kMin, kMax})
    EXPECT_FALSE(skin::AsColor(Int(wide)).has_value()) << wide;
  // 0xFFFFFFFF, the widest 32-bit value, is still a colour.
  EXPECT_TRUE(skin::AsColor(Int(0xFFFFFFFFLL)).has_value());
  // 2^32 - 21 has -21 as its signed low 32 bits, which is crHandPoint, so cutting it to 32 bits
  // would wrongly accept it.
  for (const std::int64_t wide : {(std::int64_t(1) << 32) - 21, kMin, kMax})
    EXPECT_FALSE(skin::AsCursor(Int(wide)).has_value()) << wide;
}

TEST(SkinValues, EnumsByNameOrOrdinal) {
  // A name gives its index in the list; an ordinal is taken as is only while it is below the
  // list's length, so 3 fails for three names.
  EXPECT_EQ(
      skin::AsEnum(Ident(QStringLiteral("ukPayPage")), {"ukCustom", "ukHomePage", "ukPayPage"}), 2);
  EXPECT_EQ(skin::AsEnum(Int(1), {"ukCustom", "ukHomePage", "ukPayPage"}), 1);
  EXPECT_FALSE(skin::AsEnum(Int(3), {"ukCustom", "ukHomePage", "ukPayPage"}).has_value());
  EXPECT_FALSE(skin::AsEnum(Ident(QStringLiteral("ukOther")), {"ukCustom"}).has_value());
  EXPECT_EQ(skin::AsCursor(Ident(QStringLiteral("crHandPoint"))), Qt::PointingHandCursor);
  // The ordinal -21 and the name crHandPoint give the same cursor; -999 matches no cursor.
  EXPECT_EQ(skin::AsCursor(Int(-21)), Qt::PointingHandCursor);
  EXPECT_FALSE(skin::AsCursor(Int(-999)).has_value());
}

} // namespace
} // namespace vexa
