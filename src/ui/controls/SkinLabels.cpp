/*
 * Keeps the caption a skin sets apart from the text the QLabel shows. setCaptionText() stores the
 * caption, and showCaption() shows it without accelerator ampersands while ShowAccelChar is on, so
 * toggling that property redisplays from the original. Alignment and Layout each store one flag,
 * which applyAlignment() combines. Background fill follows the transparent flag.
 */
#include "ui/controls/SkinLabels.h"

#include "ui/skin/SkinValues.h"
#include "ui/windows/WindowSupport.h"

namespace vexa {

using namespace skin;

namespace {
// "&&" shows one ampersand; a single one marks the accelerator and is not shown.
QString WithoutAccelerators(const QString &caption) {
  QString shown;
  // Trace: "A&&B" skips the first '&' and keeps the second, giving "A&B". "&File" gives "File". A
  // trailing '&' has nothing after it and is dropped.
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&' && i + 1 < caption.size())
      ++i;
    else if (caption[i] == u'&')
      continue;
    shown += caption[i];
  }
  return shown;
}
} // namespace

SkinLabel::SkinLabel(QWidget *parent) : QLabel(parent), SkinComponent(this) {
  // Plain text, so '&' and anything that looks like markup are shown literally.
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(false);
  applyAlignment();
  EnableWindowDrag(*this);
}

void SkinLabel::setCaptionText(const QString &caption) {
  caption_ = caption;
  showCaption();
}

void SkinLabel::showCaption() {
  setText(showAccelChar_ ? WithoutAccelerators(caption_) : caption_);
}

void SkinLabel::applyAlignment() {
  setAlignment(horizontal_ | vertical_);
}

bool SkinLabel::setCaption(const QString &caption) {
  setCaptionText(caption);
  return true;
}

bool SkinLabel::setTransparent(bool transparent) {
  transparent_ = transparent;
  setAutoFillBackground(!transparent);
  update();
  return true;
}

void SkinLabel::applyColor(TColor color) {
  SkinComponent::applyColor(color);
  // Whatever the base call does to the palette, the fill is set again from transparent_, so a
  // transparent label stays unfilled.
  setAutoFillBackground(!transparent_);
}

bool SkinLabel::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "Alignment")) {
    // The enum index follows the order of this list: 0 left, 1 right, 2 centre.
    const auto a = AsEnum(value, {"taLeftJustify", "taRightJustify", "taCenter"});
    if (!a)
      return false;
    horizontal_ = *a == 0 ? Qt::AlignLeft : *a == 1 ? Qt::AlignRight : Qt::AlignHCenter;
    applyAlignment();
    return true;
  }
  if (NameIs(name, "Layout")) {
    const auto l = AsEnum(value, {"tlTop", "tlCenter", "tlBottom"});
    if (!l)
      return false;
    vertical_ = *l == 0 ? Qt::AlignTop : *l == 1 ? Qt::AlignVCenter : Qt::AlignBottom;
    applyAlignment();
    return true;
  }
  if (NameIs(name, "WordWrap")) {
    const auto wrap = AsBoolean(value);
    if (!wrap)
      return false;
    setWordWrap(*wrap);
    return true;
  }
  if (NameIs(name, "ShowAccelChar")) {
    const auto show = AsBoolean(value);
    if (!show)
      return false;
    showAccelChar_ = *show;
    showCaption();
    return true;
  }
  // These labels never size themselves to their text.
  if (NameIs(name, "AutoSize") || NameIs(name, "EllipsisPosition") || NameIs(name, "GlowSize") ||
      NameIs(name, "FocusControl"))
    return true;
  // Any other property is reported as not handled.
  return false;
}

} // namespace vexa
