#include "ui/skin/SkinPicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QMovie>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vexa {
namespace {

// A skin's pictures are window backgrounds and buttons; a few bytes of PNG or GIF header can
// otherwise declare a picture that decodes into hundreds of MiB.
constexpr int kMaxPictureSide = 4096;
// A kMaxPictureSide square at 32 bits a pixel; bounds decoders that learn the size only while
// decoding, and pixel formats wider than 32 bits.
constexpr int kPictureAllocationLimitMiB = 64;

// QImageReader's allocation limit is process-wide: lowered while a picture is decoded (never
// raised above a lower limit set elsewhere), restored afterwards.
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

bool StartsWith(const QByteArray &bytes, const char *signature, qsizetype length) {
  return bytes.size() >= length && std::memcmp(bytes.constData(), signature, length) == 0;
}

bool IsPng(const QByteArray &b) {
  return StartsWith(b, "\x89PNG\r\n\x1a\n", 8);
}
bool IsGif(const QByteArray &b) {
  return StartsWith(b, "GIF87a", 6) || StartsWith(b, "GIF89a", 6);
}
bool IsJpeg(const QByteArray &b) {
  return StartsWith(b, "\xff\xd8\xff", 3);
}
bool IsBmp(const QByteArray &b) {
  return StartsWith(b, "BM", 2) && b.size() >= 14;
}
bool HasKnownSignature(const QByteArray &b) {
  return IsPng(b) || IsGif(b) || IsJpeg(b) || IsBmp(b);
}

bool IsIdentifier(const QByteArray &text) {
  if (text.isEmpty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
    return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

quint32 ReadU32(const QByteArray &bytes, qsizetype at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<quint32>(p[3]) << 24);
}

quint16 ReadU16(const QByteArray &bytes, qsizetype at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
  return static_cast<quint16>(p[0] | (p[1] << 8));
}

bool WithinPictureLimit(QSize size) {
  return size.width() <= kMaxPictureSide && size.height() <= kMaxPictureSide;
}

// Checks the size the header declares, before anything is decoded. A GIF decodes every frame
// onto its logical screen, while the reader reports only the first frame's size. A format that
// declares no size up front is left to the allocation limit.
bool DeclaresAcceptableSize(const QByteArray &fileBytes) {
  if (IsGif(fileBytes) && fileBytes.size() >= 10 &&
      !WithinPictureLimit(QSize(ReadU16(fileBytes, 6), ReadU16(fileBytes, 8))))
    return false;
  QBuffer buffer;
  buffer.setData(fileBytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  return !size.isValid() || WithinPictureLimit(size);
}

QString ClassFromContent(const QByteArray &b) {
  if (IsPng(b))
    return QStringLiteral("TPngImage");
  if (IsGif(b))
    return QStringLiteral("TGIFImage");
  if (IsJpeg(b))
    return QStringLiteral("TJPEGImage");
  if (IsBmp(b))
    return QStringLiteral("TBitmap");
  return {};
}

} // namespace

StreamedGraphic SplitStreamedPicture(const QByteArray &data) {
  StreamedGraphic result;
  QByteArray payload = data;
  const int nameLength = data.isEmpty() ? 0 : static_cast<unsigned char>(data[0]);
  if (!HasKnownSignature(data) && nameLength > 0 && data.size() > nameLength &&
      IsIdentifier(data.mid(1, nameLength))) {
    result.graphicClass = QString::fromLatin1(data.mid(1, nameLength));
    payload = data.mid(1 + nameLength);
  }
  // A bitmap's data is its size followed by the BMP file.
  if (!HasKnownSignature(payload) && payload.size() >= 6 && StartsWith(payload.mid(4), "BM", 2) &&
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
  // A movie's later frames, and its rewinds when it loops, decode onto a canvas of the size its
  // first frame got here, under the limit.
  const PictureAllocationLimit limit;
  if (!DeclaresAcceptableSize(fileBytes))
    return false;
  if (IsGif(fileBytes)) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(fileBytes);
    buffer->open(QIODevice::ReadOnly);
    auto movie = std::make_unique<QMovie>(buffer.get(), QByteArray("gif"));
    if (movie->isValid() && movie->frameCount() != 1 && movie->jumpToFrame(0) &&
        !movie->currentImage().isNull()) {
      connect(movie.get(), &QMovie::frameChanged, this, &SkinPicture::changed);
      movieData_ = std::move(buffer);
      movie_ = std::move(movie);
    }
  }
  if (!movie_) {
    QBuffer buffer;
    buffer.setData(fileBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    still_ = reader.read();
    if (still_.isNull())
      return false;
  }
  fileBytes_ = fileBytes;
  graphicClass_ = ClassFromContent(fileBytes);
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

} // namespace vexa
