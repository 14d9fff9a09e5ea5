#include "SkinTestSupport.h"

#include "ui/skin/SkinPicture.h"

#include "ui/controls/SkinImage.h"
#include "ui/skin/SkinLoader.h"
#include "ui/controls/TuForm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

#include <zlib.h>

namespace vexa {
namespace {

using namespace test;

QByteArray WithSizePrefix(const QByteArray &file) {
  QByteArray data(4, '\0');
  const quint32 size = static_cast<quint32>(file.size());
  std::memcpy(data.data(), &size, 4);
  return data + file;
}

QByteArray PngChunk(const char *type, const QByteArray &data) {
  QByteArray chunk(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
  const QByteArray body = QByteArray(type, 4) + data;
  QByteArray crc(4, '\0');
  qToBigEndian<quint32>(
      static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef *>(body.constData()),
                                 static_cast<uInt>(body.size()))),
      crc.data());
  return chunk + body + crc;
}

// An all-zero PNG, 1-bit greyscale or 16-bit RGBA: a few KiB however large it declares itself.
enum class PngKind { Mono1, Rgba16 };
QByteArray BlankPng(int width, int height, PngKind kind) {
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
  qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
  header[8] = kind == PngKind::Mono1 ? 1 : 16; // bit depth
  header[9] = kind == PngKind::Mono1 ? 0 : 6;  // colour type: greyscale, RGBA
  const qsizetype rowBytes = kind == PngKind::Mono1 ? (width + 7) / 8 : qsizetype(width) * 8;
  const QByteArray rows(height * (1 + rowBytes), '\0'); // filter byte 0 and the pixels
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  QByteArray compressed(static_cast<qsizetype>(size), '\0');
  compress2(reinterpret_cast<Bytef *>(compressed.data()), &size,
            reinterpret_cast<const Bytef *>(rows.constData()), static_cast<uLong>(rows.size()), 1);
  compressed.resize(static_cast<qsizetype>(size));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", compressed) + PngChunk("IEND", {});
}

// The two-frame GIF on a logical screen of the given size; each frame is drawn onto it.
QByteArray AnimatedGifOnScreen(int width, int height) {
  QByteArray gif = AnimatedGif();
  qToLittleEndian<quint16>(static_cast<quint16>(width), gif.data() + 6);
  qToLittleEndian<quint16>(static_cast<quint16>(height), gif.data() + 8);
  return gif;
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

TEST(SkinPicture, RefusesPicturesWiderOrTallerThan4096Pixels) {
  struct SizeCase {
    const char *label;
    QByteArray file;
    bool accepted;
  };
  const SizeCase cases[] = {
      {"PNG 4096 x 4096", BlankPng(4096, 4096, PngKind::Mono1), true},
      {"PNG 4097 wide", BlankPng(4097, 16, PngKind::Mono1), false},
      {"PNG 4097 tall", BlankPng(16, 4097, PngKind::Mono1), false},
      {"PNG 8000 x 8000", BlankPng(8000, 8000, PngKind::Mono1), false},
      {"GIF on a 4096 x 4096 screen", AnimatedGifOnScreen(4096, 4096), true},
      {"GIF on a 4097 wide screen", AnimatedGifOnScreen(4097, 1), false},
      {"GIF on an 8000 x 8000 screen", AnimatedGifOnScreen(8000, 8000), false},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_LT(c.file.size(), 64 * 1024);
    SkinPicture picture;
    EXPECT_EQ(picture.loadFile(c.file), c.accepted);
    EXPECT_EQ(picture.isNull(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(picture.size().width(), 4096);
      EXPECT_EQ(picture.image().height(), 4096);
    }
  }
}

TEST(SkinPicture, DecodingStaysWithinItsAllocationLimit) {
  const int limitBefore = QImageReader::allocationLimit();
  SkinPicture picture;
  // 16 bits a channel: 3000 x 3000 decodes into 72 MB, 2048 x 2048 into 32 MiB.
  EXPECT_FALSE(picture.loadFile(BlankPng(3000, 3000, PngKind::Rgba16)));
  EXPECT_TRUE(picture.isNull());
  EXPECT_TRUE(picture.loadFile(BlankPng(2048, 2048, PngKind::Rgba16)));
  EXPECT_EQ(picture.size(), QSize(2048, 2048));
  EXPECT_EQ(QImageReader::allocationLimit(), limitBefore);
}

TEST(SkinPicture, AnOversizedPictureIsSkippedAsABadValue) {
  TuForm form;
  const SkinApplyResult result = ApplyComponentTree(
      form, MainFormTree({Component(
                "TuImage", "img",
                {Prop("Left", Int(3)),
                 Prop("Picture.Data",
                      Binary(PictureData("TPngImage", BlankPng(4097, 16, PngKind::Mono1)))),
                 Prop("Top", Int(4))})}));
  EXPECT_EQ(result.skipped, QStringList{"img.Picture.Data"});
  auto *image = dynamic_cast<TuImage *>(form.components().at(0));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->picture().isNull());
  EXPECT_EQ(image->pos(), QPoint(3, 4));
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
