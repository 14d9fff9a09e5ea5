#pragma once
// A picture as a component stream carries it in `Picture.Data` and similar properties: an
// optional short string naming the graphic class (TPngImage, TBitmap, TGIFImage, TJPEGImage, ...)
// followed by the graphic's own file bytes (for TBitmap usually behind a u32 size).
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QBuffer;
class QMovie;

namespace vexa {

// Decoded memory all pictures of one skin may take together, in 32-bit pixels: 32 Mi of them are
// 128 MiB, two pictures of the largest size or a full-HD background sixteen times over.
inline constexpr qint64 kSkinPicturePixelBudget = qint64(32) << 20;

// The decoded-picture budget of one skin load. While one exists on a thread, every picture
// loaded there is charged what it will decode into before it is decoded, and refused once the
// budget cannot pay for it.
class PictureBudget {
public:
  explicit PictureBudget(qint64 pixels = kSkinPicturePixelBudget);
  ~PictureBudget();
  PictureBudget(const PictureBudget &) = delete;
  PictureBudget &operator=(const PictureBudget &) = delete;

  // The budget of the innermost load in progress on this thread, or nullptr.
  static PictureBudget *active();
  // Takes `pixels` from the budget; false (and nothing taken) when fewer remain.
  bool charge(qint64 pixels);
  qint64 remaining() const { return remaining_; }

private:
  qint64 remaining_;
  PictureBudget *outer_;
};

class SkinPicture : public QObject {
  Q_OBJECT
public:
  explicit SkinPicture(QObject *parent = nullptr);
  ~SkinPicture() override;

  // Replaces the picture with the streamed data; empty data clears it. False (and the
  // picture left empty) when the bytes hold no image that can be decoded, or one wider or
  // taller than 4096 pixels, or one that would decode into more than 64 MiB, or one the
  // active picture budget cannot pay for.
  bool loadStreamed(const QByteArray &data);
  // Loads the bytes of a PNG, GIF, JPEG or BMP file, recognised by its signature, within the
  // same limits. Other formats are refused undecoded.
  bool loadFile(const QByteArray &fileBytes);
  void clear();

  bool isNull() const;
  QSize size() const;
  // The image to draw now (the current frame of an animation).
  QImage image() const;
  bool isAnimated() const;
  // Starts an animation; nothing for a still picture.
  void startAnimation();
  bool isAnimationRunning() const;
  // The graphic class the stream named, or the one the content implies.
  QString graphicClass() const { return graphicClass_; }
  // The graphic in its own file format.
  QByteArray fileBytes() const { return fileBytes_; }
  // The pixels whose alpha is at least `threshold`, in the picture's own coordinates; the whole
  // picture when it is animated. Bounded as OpaqueRegion bounds it, and computed once per
  // picture and threshold.
  QRegion opaqueRegion(int threshold) const;

Q_SIGNALS:
  // The picture or its current frame changed.
  void changed();

private:
  QImage still_;
  std::unique_ptr<QBuffer> movieData_;
  std::unique_ptr<QMovie> movie_;
  QString graphicClass_;
  QByteArray fileBytes_;
  mutable std::vector<std::pair<int, QRegion>> shapes_;
};

// Splits streamed picture data into the graphic class name (empty when absent) and the bytes
// of the graphic file (a TBitmap's size prefix removed).
struct StreamedGraphic {
  QString graphicClass;
  QByteArray fileBytes;
};
StreamedGraphic SplitStreamedPicture(const QByteArray &data);

// What a picture file will decode into, read from its header the way its decoder reads it
// (a top-down BMP's negative height, the canvas a GIF's frames are drawn on); nothing for a
// file that is not a PNG, GIF, JPEG or BMP or whose header is cut short.
struct DecodedSize {
  QSize size;
  int bytesPerPixel = 4;
  bool animated = false;
};
std::optional<DecodedSize> PictureDecodedSize(const QByteArray &fileBytes);

} // namespace vexa
