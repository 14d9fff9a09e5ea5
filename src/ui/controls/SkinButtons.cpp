/*
 * Skinned image buttons and the launcher's command buttons built on them. TuImageButton picks a
 * picture for the current state (normal, hot, pressed or disabled) and tracks hover, with a timer
 * as a fallback. It takes clicks only on visible pixels or on a caption, and reports the shape it
 * covers. A click runs the virtual clickAction through RunReportingErrors. Each subclass's
 * clickAction asks the shared application object for one command and does nothing when there is
 * none, except the close button. Commands that can take a while run with their button disabled by
 * DisabledWhileRunning.
 */
#include "ui/controls/SkinButtons.h"

#include "core/Application.h"
#include "ui/skin/SkinValues.h"
#include "ui/windows/CommandErrors.h"
#include "ui/windows/WindowSupport.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QPointer>

namespace vexa {

using namespace skin;

namespace {

// How much of a disabled button's caption (and of its picture, when it has no picture of its
// own for the state) shows through.
constexpr qreal kDisabledOpacity = 0.45;

// Keeps a button disabled while its command runs; enabled again however the command ends
// (unless the command destroyed the button).
class DisabledWhileRunning {
public:
  // Not copyable, so exactly one guard re-enables the button.
  explicit DisabledWhileRunning(QWidget *button) : button_(button) { button->setEnabled(false); }
  ~DisabledWhileRunning() {
    if (button_)
      button_->setEnabled(true);
  }
  DisabledWhileRunning(const DisabledWhileRunning &) = delete;
  DisabledWhileRunning &operator=(const DisabledWhileRunning &) = delete;

private:
  // A QPointer turns null when the widget is deleted, so the destructor doesn't touch a button the
  // command destroyed.
  QPointer<QWidget> button_;
};

// The application object, kept alive for the duration of one command.
std::shared_ptr<IuApplication> Application() {
  // Returns a copy of the shared pointer, which can be null. Callers test it before use.
  return g_IuApplication;
}

} // namespace

TuImageButton::TuImageButton(QWidget *parent) : QAbstractButton(parent), SkinComponent(this) {
  // Without WA_Hover the widget gets no hover events, and the hot picture would never show.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  // Reloading any state picture repaints the button.
  for (SkinPicture *p : {&picture_, &pictureHot_, &pictureDown_, &pictureDisabled_})
    connect(p, &SkinPicture::changed, this, qOverload<>(&QWidget::update));
  connect(this, &QAbstractButton::clicked, this,
          [this] { RunReportingErrors([this] { clickAction(); }); });
  // The toolkit can lose the leave event when a drop-down list closes over the button, which
  // would leave it drawn hot; while it is hot, the pointer's position is checked.
  hotWatch_.setInterval(200);
  connect(&hotWatch_, &QTimer::timeout, this, [this] {
    if (!isVisible() || !pointerInside())
      setHot(false);
  });
}

// The watch timer runs only while the button is hot. A repeated setHot(true) restarts it.
void TuImageButton::setHot(bool hot) {
  if (hot)
    hotWatch_.start();
  else
    hotWatch_.stop();
  if (hot_ == hot)
    return;
  hot_ = hot;
  update();
}

bool TuImageButton::pointerInside() const {
  return rect().contains(mapFromGlobal(QCursor::pos()));
}

QSize TuImageButton::sizeHint() const {
  // Without a picture the button suggests a 75x25 size. With one, it suggests the picture's
  // natural size.
  return picture_.isNull() ? QSize(75, 25) : picture_.size();
}

bool TuImageButton::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  SkinPicture *target = nullptr;
  // Picture.Data and Glyph.Data both load the normal picture.
  if (NameIs(name, "Picture.Data") || NameIs(name, "Glyph.Data"))
    target = &picture_;
  else if (NameIs(name, "PictureHot.Data"))
    target = &pictureHot_;
  else if (NameIs(name, "PictureDown.Data"))
    target = &pictureDown_;
  else if (NameIs(name, "PictureDisabled.Data"))
    target = &pictureDisabled_;
  if (target) {
    const auto data = AsBinary(value);
    // A value that is not binary, or that doesn't load, is reported as refused.
    return data && target->loadStreamed(*data);
  }
  if (NameIs(name, "Stretch")) {
    const auto stretch = AsBoolean(value);
    if (!stretch)
      return false;
    stretch_ = *stretch;
    update();
    return true;
  }
  // Names not listed are reported as unhandled.
  return false;
}

bool TuImageButton::setCaption(const QString &caption) {
  setText(caption);
  return true;
}

// Disabled: the disabled picture if there is one, else the normal one. Pressed: the down picture,
// else the hot one. Hovered: the hot one. Otherwise the normal one. A missing state picture falls
// back to the next in that list.
const SkinPicture &TuImageButton::pictureForState() const {
  if (!isEnabled())
    return pictureDisabled_.isNull() ? picture_ : pictureDisabled_;
  if (isDown() && !pictureDown_.isNull())
    return pictureDown_;
  if ((hot_ || isDown()) && !pictureHot_.isNull())
    return pictureHot_;
  return picture_;
}

QRect TuImageButton::pictureRect(const SkinPicture &picture) const {
  if (stretch_)
    return rect();
  // Unstretched pictures keep their natural size, centred. A picture larger than the button is cut
  // off at its edges.
  QRect r(QPoint(), picture.size());
  r.moveCenter(rect().center());
  return r;
}

void TuImageButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const SkinPicture &picture = pictureForState();
  // A disabled picture of its own is drawn as it is. Only a borrowed normal picture is faded.
  const bool greyedOut = !isEnabled() && pictureDisabled_.isNull();
  if (greyedOut)
    painter.setOpacity(kDisabledOpacity);
  if (!picture.isNull())
    painter.drawImage(pictureRect(picture), picture.image());
  if (!text().isEmpty()) {
    // A bright caption on a disabled picture would still look clickable.
    painter.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::ButtonText));
    // The caption moves one pixel down and right while pressed.
    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint();
    painter.drawText(rect().translated(shift), Qt::AlignCenter, text());
  }
}

// No picture: the whole button is clickable. Outside the picture, or on a fully transparent pixel,
// a click counts only when there is a caption. Pictures without an alpha channel count everywhere
// they cover.
bool TuImageButton::hitButton(const QPoint &pos) const {
  if (!rect().contains(pos))
    return false;
  if (picture_.isNull())
    return true;
  const QRect r = pictureRect(picture_);
  if (!r.contains(pos))
    return !text().isEmpty();
  const QImage image = picture_.image();
  // Maps the point from widget to picture pixels. A 40x20 picture stretched to 80x40 maps the
  // offset (30,10) to pixel (15,5). The std::max guards against an empty rectangle.
  const QPoint at((pos.x() - r.x()) * image.width() / std::max(1, r.width()),
                  (pos.y() - r.y()) * image.height() / std::max(1, r.height()));
  return !image.hasAlphaChannel() || qAlpha(image.pixel(at)) > 0 || !text().isEmpty();
}

// Unites what every state picture covers, so a shape built from it fits whichever picture is
// shown. Animated or scaled pictures count as their full rectangle, because their opaque pixels at
// natural size don't match what is drawn. A caption, or no opaque pixels at all, adds the whole
// button. The result is cut to the button.
QRegion TuImageButton::shapeRegion(int alphaThreshold) const {
  QRegion region;
  for (const SkinPicture *p : {&picture_, &pictureHot_, &pictureDown_, &pictureDisabled_}) {
    if (p->isNull())
      continue;
    const QRect r = pictureRect(*p);
    if (p->isAnimated() || r.size() != p->size())
      region += r;
    else
      region += p->opaqueRegion(alphaThreshold).translated(r.topLeft());
  }
  if (!text().isEmpty() || region.isEmpty())
    region += rect();
  return region & rect();
}

bool TuImageButton::event(QEvent *event) {
  switch (event->type()) {
  case QEvent::HoverEnter:
  case QEvent::Enter:
    setHot(true);
    break;
  case QEvent::HoverLeave:
  case QEvent::Leave:
  // Hiding the button also ends its hot state, so it doesn't show hot when shown again.
  case QEvent::Hide:
    setHot(false);
    break;
  default:
    break;
  }
  // The base class still handles every event, including the ones that changed the hot state.
  return QAbstractButton::event(event);
}

bool TuURLButton::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "URL")) {
    const auto text = AsText(value);
    if (!text)
      return false;
    url_ = *text;
    return true;
  }
  if (NameIs(name, "URLKind")) {
    // The index is cast straight to TuURLKind, so this list must stay in the enum's order.
    const auto kind = AsEnum(value, {"ukCustom", "ukHomePage", "ukPayPage", "ukContactPage"});
    if (!kind)
      return false;
    urlKind_ = static_cast<TuURLKind>(*kind);
    return true;
  }
  return TuImageButton::applyOwnProperty(name, value);
}

void TuURLButton::clickAction() {
  if (auto app = Application()) {
    // The button stays disabled until OpenURL returns, so repeated clicks can't queue more
    // requests.
    DisabledWhileRunning guard(this);
    app->OpenURL(url_);
  }
}

void TuStartBtton::clickAction() {
  if (auto app = Application()) {
    // Disabled while StartGame runs, for the same reason as the URL button.
    DisabledWhileRunning guard(this);
    app->StartGame();
  }
}

void TuMinimizeButton::clickAction() {
  MinimizeApplication();
}

void TuCloseButton::clickAction() {
  if (auto app = Application())
    app->CloseLauncher();
  else
    window()->close();
}

void TuConfigButton::clickAction() {
  if (auto app = Application())
    app->ShowSettings();
}

void TuRegisterButton::clickAction() {
  if (auto app = Application())
    app->ShowNewAccount();
}

void TuChangePassButton::clickAction() {
  if (auto app = Application())
    app->ShowChangePassword();
}

void TuGetBackPassButton::clickAction() {
  if (auto app = Application())
    app->ShowGetBackPassword();
}

void TuRepairButton::clickAction() {
  if (auto app = Application())
    app->ShowRepair();
}

void TuResolutionButton::clickAction() {
  // Asks the application to open the resolution list. It does nothing when there is no application
  // object.
  if (auto app = Application())
    app->DropDownResolution();
}

} // namespace vexa
