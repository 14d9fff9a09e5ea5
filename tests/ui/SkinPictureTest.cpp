#include "SkinTestSupport.h"

#include "ui/SkinPicture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace test;

QByteArray WithSizePrefix(const QByteArray &file) {
  QByteArray data(4, '\0');
  const quint32 size = static_cast<quint32>(file.size());
  std::memcpy(data.data(), &size, 4);
  return data + file;
}

struct PictureCase {
  const char *label;
  QByteArray data;
  QString graphicClass;
};

TEST(SkinPicture, LoadsEveryGraphicClassASkinCarries) {
  QImage gradient(12, 7, QImage::Format_RGB32);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 12; ++x)
      gradient.setPixel(x, y, qRgb(x * 20, y * 30, 90));
  const QByteArray bmp = ImageFile(gradient, "BMP");
  const PictureCase cases[] = {
      {"PNG", PictureData("TPngImage", ImageFile(gradient, "PNG")), "TPngImage"},
      {"JPEG", PictureData("TJPEGImage", ImageFile(gradient, "JPEG")), "TJPEGImage"},
      {"BMP with size", PictureData("TBitmap", WithSizePrefix(bmp)), "TBitmap"},
      {"BMP bare", PictureData("TBitmap", bmp), "TBitmap"},
      {"glyph without class", WithSizePrefix(bmp), "TBitmap"},
      {"PNG file only", ImageFile(gradient, "PNG"), "TPngImage"},
  };
  for (const PictureCase &c : cases) {
    SCOPED_TRACE(c.label);
    SkinPicture picture;
    ASSERT_TRUE(picture.loadStreamed(c.data));
    EXPECT_EQ(picture.size(), QSize(12, 7));
    EXPECT_EQ(picture.graphicClass(), c.graphicClass);
    EXPECT_FALSE(picture.isAnimated());
    const QColor corner = picture.image().pixelColor(11, 6);
    EXPECT_NEAR(corner.red(), 220, 12);
    EXPECT_NEAR(corner.green(), 180, 12);
  }
}

TEST(SkinPicture, PngKeepsItsAlpha) {
  SkinPicture picture;
  ASSERT_TRUE(
      picture.loadStreamed(PictureData("TPngImage", ImageFile(HalfTransparent(10, 4), "PNG"))));
  EXPECT_EQ(qAlpha(picture.image().pixel(1, 1)), 255);
  EXPECT_EQ(qAlpha(picture.image().pixel(8, 1)), 0);
}

TEST(SkinPicture, AnimatedGifAnimatesOnceStarted) {
  SkinPicture picture;
  ASSERT_TRUE(picture.loadStreamed(PictureData("TGIFImage", AnimatedGif())));
  EXPECT_TRUE(picture.isAnimated());
  EXPECT_EQ(picture.graphicClass(), QStringLiteral("TGIFImage"));
  EXPECT_EQ(picture.size(), QSize(1, 1));
  EXPECT_EQ(picture.fileBytes(), AnimatedGif());
  EXPECT_FALSE(picture.isAnimationRunning());
  int frames = 0;
  QObject::connect(&picture, &SkinPicture::changed, [&frames] { ++frames; });
  picture.startAnimation();
  EXPECT_TRUE(picture.isAnimationRunning());
  const QDeadlineTimer deadline(5000);
  while (frames < 2 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_GE(frames, 2);
}

TEST(SkinPicture, RefusesDataThatHoldsNoImage) {
  SkinPicture picture;
  ASSERT_TRUE(
      picture.loadStreamed(PictureData("TPngImage", ImageFile(HalfTransparent(4, 4), "PNG"))));
  EXPECT_FALSE(picture.loadStreamed(PictureData("TPngImage", "\x89PNG\r\n\x1a\n-broken-")));
  EXPECT_TRUE(picture.isNull());
  EXPECT_FALSE(picture.loadStreamed(QByteArray("\x05TJunkrandom bytes that are no image")));
  EXPECT_TRUE(picture.isNull());
}

TEST(SkinPicture, EmptyDataClearsThePicture) {
  SkinPicture picture;
  ASSERT_TRUE(
      picture.loadStreamed(PictureData("TPngImage", ImageFile(HalfTransparent(4, 4), "PNG"))));
  EXPECT_TRUE(picture.loadStreamed(QByteArray()));
  EXPECT_TRUE(picture.isNull());
  // A class name without graphic data is an empty picture of that class.
  EXPECT_TRUE(picture.loadStreamed(QByteArray("\x09TPngImage")));
  EXPECT_TRUE(picture.isNull());
}

} // namespace
} // namespace vexa
