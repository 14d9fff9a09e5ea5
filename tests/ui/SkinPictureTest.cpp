/*
 * Exercises SkinPicture, which loads picture data either as a skin stream stores it, a length-byte
 * class name followed by the file (loadStreamed, built here with PictureData), or as bare file
 * bytes (loadFile). The helpers write small files whose headers declare large sizes, so the limits
 * are tested without large inputs. PictureDecodedSize reads from the headers the size and bytes
 * per pixel that decoding would produce. Loads refuse anything over 4096 pixels a side or over the
 * decoder's allocation limit, and a PictureBudget caps the total charged across one skin load.
 */
#include "SkinTestSupport.h"

#include "support/PictureBytes.h"
#include "ui/skin/SkinPicture.h"

#include "ui/controls/SkinImage.h"
#include "ui/controls/TuForm.h"
#include "ui/skin/SkinLoader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>
#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace vexa {
namespace {

using namespace test;

// Prepends the file's length as four bytes in the host's byte order, copied straight from a
// quint32.
QByteArray WithSizePrefix(const QByteArray &file) {
  QByteArray data(4, '\0');
  const quint32 size = static_cast<quint32>(file.size());
  std::memcpy(data.data(), &size, 4);
  return data + file;
}

// An all-zero PNG, 1-bit greyscale or 16-bit RGBA: a few KiB however large it declares itself.
enum class PngKind { Mono1, Rgba16 };
// Writes width and height big-endian into IHDR, then bit depth and colour type; the remaining
// header bytes stay zero. Every row is a zero filter byte plus zero pixels: 4096 x 4096 at one bit
// is 4096 x (1 + 512) bytes of zeros, which level-1 zlib shrinks to a few KiB.
QByteArray BlankPng(int width, int height, PngKind kind) {
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(width), header.data());
  qToBigEndian<quint32>(static_cast<quint32>(height), header.data() + 4);
  header[8] = kind == PngKind::Mono1 ? 1 : 16; // bit depth
  header[9] = kind == PngKind::Mono1 ? 0 : 6;  // colour type: greyscale, RGBA
  const qsizetype rowBytes = kind == PngKind::Mono1 ? (width + 7) / 8 : qsizetype(width) * 8;
  // Each row stores a filter byte before its pixels, hence 1 + rowBytes.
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
  // In a GIF the logical screen's width and height are the little-endian 16-bit values at offsets
  // 6 and 8, and they are overwritten there.
  QByteArray gif = AnimatedGif();
  qToLittleEndian<quint16>(static_cast<quint16>(width), gif.data() + 6);
  qToLittleEndian<quint16>(static_cast<quint16>(height), gif.data() + 8);
  return gif;
}

// A 32-bit BMP whose first stored row is red and the others blue; stored top-down when
// `height` is negative. With `withPixels` false only the headers are written.
QByteArray Bmp32(int width, int height, bool withPixels = true) {
  // The conditional keeps std::abs from being applied when withPixels is false, which is what lets
  // the INT_MIN case build.
  const int rows = withPixels ? std::abs(height) : 0;
  const quint32 pixelBytes = withPixels ? quint32(width) * quint32(rows) * 4 : 0;
  // 54 bytes: a 14-byte file header followed by a 40-byte info header.
  QByteArray bmp(54, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The file size, data offset, header size, signed width and height, one plane and 32 bits per
  // pixel, all little-endian at their BMP offsets.
  qToLittleEndian<quint32>(54 + pixelBytes, bmp.data() + 2);
  qToLittleEndian<quint32>(54, bmp.data() + 10);
  qToLittleEndian<quint32>(40, bmp.data() + 14);
  qToLittleEndian<qint32>(width, bmp.data() + 18);
  qToLittleEndian<qint32>(height, bmp.data() + 22);
  qToLittleEndian<quint16>(1, bmp.data() + 26);
  qToLittleEndian<quint16>(32, bmp.data() + 28);
  // Pixels are stored blue, green, red, unused, so the first row written is red and the rest blue.
  // A positive height puts that first row at the bottom of the image, a negative one at the top.
  for (int row = 0; withPixels && row < rows; ++row)
    for (int x = 0; x < width; ++x)
      bmp.append(row == 0 ? QByteArray("\x00\x00\xff\x00", 4) : QByteArray("\xff\x00\x00\x00", 4));
  return bmp;
}

// The two-frame GIF with no logical screen and its first frame moved right by `left`: the
// decoder's canvas reaches to the frame's far edge.
QByteArray GifWithoutScreen(int left) {
  // Starts from a 0 x 0 screen, so only the frame itself sets the canvas.
  QByteArray gif = AnimatedGifOnScreen(0, 0);
  const qsizetype frame = gif.indexOf(QByteArray::fromHex("2c0000000001000100"));
  // Writes `left` into the two bytes just after the first byte of the matched descriptor, the
  // frame's left position. With left 5000 and a one-pixel frame, the canvas reaches 5001 x 1.
  qToLittleEndian<quint16>(static_cast<quint16>(left), gif.data() + frame + 1);
  return gif;
}

// A JPEG's bytes with its frame header saying `width` x `height`.
QByteArray JpegDeclaring(int width, int height) {
  // A real 8 x 8 JPEG, so only the declared size is false.
  QImage small(8, 8, QImage::Format_RGB32);
  small.fill(Qt::gray);
  QByteArray jpeg = ImageFile(small, "JPEG");
  const qsizetype frame = jpeg.indexOf(QByteArray::fromHex("ffc0"));
  // Height and width sit big-endian at five and seven bytes past the marker.
  qToBigEndian<quint16>(static_cast<quint16>(height), jpeg.data() + frame + 5);
  qToBigEndian<quint16>(static_cast<quint16>(width), jpeg.data() + frame + 7);
  return jpeg;
}

struct PictureCase {
  const char *label;
  QByteArray data;
  QString graphicClass;
};

// Red is x * 20 and green y * 30, so the corner (11, 6) holds 220 and 180; the tolerance of 12
// covers JPEG loss. The class comes from the data when none is named: a size-prefixed BMP reads as
// TBitmap and a bare PNG as TPngImage.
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

// fileBytes returns the GIF exactly as given. Nothing runs until startAnimation, after which the
// test processes events for up to 5 s, waiting for two changed signals.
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

// A failed load also clears the picture held from the earlier good load.
TEST(SkinPicture, RefusesDataThatHoldsNoImage) {
  SkinPicture picture;
  ASSERT_TRUE(
      picture.loadStreamed(PictureData("TPngImage", ImageFile(HalfTransparent(4, 4), "PNG"))));
  EXPECT_FALSE(picture.loadStreamed(PictureData("TPngImage", "\x89PNG\r\n\x1a\n-broken-")));
  EXPECT_TRUE(picture.isNull());
  EXPECT_FALSE(picture.loadStreamed(QByteArray("\x05TJunkrandom bytes that are no image")));
  EXPECT_TRUE(picture.isNull());
}

// 4096 is allowed and 4097 on either side is not, and a GIF's logical screen counts as its size.
// Every file stays under 64 KiB, so refusals come from the declared size, not from the input's
// length.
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

// At 8 bytes a pixel, 3000 x 3000 needs 72,000,000 bytes and is refused, while 2048 x 2048 needs
// 33,554,432 and loads. The reader's global allocation limit must be as it was afterwards.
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

// The refused picture is skipped as a bad value, and Top, given after it, still applies.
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

// bytesPerPixel is 8 for 16-bit channels and 4 otherwise. A negative BMP height means top-down and
// gives the same positive height, with INT_MIN mapped to INT_MAX; a negative width gives no size.
// A GIF without a screen reaches to its frame's far edge, 5000 + 1. Truncated or unrecognised
// headers give no size.
TEST(SkinPicture, HeadersGiveTheSizeTheDecoderWillProduce) {
  struct SizeCase {
    const char *label;
    QByteArray file;
    std::optional<QSize> size;
    int bytesPerPixel;
    bool animated;
  };
  const SizeCase cases[] = {
      {"PNG", BlankPng(300, 20, PngKind::Mono1), QSize(300, 20), 4, false},
      {"PNG, 16 bits a channel", BlankPng(30, 20, PngKind::Rgba16), QSize(30, 20), 8, false},
      {"BMP bottom-up", Bmp32(8, 16), QSize(8, 16), 4, false},
      {"BMP top-down", Bmp32(8, -20000, false), QSize(8, 20000), 4, false},
      {"BMP with the most negative height", Bmp32(8, INT_MIN, false), QSize(8, INT_MAX), 4, false},
      {"BMP with a negative width", Bmp32(-8, 8, false), std::nullopt, 4, false},
      {"GIF on its screen", AnimatedGifOnScreen(300, 200), QSize(300, 200), 4, true},
      {"GIF without a screen", GifWithoutScreen(5000), QSize(5001, 1), 4, true},
      {"JPEG", JpegDeclaring(5000, 12), QSize(5000, 12), 4, false},
      {"PNG cut short", BlankPng(30, 20, PngKind::Mono1).left(20), std::nullopt, 4, false},
      {"not a picture", QByteArray("icns\0\0\0\x8bic08"), std::nullopt, 4, false},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.label);
    const auto decoded = PictureDecodedSize(c.file);
    ASSERT_EQ(decoded.has_value(), c.size.has_value());
    if (!decoded)
      continue;
    EXPECT_EQ(decoded->size, *c.size);
    EXPECT_EQ(decoded->bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(decoded->animated, c.animated);
  }
}

// The top-down BMP loads with its first stored row at the top. The three files after it declare
// sizes that pass a literal check but decode too large, and they must be refused before any
// decoding starts.
TEST(SkinPicture, PicturesTooLargeOnceDecodedAreRefusedUndecoded) {
  const QByteArray topDown = Bmp32(8, -16);
  SkinPicture picture;
  ASSERT_TRUE(picture.loadFile(topDown));
  EXPECT_EQ(picture.size(), QSize(8, 16));
  EXPECT_EQ(picture.image().pixelColor(0, 0), QColor(Qt::red)); // the first row stored
  EXPECT_EQ(picture.image().pixelColor(0, 15), QColor(Qt::blue));
  // Each passes a check of the first frame's or the header's literal size.
  for (const QByteArray &file :
       {Bmp32(8, -20000), GifWithoutScreen(5000), JpegDeclaring(5000, 8)}) {
    EXPECT_FALSE(picture.loadFile(file));
    EXPECT_TRUE(picture.isNull());
  }
}

// Only formats this Qt build can write are tried, and at least three must be. Each is refused as a
// bare file and also when labelled TPngImage, so the class name alone does not pick a decoder.
TEST(SkinPicture, OnlyPngGifJpegAndBmpAreDecoded) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(qRgba(30, 60, 90, 255));
  const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
  int tried = 0;
  for (const char *format : {"ICNS", "ICO", "TIFF", "WEBP", "PPM", "XPM", "XBM", "CUR"}) {
    if (!writable.contains(QByteArray(format).toLower()))
      continue;
    SCOPED_TRACE(format);
    const QByteArray file = ImageFile(image, format);
    ASSERT_FALSE(file.isEmpty());
    ++tried;
    SkinPicture picture;
    EXPECT_FALSE(picture.loadFile(file));
    EXPECT_FALSE(picture.loadStreamed(PictureData("TPngImage", file)));
    EXPECT_TRUE(picture.isNull());
  }
  EXPECT_GE(tried, 3);
  // An MNG declaring 262156 x 9 pixels.
  QByteArray header(28, '\0');
  // The width and height are written big-endian at the start of the MHDR data, as in IHDR.
  qToBigEndian<quint32>(262156, header.data());
  qToBigEndian<quint32>(9, header.data() + 4);
  SkinPicture mng;
  EXPECT_FALSE(mng.loadFile(QByteArray("\x8aMNG\r\n\x1a\n", 8) + PngChunk("MHDR", header)));
}

// Four 16 Mi-pixel pictures against a budget of twice that: the first two fit and the other two
// are skipped, while the components themselves are still created.
TEST(SkinPicture, OneBudgetPaysForEveryPictureOfASkinLoad) {
  // 4096 x 4096 each: 16 Mi pixels, half the budget, however few bytes they decode into.
  const QByteArray large = PictureData("TPngImage", BlankPng(4096, 4096, PngKind::Mono1));
  std::vector<forms::Object> images;
  for (int i = 1; i <= 4; ++i)
    images.push_back(Component("TuImage", QStringLiteral("img%1").arg(i),
                               {Prop("Picture.Data", Binary(large))}));
  TuForm form;
  const SkinApplyResult result = ApplyComponentTree(form, MainFormTree(images));
  EXPECT_EQ(result.skipped, (QStringList{"img3.Picture.Data", "img4.Picture.Data"}));
  ASSERT_EQ(form.componentCount(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(dynamic_cast<TuImage *>(form.components()[i])->picture().isNull(), i >= 2) << i;
  // The next load has a budget of its own; outside a load only the per-picture limits hold.
  TuForm next;
  // The next load gets a fresh budget, so the same picture passes, and PictureBudget::active() is
  // null again once the loads are done.
  EXPECT_TRUE(ApplyComponentTree(next, MainFormTree({images[0]})).skipped.isEmpty());
  EXPECT_EQ(PictureBudget::active(), nullptr);
  SkinPicture loose;
  EXPECT_TRUE(loose.loadStreamed(large));
}

TEST(SkinPicture, PicturesAreChargedWhatTheyDecodeInto) {
  // 20 Mi pixels. Loads in this scope charge it, as the remaining counts show.
  PictureBudget budget(20 << 20);
  SkinPicture first, second, third, fourth;
  ASSERT_TRUE(first.loadFile(BlankPng(4096, 4096, PngKind::Mono1))); // 16 Mi
  // 16 bits a channel count twice: 2048 x 2048 charge 8 Mi, more than is left.
  EXPECT_FALSE(second.loadFile(BlankPng(2048, 2048, PngKind::Rgba16)));
  // The refused load charged nothing, so 20 - 16 = 4 Mi remain.
  EXPECT_EQ(budget.remaining(), 4 << 20);
  // An animation holds three canvases: 1024 x 1024 charge 3 Mi.
  EXPECT_TRUE(third.loadFile(AnimatedGifOnScreen(1024, 1024)));
  EXPECT_EQ(budget.remaining(), 1 << 20);
  // A second 3 Mi animation does not fit into 1 Mi, but a 1 Mi picture does: a charge equal to
  // what remains is allowed.
  EXPECT_FALSE(fourth.loadFile(AnimatedGifOnScreen(1024, 1024)));
  EXPECT_TRUE(fourth.loadFile(BlankPng(1024, 1024, PngKind::Mono1)));
  EXPECT_EQ(budget.remaining(), 0);
}

// Empty data counts as a successful load that empties the picture.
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
