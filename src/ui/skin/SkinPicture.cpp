#include "ui/skin/SkinPicture.h"

#include "core/Trace.h"
#include "ui/skin/PictureShape.h"

#include <QBuffer>
#include <QImageReader>
#include <QMovie>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace vexa {
namespace {

// A skin's pictures are window backgrounds and buttons; a few bytes of PNG or GIF header can
// otherwise declare a picture that decodes into hundreds of MiB.
constexpr int kMaxPictureSide = 4096;
// A kMaxPictureSide square at 32 bits a pixel.
constexpr int kPictureAllocationLimitMiB = 64;
constexpr qint64 kMaxPictureBytes = qint64(kPictureAllocationLimitMiB) << 20;
// An animation holds its decoder's canvas, the canvas saved for frames that restore it, and
// the frame shown.
constexpr qint64 kAnimationCopies = 3;

// QImageReader's allocation limit is process-wide: lowered while a picture is decoded (never
// raised above a lower limit set elsewhere), restored afterwards. A backstop for what the
// header checks below cannot see.
class PictureAllocationLimit {
public:
  PictureAllocationLimit() : previous_(QImageReader::allocationLimit()) {
    QImageReader::setAllocationLimit(previous_ > 0 ? std::min(previous_, kPictureAllocationLimitMiB)
                                                   : kPictureAllocationLimitMiB);
  }
  ~PictureAllocationLimit() { QImageReader::setAllocationLimit(previous_); }
  PictureAllocationLimit(const PictureAllocationLimit &) = delete;
  PictureAllocationLimit &operator=(const PictureAllocationLimit &) = delete;

private:
  const int previous_;
};

thread_local PictureBudget *activeBudget = nullptr;

bool StartsWith(const QByteArray &bytes, const char *signature, qsizetype length) {
  return bytes.size() >= length && std::memcmp(bytes.constData(), signature, length) == 0;
}

enum class PictureFormat { Png, Gif, Jpeg, Bmp };

std::optional<PictureFormat> FormatOf(const QByteArray &b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n", 8))
    return PictureFormat::Png;
  if (StartsWith(b, "GIF87a", 6) || StartsWith(b, "GIF89a", 6))
    return PictureFormat::Gif;
  if (StartsWith(b, "\xff\xd8\xff", 3))
    return PictureFormat::Jpeg;
  if (StartsWith(b, "BM", 2) && b.size() >= 14)
    return PictureFormat::Bmp;
  return std::nullopt;
}

// The name of the one reader a format is decoded with.
QByteArray ReaderFormat(PictureFormat format) {
  switch (format) {
  case PictureFormat::Png:
    return "png";
  case PictureFormat::Gif:
    return "gif";
  case PictureFormat::Jpeg:
    return "jpeg";
  case PictureFormat::Bmp:
    return "bmp";
  }
  return {};
}

QString ClassOf(PictureFormat format) {
  switch (format) {
  case PictureFormat::Png:
    return QStringLiteral("TPngImage");
  case PictureFormat::Gif:
    return QStringLiteral("TGIFImage");
  case PictureFormat::Jpeg:
    return QStringLiteral("TJPEGImage");
  case PictureFormat::Bmp:
    return QStringLiteral("TBitmap");
  }
  return {};
}

bool IsIdentifier(const QByteArray &text) {
  if (text.isEmpty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
    return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

quint8 Byte(const QByteArray &bytes, qsizetype at) {
  return static_cast<quint8>(bytes.at(at));
}
quint16 ReadU16(const QByteArray &bytes, qsizetype at) {
  return static_cast<quint16>(Byte(bytes, at) | (Byte(bytes, at + 1) << 8));
}
quint32 ReadU32(const QByteArray &bytes, qsizetype at) {
  return ReadU16(bytes, at) | (static_cast<quint32>(ReadU16(bytes, at + 2)) << 16);
}
quint16 ReadU16BigEndian(const QByteArray &bytes, qsizetype at) {
  return static_cast<quint16>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}
quint32 ReadU32BigEndian(const QByteArray &bytes, qsizetype at) {
  return (static_cast<quint32>(ReadU16BigEndian(bytes, at)) << 16) |
         ReadU16BigEndian(bytes, at + 2);
}

std::optional<DecodedSize> Sized(qint64 width, qint64 height, int bytesPerPixel) {
  if (width <= 0 || height <= 0)
    return std::nullopt;
  return DecodedSize{QSize(static_cast<int>(std::min<qint64>(width, INT_MAX)),
                           static_cast<int>(std::min<qint64>(height, INT_MAX))),
                     bytesPerPixel, false};
}

// The first chunk is IHDR: width and height, then the bit depth (16 bits a channel decodes
// into 64-bit pixels).
std::optional<DecodedSize> PngSize(const QByteArray &b) {
  if (b.size() < 33 || b.mid(12, 4) != "IHDR")
    return std::nullopt;
  return Sized(ReadU32BigEndian(b, 16), ReadU32BigEndian(b, 20), Byte(b, 24) == 16 ? 8 : 4);
}

// Sub-blocks from `at` up to and past their terminating empty block.
qsizetype SkipSubBlocks(const QByteArray &b, qsizetype at) {
  while (at < b.size()) {
    const int length = Byte(b, at);
    at += 1 + length;
    if (length == 0)
      break;
  }
  return at;
}

qsizetype ColourTableSize(quint8 flags) {
  return (flags & 0x80) ? 3 * (qsizetype(2) << (flags & 7)) : 0;
}

// The GIF decoder draws every frame on one canvas, the logical screen; a side the screen leaves
// at zero reaches to the first frame's far edge.
int GifCanvasSide(int screen, int frameOffset, int frameSide) {
  return screen > 0 ? screen : frameOffset + frameSide;
}

std::optional<DecodedSize> GifSize(const QByteArray &b) {
  if (b.size() < 13)
    return std::nullopt;
  const QSize screen(ReadU16(b, 6), ReadU16(b, 8));
  qsizetype at = 13 + ColourTableSize(Byte(b, 10));
  std::optional<QRect> firstFrame;
  int frames = 0;
  while (at < b.size()) {
    const quint8 block = Byte(b, at);
    if (block == 0x21) {
      at = SkipSubBlocks(b, at + 2);
    } else if (block == 0x2C && at + 10 <= b.size()) {
      if (!firstFrame)
        firstFrame =
            QRect(ReadU16(b, at + 1), ReadU16(b, at + 3), ReadU16(b, at + 5), ReadU16(b, at + 7));
      ++frames;
      at += 10 + ColourTableSize(Byte(b, at + 9));
      at = SkipSubBlocks(b, at + 1); // past the LZW code size
    } else {
      break; // the trailer, or damage
    }
  }
  if (!firstFrame)
    return std::nullopt;
  auto size = Sized(GifCanvasSide(screen.width(), firstFrame->x(), firstFrame->width()),
                    GifCanvasSide(screen.height(), firstFrame->y(), firstFrame->height()), 4);
  if (size)
    size->animated = frames > 1;
  return size;
}

bool IsStartOfFrame(quint8 marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The frame header (SOFn) among the segments before the scan: height, then width.
std::optional<DecodedSize> JpegSize(const QByteArray &b) {
  qsizetype at = 2;
  while (at + 4 <= b.size()) {
    if (Byte(b, at) != 0xFF)
      return std::nullopt;
    const quint8 marker = Byte(b, at + 1);
    if (marker == 0xFF) { // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // markers without a segment
      at += 2;
      continue;
    }
    if (IsStartOfFrame(marker))
      return at + 9 <= b.size() ? Sized(ReadU16BigEndian(b, at + 7), ReadU16BigEndian(b, at + 5), 4)
                                : std::nullopt;
    const int length = ReadU16BigEndian(b, at + 2);
    if (marker == 0xDA || marker == 0xD9 || length < 2)
      return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// The info header's width and height; a negative height is a top-down bitmap of that many
// rows.
std::optional<DecodedSize> BmpSize(const QByteArray &b) {
  if (b.size() < 18)
    return std::nullopt;
  const quint32 headerSize = ReadU32(b, 14);
  if (headerSize == 12) // OS/2 core header: 16-bit sides
    return b.size() >= 22 ? Sized(ReadU16(b, 18), ReadU16(b, 20), 4) : std::nullopt;
  if (headerSize < 16 || b.size() < 26)
    return std::nullopt;
  const qint64 width = static_cast<qint32>(ReadU32(b, 18));
  const qint64 height = static_cast<qint32>(ReadU32(b, 22));
  return Sized(width, height < 0 ? -height : height, 4);
}

bool WithinPictureLimits(const DecodedSize &decoded) {
  const QSize size = decoded.size;
  return size.width() <= kMaxPictureSide && size.height() <= kMaxPictureSide &&
         qint64(size.width()) * size.height() * decoded.bytesPerPixel <= kMaxPictureBytes;
}

// What a picture costs the skin's budget, in 32-bit pixels.
qint64 BudgetCost(const DecodedSize &decoded) {
  const qint64 pixels = qint64(decoded.size.width()) * decoded.size.height();
  return pixels * decoded.bytesPerPixel / 4 * (decoded.animated ? kAnimationCopies : 1);
}

bool ReaderInstalled(const QByteArray &format) {
  // Qt Gui reads PNG and BMP itself; the list of formats loads every image plugin (TIFF, WebP,
  // MNG ... and their libraries), which a skin of PNG pictures never needs.
  if (format == "png" || format == "bmp")
    return true;
  static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  return formats.contains(format);
}

// Decodes with the format's own reader only: no other image plugin is asked, whatever the
// bytes look like to it.
QImage DecodeStill(const QByteArray &fileBytes, const QByteArray &format) {
  QBuffer buffer;
  buffer.setData(fileBytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  return reader.read();
}

QString SizeText(QSize size) {
  return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

} // namespace

PictureBudget::PictureBudget(qint64 pixels) : remaining_(pixels), outer_(activeBudget) {
  activeBudget = this;
}

PictureBudget::~PictureBudget() {
  activeBudget = outer_;
}

PictureBudget *PictureBudget::active() {
  return activeBudget;
}

bool PictureBudget::charge(qint64 pixels) {
  if (pixels > remaining_)
    return false;
  remaining_ -= pixels;
  return true;
}

std::optional<DecodedSize> PictureDecodedSize(const QByteArray &fileBytes) {
  const auto format = FormatOf(fileBytes);
  if (!format)
    return std::nullopt;
  switch (*format) {
  case PictureFormat::Png:
    return PngSize(fileBytes);
  case PictureFormat::Gif:
    return GifSize(fileBytes);
  case PictureFormat::Jpeg:
    return JpegSize(fileBytes);
  case PictureFormat::Bmp:
    return BmpSize(fileBytes);
  }
  return std::nullopt;
}

StreamedGraphic SplitStreamedPicture(const QByteArray &data) {
  StreamedGraphic result;
  QByteArray payload = data;
  const int nameLength = data.isEmpty() ? 0 : static_cast<unsigned char>(data[0]);
  if (!FormatOf(data) && nameLength > 0 && data.size() > nameLength &&
      IsIdentifier(data.mid(1, nameLength))) {
    result.graphicClass = QString::fromLatin1(data.mid(1, nameLength));
    payload = data.mid(1 + nameLength);
  }
  // A bitmap's data is its size followed by the BMP file.
  if (!FormatOf(payload) && payload.size() >= 6 && StartsWith(payload.mid(4), "BM", 2) &&
      ReadU32(payload, 0) <= static_cast<quint32>(payload.size() - 4))
    payload = payload.mid(4, ReadU32(payload, 0));
  result.fileBytes = payload;
  return result;
}

SkinPicture::SkinPicture(QObject *parent) : QObject(parent) {}
SkinPicture::~SkinPicture() = default;

bool SkinPicture::loadStreamed(const QByteArray &data) {
  if (data.isEmpty()) {
    clear();
    return true;
  }
  StreamedGraphic graphic = SplitStreamedPicture(data);
  if (graphic.fileBytes.isEmpty()) {
    clear();
    graphicClass_ = graphic.graphicClass;
    return !graphic.graphicClass.isEmpty();
  }
  if (!loadFile(graphic.fileBytes))
    return false;
  if (!graphic.graphicClass.isEmpty())
    graphicClass_ = graphic.graphicClass;
  return true;
}

bool SkinPicture::loadFile(const QByteArray &fileBytes) {
  clear();
  const auto format = FormatOf(fileBytes);
  const auto decoded = PictureDecodedSize(fileBytes);
  if (!format || !decoded || !ReaderInstalled(ReaderFormat(*format))) {
    Log(QStringLiteral("skin: picture refused: not a whole PNG, GIF, JPEG or BMP header"));
    return false;
  }
  if (!WithinPictureLimits(*decoded)) {
    Log(QStringLiteral("skin: picture refused: it decodes to %1").arg(SizeText(decoded->size)));
    return false;
  }
  PictureBudget *budget = PictureBudget::active();
  if (budget && !budget->charge(BudgetCost(*decoded))) {
    Log(QStringLiteral("skin: picture refused: a %1 picture is past the skin's picture budget "
                       "(%2 of %3 pixels left)")
            .arg(SizeText(decoded->size))
            .arg(budget->remaining())
            .arg(kSkinPicturePixelBudget));
    return false;
  }
  // A movie's later frames, and its rewinds when it loops, decode onto the canvas its first
  // frame got here, under the limit.
  const PictureAllocationLimit limit;
  if (decoded->animated) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(fileBytes);
    buffer->open(QIODevice::ReadOnly);
    auto movie = std::make_unique<QMovie>(buffer.get(), ReaderFormat(*format));
    if (movie->isValid() && movie->frameCount() != 1 && movie->jumpToFrame(0) &&
        !movie->currentImage().isNull()) {
      connect(movie.get(), &QMovie::frameChanged, this, &SkinPicture::changed);
      movieData_ = std::move(buffer);
      movie_ = std::move(movie);
    }
  }
  if (!movie_) {
    still_ = DecodeStill(fileBytes, ReaderFormat(*format));
    if (still_.isNull() || still_.width() > kMaxPictureSide || still_.height() > kMaxPictureSide) {
      still_ = QImage();
      return false;
    }
  }
  fileBytes_ = fileBytes;
  graphicClass_ = ClassOf(*format);
  Q_EMIT changed();
  return true;
}

void SkinPicture::clear() {
  const bool hadPicture = !isNull();
  movie_.reset();
  movieData_.reset();
  still_ = QImage();
  fileBytes_.clear();
  graphicClass_.clear();
  shapes_.clear();
  if (hadPicture)
    Q_EMIT changed();
}

bool SkinPicture::isNull() const {
  return !movie_ && still_.isNull();
}

QSize SkinPicture::size() const {
  if (movie_)
    return movie_->currentImage().size();
  return still_.size();
}

QImage SkinPicture::image() const {
  return movie_ ? movie_->currentImage() : still_;
}

bool SkinPicture::isAnimated() const {
  return movie_ != nullptr;
}

void SkinPicture::startAnimation() {
  if (movie_ && movie_->state() != QMovie::Running)
    movie_->start();
}

bool SkinPicture::isAnimationRunning() const {
  return movie_ && movie_->state() == QMovie::Running;
}

QRegion SkinPicture::opaqueRegion(int threshold) const {
  if (isNull())
    return {};
  if (movie_)
    return QRegion(QRect(QPoint(), size()));
  for (const auto &[cachedThreshold, region] : shapes_)
    if (cachedThreshold == threshold)
      return region;
  int cellSide = 1;
  const QRegion region = OpaqueRegion(still_, threshold, kMaxPictureShapeRects, &cellSide);
  if (cellSide > 1)
    Log(QStringLiteral("skin: the alpha of a %1 picture needs more than %2 rectangles; its "
                       "shape is taken on %3-pixel cells")
            .arg(SizeText(still_.size()))
            .arg(kMaxPictureShapeRects)
            .arg(cellSide));
  shapes_.emplace_back(threshold, region);
  return region;
}

} // namespace vexa
