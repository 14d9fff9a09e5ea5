/*
 * Shows one SkinPicture inside a widget that also drags its window. pictureRect() places the
 * picture from the Stretch, Proportional and Center flags, paintEvent() draws it there, and
 * shapeRegion() hands that area to a colour-keyed form. Both property changes and the picture's
 * changed signal resize the control when AutoSize is on, then repaint.
 */
#include "ui/controls/SkinImage.h"

#include "ui/skin/SkinValues.h"
#include "ui/windows/WindowSupport.h"

#include <QPainter>

namespace vexa {

using namespace skin;

TuImage::TuImage(QWidget *parent) : QWidget(parent), SkinComponent(this) {
  connect(&picture_, &SkinPicture::changed, this, [this] {
    if (autoSize_ && !picture_.isNull())
      resize(picture_.size());
    update();
  });
  EnableWindowDrag(*this);
}

QRect TuImage::pictureRect() const {
  const QSize natural = picture_.size();
  if (natural.isEmpty())
    return {};
  QSize size = natural;
  // Worked case: a 200x100 picture in a 100x100 control, with Proportional on and Stretch off, is
  // too wide and is scaled to 100x50. With both flags off it keeps 200x100 and the painter clips
  // it.
  if (stretch_ && !proportional_)
    size = this->size();
  else if ((stretch_ || natural.width() > width() || natural.height() > height()) && proportional_)
    size = natural.scaled(this->size(), Qt::KeepAspectRatio);
  QRect r(QPoint(), size);
  if (center_)
    r.moveCenter(rect().center());
  return r;
}

QRegion TuImage::shapeRegion(int alphaThreshold) const {
  const QRect r = pictureRect();
  if (r.isEmpty())
    return {};
  // The opaque mask only lines up with an unscaled still picture, so an animated or resized
  // picture counts as its whole rectangle.
  if (picture_.isAnimated() || r.size() != picture_.size())
    return QRegion(r) & rect();
  return picture_.opaqueRegion(alphaThreshold).translated(r.topLeft()) & rect();
}

bool TuImage::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "Picture.Data")) {
    const auto data = AsBinary(value);
    return data && picture_.loadStreamed(*data);
  }
  bool *flag = nullptr;
  if (NameIs(name, "Stretch"))
    flag = &stretch_;
  else if (NameIs(name, "Center"))
    flag = &center_;
  else if (NameIs(name, "Proportional"))
    flag = &proportional_;
  else if (NameIs(name, "AutoSize"))
    flag = &autoSize_;
  if (flag) {
    const auto b = AsBoolean(value);
    if (!b)
      return false;
    *flag = *b;
    if (autoSize_ && !picture_.isNull())
      resize(picture_.size());
    update();
    return true;
  }
  // IncrementalDisplay is accepted with any value but has no effect.
  return NameIs(name, "IncrementalDisplay");
}

bool TuImage::setTransparent(bool) {
  return true;
}

void TuImage::loaded() {
  picture_.startAnimation();
}

void TuImage::paintEvent(QPaintEvent *) {
  if (picture_.isNull())
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureRect(), picture_.image());
}

} // namespace vexa
