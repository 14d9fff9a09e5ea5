/*
 * Skinned progress bars whose range and position are 64-bit. ProgressRange keeps minimum <=
 * position <= maximum and works out the covered fraction. SkinProgressBar wraps it, repaints after
 * every change, and takes its colours, style and orientation from skin properties. Min, Max and
 * Position streamed from a skin are only stored; loaded() applies them together once the whole
 * skin has been read. paintEvent draws a rounded background, a gradient bar sized by fraction()
 * and an optional frame.
 */
#include "ui/controls/ProgressBars.h"

#include "ui/skin/SkinValues.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

namespace vexa {

using namespace skin;

bool ProgressRange::setMinimum(std::int64_t minimum) {
  if (minimum > max_)
    return false;
  min_ = minimum;
  // Re-clamps the position into the new range. For example, position 10 becomes 40 after
  // setMinimum(40).
  setPosition(position_);
  return true;
}

bool ProgressRange::setMaximum(std::int64_t maximum) {
  if (maximum < min_)
    return false;
  max_ = maximum;
  setPosition(position_);
  return true;
}

bool ProgressRange::setRange(std::int64_t minimum, std::int64_t maximum) {
  if (minimum > maximum)
    return false;
  // A new minimum at or below the current maximum can go first. Otherwise the range moves wholly
  // upward, and the maximum must go first. From 0..100, the range 200..300 sets max 300, then min
  // 200. The range -50..-10 sets min -50, then max -10. Neither step can be refused, so their
  // results are not checked.
  if (minimum <= max_) {
    setMinimum(minimum);
    setMaximum(maximum);
  } else {
    setMaximum(maximum);
    setMinimum(minimum);
  }
  return true;
}

void ProgressRange::setPosition(std::int64_t position) {
  // std::clamp needs min_ <= max_, which every setter keeps.
  position_ = std::clamp(position, min_, max_);
}

void ProgressRange::advance(std::int64_t delta) {
  std::int64_t target;
  // On overflow the sum saturates at the 64-bit limit in the direction of delta, and setPosition
  // then clamps it into the range. For example, position INT64_MAX - 1 plus 5 becomes INT64_MAX
  // and then max_.
  if (__builtin_add_overflow(position_, delta, &target))
    target = delta > 0 ? std::numeric_limits<std::int64_t>::max()
                       : std::numeric_limits<std::int64_t>::min();
  setPosition(target);
}

double ProgressRange::fraction() const {
  // An empty range (max equal to min) counts as nothing done, which also avoids dividing by zero.
  if (max_ <= min_)
    return 0;
  // Differences of two 64-bit values need more than 64 bits.
  const long double span = static_cast<long double>(max_) - static_cast<long double>(min_);
  const long double done = static_cast<long double>(position_) - static_cast<long double>(min_);
  // For example, range 0..200 at position 50 gives 0.25. The full range INT64_MIN..INT64_MAX spans
  // more than int64 can hold, hence the long double arithmetic.
  return static_cast<double>(done / span);
}

SkinProgressBar::SkinProgressBar(QWidget *parent) : QWidget(parent), SkinComponent(this) {}

bool SkinProgressBar::setMinimum(std::int64_t minimum) {
  // Repaints even when the value was refused. The refusal is passed back to the caller.
  const bool accepted = range_.setMinimum(minimum);
  update();
  return accepted;
}

bool SkinProgressBar::setMaximum(std::int64_t maximum) {
  const bool accepted = range_.setMaximum(maximum);
  update();
  return accepted;
}

bool SkinProgressBar::setRange(std::int64_t minimum, std::int64_t maximum) {
  const bool accepted = range_.setRange(minimum, maximum);
  update();
  return accepted;
}

void SkinProgressBar::setPosition(std::int64_t position) {
  range_.setPosition(position);
  update();
}

void SkinProgressBar::advance(std::int64_t delta) {
  range_.advance(delta);
  update();
}

// Colours and looks take effect at once. The three range values wait for loaded(). Names in the
// final list are accepted and have no effect. Anything else is reported as unhandled.
bool SkinProgressBar::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "Min") || NameIs(name, "Max") || NameIs(name, "Position")) {
    const auto number = AsInteger(value);
    if (!number)
      return false;
    // Applied together once the skin is read: a stream may name Min before a larger Max.
    (NameIs(name, "Min")   ? streamedMin_
     : NameIs(name, "Max") ? streamedMax_
                           : streamedPosition_) = *number;
    return true;
  }
  if (NameIs(name, "BackgroundColor") || NameIs(name, "Colors.Start") || NameIs(name, "BarColor") ||
      NameIs(name, "Colors.End") || NameIs(name, "Colors.Frame")) {
    const auto c = AsColor(value);
    if (!c)
      return false;
    if (NameIs(name, "BackgroundColor"))
      background_ = *c;
    else
      (NameIs(name, "Colors.End") ? end_ : NameIs(name, "Colors.Frame") ? frame_ : start_) = *c;
    update();
    return true;
  }
  if (NameIs(name, "Style")) {
    const auto ident = AsIdent(value);
    if (!ident)
      return false;
    // Matched by substring, ignoring case, with "Pause" checked before "Error". Any other style
    // gives the normal look.
    look_ = ident->contains(QLatin1String("Pause"), Qt::CaseInsensitive)   ? Look::Paused
            : ident->contains(QLatin1String("Error"), Qt::CaseInsensitive) ? Look::Error
                                                                           : Look::Normal;
    update();
    return true;
  }
  if (NameIs(name, "Orientation")) {
    const auto o = AsEnum(value, {"pbHorizontal", "pbVertical"});
    if (!o)
      return false;
    // Index 1 is pbVertical.
    vertical_ = *o == 1;
    update();
    return true;
  }
  return NameIs(name, "Smooth") || NameIs(name, "Step") || NameIs(name, "SmoothReverse") ||
         NameIs(name, "MarqueeInterval");
}

void SkinProgressBar::loaded() {
  // An end the skin didn't name keeps its current value. If the streamed minimum is above the
  // streamed maximum, setRange refuses both and the old range stays.
  setRange(streamedMin_.value_or(range_.minimum()), streamedMax_.value_or(range_.maximum()));
  if (streamedPosition_)
    setPosition(*streamedPosition_);
  // Cleared so that a later load doesn't re-apply values from this stream.
  streamedMin_.reset();
  streamedMax_.reset();
  streamedPosition_.reset();
}

bool SkinProgressBar::setTransparent(bool transparent) {
  transparent_ = transparent;
  update();
  return true;
}

QColor SkinProgressBar::barStart() const {
  if (start_)
    return ToQColor(*start_);
  // Without an explicit start colour, the look picks one: yellow while paused, red on error, green
  // otherwise.
  switch (look_) {
  case Look::Paused:
    return QColor(0xF2, 0xD0, 0x52);
  case Look::Error:
    return QColor(0xE8, 0x55, 0x4A);
  default:
    return QColor(0x6C, 0xD8, 0x5A);
  }
}

QColor SkinProgressBar::barEnd() const {
  if (end_)
    return ToQColor(*end_);
  // Without an explicit end colour, the gradient runs to a darker shade of the start colour.
  return barStart().darker(160);
}

void SkinProgressBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so one-pixel lines fall on pixel centres and stay sharp when
  // antialiased.
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Corners round by up to 3 pixels, but never more than half the smaller side: a 200x10 bar gets
  // 3 and a 4x4 bar gets 2.
  const qreal radius = std::min<qreal>(3, std::min(width(), height()) / 2.0);
  if (!transparent_) {
    QPainterPath back;
    back.addRoundedRect(outer, radius, radius);
    painter.fillPath(back, ToQColor(background_));
  }
  const double done = range_.fraction();
  if (done > 0) {
    QRectF bar = outer.adjusted(1, 1, -1, -1);
    if (vertical_)
      bar.setTop(bar.bottom() - bar.height() * done);
    else
      bar.setWidth(bar.width() * done);
    // The gradient runs across the bar's thickness (top to bottom when horizontal, left to right
    // when vertical), so it doesn't stretch as progress grows.
    QLinearGradient gradient(bar.topLeft(), vertical_ ? bar.topRight() : bar.bottomLeft());
    gradient.setColorAt(0, barStart().lighter(115));
    gradient.setColorAt(0.5, barStart());
    gradient.setColorAt(1, barEnd());
    QPainterPath fill;
    // The fill sits one pixel inside the background, so its corner radius is one smaller, and
    // never below zero.
    fill.addRoundedRect(bar, std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
    painter.fillPath(fill, gradient);
  }
  if (frame_) {
    painter.setPen(ToQColor(*frame_));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outer, radius, radius);
  }
}

} // namespace vexa
