// Window shapes from picture alpha: exact while small, coarser past the bounds, and always
// covering every opaque pixel and nothing outside the window.
#include "SkinTestSupport.h"

#include "core/Globals.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/TuForm.h"
#include "ui/skin/PictureShape.h"
#include "ui/skin/SkinLoader.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/SplashForm.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace test;

// Opaque where (x + y) is even: every other pixel, the worst case for a shape.
QImage Checkerboard(int width, int height) {
  // Pixel (0,0) is opaque and no two opaque pixels share an edge, so each is its own rectangle. A
  // 16×16 board has 128 of them.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, (x + y) % 2 ? qRgba(0, 0, 0, 0) : qRgba(200, 40, 40, 255));
  return image;
}

// The shape of `image` pixel by pixel, with no bound.
QRegion ExactShape(const QImage &image, int threshold) {
  // Each pixel at or above the threshold adds one 1×1 rectangle, giving the unbounded reference
  // shape.
  QRegion region;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) >= threshold)
        region += QRect(x, y, 1, 1);
  return region;
}

TEST(PictureShape, ExactWhileItFitsCoarserPastTheBoundNeverLosingAPixel) {
  QImage rounded(40, 30, QImage::Format_ARGB32);
  rounded.fill(Qt::transparent);
  // Each row is inset by |15 - y| / 2 columns on both sides: row 0 runs from x = 7 to 32, and row
  // 15 spans all 40. Only row 0 has alpha 100, which is below a threshold of 128.
  for (int y = 0; y < 30; ++y)
    for (int x = std::abs(15 - y) / 2; x < 40 - std::abs(15 - y) / 2; ++x)
      rounded.setPixel(x, y, qRgba(10, 20, 30, y == 0 ? 100 : 255));
  // Format_RGB32 has no alpha channel, so the whole picture counts as opaque and one rectangle
  // suffices.
  QImage opaque(50, 20, QImage::Format_RGB32);
  opaque.fill(Qt::darkGreen);
  struct Case {
    const char *label;
    QImage image;
    int threshold;
    int maxRects;
    bool exact;
  };
  // The 16×16 board's 128 pixels meet the bound of 128 exactly. The 64×48 board's 1536 pixels far
  // exceed 100, and the 33×17 board must shrink to one rectangle, so both must coarsen.
  const Case cases[] = {
      {"rounded, exact", rounded, 1, 2048, true},
      {"rounded, threshold drops the faint top row", rounded, 128, 2048, true},
      {"no alpha channel: the whole picture", opaque, 1, 1, true},
      {"checkerboard within the bound", Checkerboard(16, 16), 1, 128, true},
      {"checkerboard past the bound", Checkerboard(64, 48), 1, 100, false},
      {"checkerboard with a single rectangle left", Checkerboard(33, 17), 1, 1, false},
      {"half transparent, in another pixel format",
       HalfTransparent(30, 10).convertToFormat(QImage::Format_RGBA64), 1, 8, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    int cellSide = 0;
    // cellSide reports the cell size the picture was reduced to; 1 means it was taken pixel by
    // pixel.
    const QRegion shape = OpaqueRegion(c.image, c.threshold, c.maxRects, &cellSide);
    const QRegion exact =
        c.image.hasAlphaChannel() ? ExactShape(c.image, c.threshold) : QRegion(c.image.rect());
    // These three checks hold in every case: within the rectangle bound, nothing outside the
    // picture, and no opaque pixel dropped. Only the exact cases also forbid extra area.
    EXPECT_LE(shape.rectCount(), c.maxRects);
    EXPECT_EQ(shape.subtracted(c.image.rect()), QRegion()) << "outside the picture";
    EXPECT_EQ(exact.subtracted(shape), QRegion()) << "an opaque pixel was lost";
    if (c.exact) {
      EXPECT_EQ(cellSide, 1);
      EXPECT_EQ(shape, exact);
    } else {
      EXPECT_GT(cellSide, 1);
    }
  }
}

TEST(PictureShape, BoundedUnionFallsBackToBoundingRectangles) {
  // The 20×20 board has 200 opaque pixels, each its own rectangle.
  const QRegion fine = OpaqueRegion(Checkerboard(20, 20), 1, 1000);
  ASSERT_EQ(fine.rectCount(), 200);
  const std::vector<QRegion> parts{fine, fine.translated(100, 0), fine.translated(0, 100)};
  // The three copies are disjoint, so their 600 rectangles fit a bound of 600 unchanged.
  EXPECT_EQ(BoundedUnion(parts, 600).rectCount(), 600);
  // One rectangle short of that, each part collapses to its own 20×20 bounding box.
  const QRegion boxes = BoundedUnion(parts, 599);
  EXPECT_EQ(boxes, QRegion(0, 0, 20, 20) + QRect(100, 0, 20, 20) + QRect(0, 100, 20, 20));
  // The three boxes still need 3 rectangles: the top band holds two and the lower band one. That
  // is more than 2, so the result falls back to one box from (0,0) to (120,120) around everything.
  EXPECT_EQ(BoundedUnion(parts, 2), QRegion(0, 0, 120, 120));
}

class WindowShapeTest : public ::testing::Test {
protected:
  void SetUp() override { ResetSharedVariables(); }

  // A TuImage sized to the picture at the given position, with the picture stored as PNG data.
  static forms::Object Image(const QString &name, QPoint at, const QImage &picture) {
    return Component(
        "TuImage", name,
        {Prop("Left", Int(at.x())), Prop("Top", Int(at.y())), Prop("Width", Int(picture.width())),
         Prop("Height", Int(picture.height())),
         Prop("Picture.Data", Binary(PictureData("TPngImage", ImageFile(picture, "PNG"))))});
  }
  // A launcher window over a background window of the given kind, with `children`.
  TMainForm *launcher(TSplashForm_Login_Vexa &splash, std::vector<forms::Object> children) {
    // The main form gets the splash as its parent argument; the splash itself lives on the
    // caller's stack.
    auto *window = new TMainForm(&splash);
    window->BuildWindow(StoredSkin(MainFormTree(
        std::move(children), {Prop("ClientWidth", Int(600)), Prop("ClientHeight", Int(400))})));
    return window;
  }
};

TEST_F(WindowShapeTest, AFineAlphaPatternGivesBothWindowsABoundedShapeInsideTheWindow) {
  // Larger than the window and partly off it: 512 Ki rectangles taken exactly.
  const QImage board = Checkerboard(1024, 1024);
  // Both background kinds must bound the shape and keep it inside the window, even though the
  // picture spills past the window on two sides.
  for (auto mode : {TSplashForm_Login_Vexa::Background::Layered,
                    TSplashForm_Login_Vexa::Background::ColourKeyed}) {
    SCOPED_TRACE(mode == TSplashForm_Login_Vexa::Background::Layered ? "layered" : "colour keyed");
    TSplashForm_Login_Vexa splash(mode);
    TMainForm *window = launcher(splash, {Image("board", QPoint(-100, -50), board)});
    // The window that draws the picture carries its shape.
    const QRegion shape = splash.isLayered() ? splash.mask() : window->mask();
    EXPECT_LE(shape.rectCount(), kMaxWindowShapeRects);
    EXPECT_LE(window->mask().rectCount(), kMaxWindowShapeRects);
    EXPECT_EQ(shape.subtracted(window->rect()), QRegion());
    // Each point lies on an opaque square once the (-100, -50) offset is added. Window (0,0) is
    // image (100,50), a sum of 150. (101,1) maps to (201,51), (599,399) to (699,449) and (300,250)
    // to (400,300). All four sums are even.
    for (const QPoint opaque : {QPoint(0, 0), QPoint(101, 1), QPoint(599, 399), QPoint(300, 250)})
      EXPECT_TRUE(shape.contains(opaque)) << opaque.x() << "," << opaque.y();
  }
}

TEST_F(WindowShapeTest, ManyPicturesWithinTheirOwnBoundStillBoundTheWindow) {
  // 64 x 64, every other pixel: 2048 rectangles each, exact; twelve of them need 24 Ki.
  const QImage board = Checkerboard(64, 64);
  std::vector<forms::Object> images;
  // The pictures form a 6×2 grid 90 px apart, so the 64 px pictures never overlap. The farthest
  // ends at x = 514, y = 154, inside the 600×400 window.
  for (int i = 0; i < 12; ++i)
    images.push_back(Image(QStringLiteral("img%1").arg(i), QPoint(i % 6 * 90, i / 6 * 90), board));
  TSplashForm_Login_Vexa splash(TSplashForm_Login_Vexa::Background::ColourKeyed);
  TMainForm *window = launcher(splash, std::move(images));
  EXPECT_LE(window->mask().rectCount(), kMaxWindowShapeRects);
  for (int i = 0; i < 12; ++i) {
    const QRect area(QPoint(i % 6 * 90, i / 6 * 90), QSize(64, 64));
    // Each picture's full 64×64 square must be covered. A coarse shape may cover transparent
    // pixels but may not drop opaque ones.
    EXPECT_EQ(QRegion(area).subtracted(window->mask()), QRegion()) << i;
  }
}

TEST_F(WindowShapeTest, TheShapeFollowsAMovedPicture) {
  TuForm form;
  ApplyComponentTree(form,
                     MainFormTree({Image("img", QPoint(10, 10), HalfTransparent(40, 20))},
                                  {Prop("ClientWidth", Int(300)), Prop("ClientHeight", Int(200)),
                                   Prop("TransparentColor", Bool(true))}));
  // The first shape is computed directly, without waiting for events.
  form.updateShape();
  ASSERT_TRUE(form.mask().contains(QPoint(15, 15)));
  form.components().at(0)->move(200, 100);
  // Moving the child updates the shape through the event queue, hence the rounds of processEvents
  // before the checks.
  for (int i = 0; i < 5; ++i)
    QCoreApplication::processEvents();
  EXPECT_FALSE(form.mask().contains(QPoint(15, 15)));
  // (205,105) lies 5 px inside the moved picture, whose origin is now (200,100).
  EXPECT_TRUE(form.mask().contains(QPoint(205, 105)));
  EXPECT_FALSE(form.mask().contains(QPoint(235, 105))); // the transparent half
}

} // namespace
} // namespace vexa
