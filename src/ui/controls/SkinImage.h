#pragma once
// TuImage: a picture (PNG with alpha, BMP, JPEG, animated GIF) that drags its window.
#include "ui/skin/SkinComponent.h"
#include "ui/skin/SkinPicture.h"

#include <QWidget>

namespace vexa {

class TuImage : public QWidget, public SkinComponent {
  Q_OBJECT
public:
  explicit TuImage(QWidget *parent = nullptr);
  QString className() const override { return QStringLiteral("TuImage"); }
  SkinPicture &picture() { return picture_; }
  const SkinPicture &picture() const { return picture_; }
  // Where the picture is drawn inside the control.
  QRect pictureRect() const;
  QRegion shapeRegion(int alphaThreshold) const override;

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  bool setTransparent(bool transparent) override;
  void loaded() override;
  void paintEvent(QPaintEvent *event) override;

private:
  SkinPicture picture_;
  bool stretch_ = false;
  bool center_ = false;
  bool proportional_ = false;
  bool autoSize_ = false;
};

} // namespace vexa
