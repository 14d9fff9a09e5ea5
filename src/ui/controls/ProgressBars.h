#pragma once
// Progress bars with 64-bit minimum, maximum and position: current file (TuCurProgressBar)
// and overall progress (TuAllProgressBar).
#include "ui/skin/SkinComponent.h"

#include <QWidget>

#include <cstdint>

namespace vexa {

// Keeps minimum <= position <= maximum: a minimum above the maximum or a maximum below the
// minimum is refused, a position outside the range is clamped.
class ProgressRange {
public:
  std::int64_t minimum() const { return min_; }
  std::int64_t maximum() const { return max_; }
  std::int64_t position() const { return position_; }
  // False (and nothing changed) when the value would invert the range.
  bool setMinimum(std::int64_t minimum);
  bool setMaximum(std::int64_t maximum);
  // Both ends, in the order that never inverts the range on the way (a range moved wholly above
  // or below the current one); false (and nothing changed) when minimum > maximum.
  bool setRange(std::int64_t minimum, std::int64_t maximum);
  void setPosition(std::int64_t position);
  // Position + delta without overflow, clamped.
  void advance(std::int64_t delta);
  // Share of the range covered, 0..1.
  double fraction() const;

private:
  std::int64_t min_ = 0;
  std::int64_t max_ = 100;
  std::int64_t position_ = 0;
};

class SkinProgressBar : public QWidget, public SkinComponent {
  Q_OBJECT
public:
  explicit SkinProgressBar(QWidget *parent = nullptr);
  std::int64_t minimum() const { return range_.minimum(); }
  std::int64_t maximum() const { return range_.maximum(); }
  std::int64_t position() const { return range_.position(); }
  bool setMinimum(std::int64_t minimum);
  bool setMaximum(std::int64_t maximum);
  bool setRange(std::int64_t minimum, std::int64_t maximum);
  void setPosition(std::int64_t position);
  void advance(std::int64_t delta);

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  bool setTransparent(bool transparent) override;
  void loaded() override;
  void paintEvent(QPaintEvent *event) override;

private:
  enum class Look { Normal, Paused, Error };
  QColor barStart() const;
  QColor barEnd() const;

  ProgressRange range_;
  std::optional<std::int64_t> streamedMin_, streamedMax_, streamedPosition_;
  TColor background_ = 0x202020;
  std::optional<TColor> start_, end_, frame_;
  bool transparent_ = false;
  bool vertical_ = false;
  Look look_ = Look::Normal;
};

class TuCurProgressBar : public SkinProgressBar {
  Q_OBJECT
public:
  using SkinProgressBar::SkinProgressBar;
  QString className() const override { return QStringLiteral("TuCurProgressBar"); }
};

class TuAllProgressBar : public SkinProgressBar {
  Q_OBJECT
public:
  using SkinProgressBar::SkinProgressBar;
  QString className() const override { return QStringLiteral("TuAllProgressBar"); }
};

} // namespace vexa
