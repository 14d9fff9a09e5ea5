#pragma once
// Labels that drag their window: TuLable, and TuInfLable, the status label.
#include "ui/skin/SkinComponent.h"

#include <QLabel>

namespace vexa {

// Not auto-sized, transparent unless the skin says otherwise; mouse down drags the window.
class SkinLabel : public QLabel, public SkinComponent {
  Q_OBJECT
public:
  explicit SkinLabel(QWidget *parent = nullptr);
  void setCaptionText(const QString &caption);
  QString captionText() const { return caption_; }
  bool isTransparent() const { return transparent_; }

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  bool setCaption(const QString &caption) override;
  bool setTransparent(bool transparent) override;
  void applyColor(TColor color) override;

private:
  void showCaption();
  void applyAlignment();

  QString caption_;
  bool transparent_ = true;
  bool showAccelChar_ = true;
  Qt::Alignment horizontal_ = Qt::AlignLeft;
  Qt::Alignment vertical_ = Qt::AlignTop;
};

class TuLable : public SkinLabel {
  Q_OBJECT
public:
  using SkinLabel::SkinLabel;
  QString className() const override { return QStringLiteral("TuLable"); }
};

class TuInfLable : public SkinLabel {
  Q_OBJECT
public:
  using SkinLabel::SkinLabel;
  QString className() const override { return QStringLiteral("TuInfLable"); }
};

} // namespace vexa
