#pragma once
// A picture as a component stream carries it in `Picture.Data` and similar properties: an
// optional short string naming the graphic class (TPngImage, TBitmap, TGIFImage, TJPEGImage, ...)
// followed by the graphic's own file bytes (for TBitmap usually behind a u32 size).
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class QBuffer;
class QMovie;

namespace vexa {

class SkinPicture : public QObject {
  Q_OBJECT
public:
  explicit SkinPicture(QObject *parent = nullptr);
  ~SkinPicture() override;

  // Replaces the picture with the streamed data; empty data clears it. False (and the
  // picture left empty) when the bytes hold no image that can be decoded, or one wider or
  // taller than 4096 pixels, or one that would decode into more than 64 MiB.
  bool loadStreamed(const QByteArray &data);
  // Loads a graphic file's bytes (PNG, GIF, JPEG, BMP, ...), recognised by content, within the
  // same limits.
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

Q_SIGNALS:
  // The picture or its current frame changed.
  void changed();

private:
  QImage still_;
  std::unique_ptr<QBuffer> movieData_;
  std::unique_ptr<QMovie> movie_;
  QString graphicClass_;
  QByteArray fileBytes_;
};

// Splits streamed picture data into the graphic class name (empty when absent) and the bytes
// of the graphic file (a TBitmap's size prefix removed).
struct StreamedGraphic {
  QString graphicClass;
  QByteArray fileBytes;
};
StreamedGraphic SplitStreamedPicture(const QByteArray &data);

} // namespace vexa
