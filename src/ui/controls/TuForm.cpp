/*
 * Keeps a skinned form's components in two parallel lists, one of SkinComponent pointers and one
 * of their widgets. addComponent() fills the lists, and they shrink when a widget is destroyed. An
 * event filter turns a component's show, hide, move and resize into componentGeometryChanged(),
 * which TuForm gathers through a zero-delay single-shot timer into one updateShape() call. That
 * call masks the window to the components' shapes when the transparent colour equals the form
 * colour.
 */
#include "ui/controls/TuForm.h"

#include "ui/skin/PictureShape.h"
#include "ui/skin/SkinValues.h"
#include "ui/windows/WindowSupport.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace vexa {

using namespace skin;

TuCustomForm::TuCustomForm(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), SkinComponent(this) {
  EnableWindowDrag(*this);
}

// Component widgets are usually children, which the QWidget destructor deletes after this body has
// run. Cutting the filter and the destroyed connection here keeps them from calling into a form
// whose derived parts are already gone.
TuCustomForm::~TuCustomForm() {
  for (QWidget *w : widgets_) {
    w->removeEventFilter(this);
    disconnect(w, nullptr, this, nullptr);
  }
}

void TuCustomForm::addComponent(SkinComponent &component) {
  QWidget *w = &component.widget();
  // The two vectors stay in step: the same index names one component in both.
  components_.push_back(&component);
  widgets_.push_back(w);
  w->installEventFilter(this);
  connect(w, &QObject::destroyed, this, &TuCustomForm::forget);
  componentGeometryChanged();
}

void TuCustomForm::forget(QObject *component) {
  const auto at = std::find(widgets_.begin(), widgets_.end(), component);
  if (at == widgets_.end())
    return;
  // components_ is erased first, while `at` still points into widgets_; its offset is the
  // component's index in both vectors.
  components_.erase(components_.begin() + (at - widgets_.begin()));
  widgets_.erase(at);
  componentGeometryChanged();
}

bool TuCustomForm::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::Show:
  case QEvent::Hide:
  case QEvent::Move:
  case QEvent::Resize:
    if (watched != this)
      componentGeometryChanged();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

bool TuCustomForm::setCaption(const QString &caption) {
  setWindowTitle(caption);
  return true;
}

bool TuCustomForm::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "EmbeddedFiles")) {
    if (value.kind != forms::ValueKind::Collection)
      return false;
    // The new list replaces the old one whole. A Path or FileName that is not text becomes empty,
    // and a ZLib or Replace that is not a boolean becomes false.
    std::vector<TEmbeddedFileItem> files;
    for (const forms::CollectionItem &item : value.items) {
      TEmbeddedFileItem file;
      for (const forms::Property &p : item.properties) {
        if (NameIs(p.name, "Path"))
          file.path = AsText(p.value).value_or(QString());
        else if (NameIs(p.name, "FileName"))
          file.fileName = AsText(p.value).value_or(QString());
        else if (NameIs(p.name, "ZLib"))
          file.zlib = AsBoolean(p.value).value_or(false);
        else if (NameIs(p.name, "Replace"))
          file.replace = AsBoolean(p.value).value_or(false);
      }
      files.push_back(file);
    }
    embeddedFiles_ = std::move(files);
    return true;
  }
  if (isWindow() && NameIs(name, "Visible"))
    return AsBoolean(value).has_value(); // the program decides when a window shows
  if (NameIs(name, "Position")) {
    const auto position = AsEnum(value, {"poDesigned", "poDefault", "poDefaultPosOnly",
                                         "poDefaultSizeOnly", "poScreenCenter", "poDesktopCenter",
                                         "poMainFormCenter", "poOwnerFormCenter"});
    if (!position)
      return false;
    // Indexes 4 and above, poScreenCenter onwards, all centre the form on the primary screen's
    // available area. Example: for 1920x1040 at the origin the centre is (959,519), so a 400x300
    // form with centre (199,149) moves to (760,370). The first four values are accepted without
    // moving.
    if (*position >= 4 && isWindow())
      if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    return true;
  }
  // Designer bookkeeping and window-manager settings that a borderless skinned form ignores.
  static const char *const kFormSettings[] = {
      "BorderStyle", "BorderIcons", "PixelsPerInch", "TextHeight",    "OldCreateOrder",
      "Scaled",      "FormStyle",   "WindowState",   "KeyPreview",    "Icon",
      "AutoScroll",  "GlassFrame",  "HorzScrollBar", "VertScrollBar", "DefaultMonitor",
      "ScreenSnap",  "SnapBuffer",  "Menu",          "ActiveControl", "AutoSize",
      "BorderWidth", "DockSite",    "PopupMode",     "PrintScale"};
  // Only the part before the first dot is matched, so a nested setting such as "Icon.Data" is
  // accepted under "Icon".
  const QByteArray head = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
  for (const char *setting : kFormSettings)
    if (NameIs(head, setting))
      return true;
  return false;
}

TuForm::TuForm(QWidget *parent, Qt::WindowFlags flags) : TuCustomForm(parent, flags) {
  shapeTimer_.setSingleShot(true);
  // Zero interval and single shot: several geometry changes in one pass of the event loop restart
  // the same timer and end in one updateShape().
  shapeTimer_.setInterval(0);
  connect(&shapeTimer_, &QTimer::timeout, this, &TuForm::updateShape);
}

bool TuForm::colourKeyed() const {
  // Both colours are compared after conversion, so two TColor values that ToQColor maps to the
  // same RGBA count as equal.
  return transparentColor_ &&
         ToQColor(transparentColorValue_).rgba() == ToQColor(formColor()).rgba();
}

void TuForm::componentGeometryChanged() {
  if (isWindow())
    shapeTimer_.start();
}

void TuForm::updateShape() {
  if (!isWindow())
    return;
  if (!colourKeyed()) {
    clearMask();
    shapeUpdated();
    return;
  }
  // Over a translucent surface every pixel a control draws counts; over an opaque one only
  // what is more opaque than not, so half-transparent edges do not show the key colour.
  const int threshold = testAttribute(Qt::WA_TranslucentBackground) ? 1 : 128;
  std::vector<QRegion> parts;
  for (SkinComponent *component : skinComponents()) {
    QWidget &w = component->widget();
    if (!w.isVisibleTo(this))
      continue;
    const QPoint at = w.mapTo(this, QPoint());
    QRegion region = component->shapeRegion(threshold).translated(at) & rect();
    // The region is clipped to every ancestor between the component and the form, so parts outside
    // a containing panel stay cut out.
    for (QWidget *p = w.parentWidget(); p && p != this; p = p->parentWidget())
      region &= QRect(p->mapTo(this, QPoint()), p->size());
    if (!region.isEmpty())
      parts.push_back(std::move(region));
  }
  QRegion shape = BoundedUnion(parts);
  // An empty mask would mean no mask at all: keep one pixel.
  if (shape.isEmpty())
    shape = QRect(0, 0, 1, 1);
  setMask(shape);
  shapeUpdated();
}

bool TuForm::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "TransparentColor") || NameIs(name, "AlphaBlend")) {
    const auto on = AsBoolean(value);
    if (!on)
      return false;
    (NameIs(name, "AlphaBlend") ? alphaBlend_ : transparentColor_) = *on;
    applyAlphaBlend();
    componentGeometryChanged();
    update();
    return true;
  }
  if (NameIs(name, "TransparentColorValue")) {
    const auto c = AsColor(value);
    if (!c)
      return false;
    transparentColorValue_ = *c;
    componentGeometryChanged();
    update();
    return true;
  }
  if (NameIs(name, "AlphaBlendValue")) {
    const auto n = AsInteger(value);
    // Out-of-range values are rejected. For example, 128 gives an opacity of 128/255, about 0.5,
    // once AlphaBlend is on.
    if (!n || *n < 0 || *n > 255)
      return false;
    alphaBlendValue_ = static_cast<int>(*n);
    applyAlphaBlend();
    return true;
  }
  return TuCustomForm::applyOwnProperty(name, value);
}

void TuForm::applyColor(TColor) {
  // The argument is unused because formColor() reads the stored colour. Keying depends on that
  // colour, so the mask is rebuilt.
  componentGeometryChanged();
  update();
}

void TuForm::applyAlphaBlend() {
  if (isWindow())
    setWindowOpacity(alphaBlend_ ? alphaBlendValue_ / 255.0 : 1.0);
}

void TuForm::paintEvent(QPaintEvent *) {
  // On a translucent, colour-keyed window nothing is painted, so the surface is see-through as
  // well as masked.
  if (colourKeyed() && testAttribute(Qt::WA_TranslucentBackground))
    return;
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(formColor(), palette().color(QPalette::Window)));
}

} // namespace vexa
