/*
 * Implements the standard-property layer every skinned control shares. applyProperty offers each
 * streamed property first to the subclass through applyOwnProperty, then to applyStandardProperty,
 * which parses the value with the SkinValues helpers and changes the wrapped widget. Font
 * sub-properties collect in pendingFont_ and are set once by finishProperties. Align is only
 * recorded and carried out in finishLoading, after the whole tree exists and before the subclass's
 * loaded hook. Sizes are bounded by the primary screen and positions by a fixed offset. Names the
 * launcher ignores are still accepted, so they are not reported as skipped.
 */
#include "ui/skin/SkinComponent.h"

#include "core/Trace.h"
#include "ui/skin/SkinValues.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace vexa {

using namespace skin;

namespace {
// No control needs to sit further out than this; with a size added, every coordinate stays in
// the 16-bit range window systems use.
constexpr std::int64_t kMaxControlOffset = 16384;
// Sizes when there is no screen to measure.
constexpr int kFallbackMaxExtent = 4096;

// No window or control shows more than the screen: the primary screen's available size bounds
// every size a skin sets (a browser, for one, renders its whole area however little shows).
QSize MaxExtent() {
  // primaryScreen can be null when no screen is known; the fallback is a 4096 square.
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    return screen->availableSize();
  return QSize(kFallbackMaxExtent, kFallbackMaxExtent);
}

// Properties every control publishes that change nothing in this launcher: layout helpers of
// the form designer, help, docking, bidi and touch settings, and event handler names.
bool IsInertProperty(const QByteArray &name) {
  static const char *const kInert[] = {"AlignWithMargins",
                                       "Anchors",
                                       "BiDiMode",
                                       "Constraints",
                                       "DesignSize",
                                       "DoubleBuffered",
                                       "DragCursor",
                                       "DragKind",
                                       "DragMode",
                                       "ExplicitLeft",
                                       "ExplicitTop",
                                       "ExplicitWidth",
                                       "ExplicitHeight",
                                       "HelpContext",
                                       "HelpKeyword",
                                       "HelpType",
                                       "Margins",
                                       "ParentBiDiMode",
                                       "ParentColor",
                                       "ParentDoubleBuffered",
                                       "ParentFont",
                                       "ParentShowHint",
                                       "PopupMenu",
                                       "StyleElements",
                                       "TabOrder",
                                       "TabStop",
                                       "Touch",
                                       "ParentCtl3D",
                                       "Ctl3D",
                                       "UseDockManager",
                                       "DockSite",
                                       "Padding",
                                       "ParentBackground",
                                       "CustomHint",
                                       "StyleName"};
  // Only the part before the first dot is tested, so "Margins.Left" is as inert as "Margins".
  const qsizetype dot = name.indexOf('.');
  const QByteArray head = dot < 0 ? name : name.left(dot);
  // Handler names are "On" followed by an upper-case letter: "OnClick" is inert, but "Once" is
  // not.
  if (head.size() > 2 && head.startsWith("On") && std::isupper(static_cast<unsigned char>(head[2])))
    return true;
  // NameIs ignores case, so "anchors" matches "Anchors".
  for (const char *inert : kInert)
    if (NameIs(head, inert))
      return true;
  return false;
}
} // namespace

// Keeps a reference, so `self` must be non-null and must outlive this object.
SkinComponent::SkinComponent(QWidget *self) : self_(*self) {}
SkinComponent::~SkinComponent() = default;

bool SkinComponent::applyProperty(const QByteArray &name, const forms::Value &value) {
  // The subclass is asked first, so a class can take over a standard name such as Caption.
  return applyOwnProperty(name, value) || applyStandardProperty(name, value);
}

void SkinComponent::finishProperties() {
  // std::exchange empties the pending font, so a second call sets nothing.
  if (pendingFont_)
    self_.setFont(*std::exchange(pendingFont_, std::nullopt));
}

void SkinComponent::finishLoading() {
  // Fonts are settled before alignment, and loaded() runs last so the subclass sees the final
  // geometry.
  finishProperties();
  applyAlign();
  loaded();
}

void SkinComponent::setFontColor(TColor color) {
  fontColor_ = color;
  // The stored TColor is passed to ToQColor together with the palette's current WindowText colour.
  applyFontColor(ToQColor(color, self_.palette().color(QPalette::WindowText)));
}

// The default shape is the whole widget rectangle; the alpha threshold plays no part.
QRegion SkinComponent::shapeRegion(int) const {
  return QRegion(self_.rect());
}

// Each of these defaults refuses, so a class that does not override one has Caption or Transparent
// reported as not applied.
bool SkinComponent::applyOwnProperty(const QByteArray &, const forms::Value &) {
  return false;
}
bool SkinComponent::setCaption(const QString &) {
  return false;
}
bool SkinComponent::setTransparent(bool) {
  return false;
}

void SkinComponent::applyColor(TColor color) {
  QPalette palette = self_.palette();
  const QColor c = ToQColor(color, palette.color(QPalette::Window));
  // The same colour goes into three roles, so plain, input and button backgrounds all follow the
  // Color property.
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
    palette.setColor(role, c);
  self_.setPalette(palette);
}

void SkinComponent::applyFontColor(const QColor &color) {
  QPalette palette = self_.palette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, color);
  self_.setPalette(palette);
  self_.update();
}

bool SkinComponent::applyStandardProperty(const QByteArray &name, const forms::Value &value) {
  // The prefix test ignores case, and the size check keeps a bare "Font." from arriving with an
  // empty sub-name.
  if (name.size() > 5 && name.left(5).compare("Font.", Qt::CaseInsensitive) == 0)
    return applyFont(name.mid(5), value);

  if (NameIs(name, "Left") || NameIs(name, "Top") || NameIs(name, "Width") ||
      NameIs(name, "Height") || NameIs(name, "ClientWidth") || NameIs(name, "ClientHeight")) {
    const auto number = AsInteger(value);
    // A value that is not an integer is refused before the geometry is touched.
    return number && applyGeometry(name, *number);
  }
  if (NameIs(name, "Visible")) {
    const auto visible = AsBoolean(value);
    // As in each branch here, a value of the wrong kind returns false before anything changes.
    if (!visible)
      return false;
    self_.setVisible(*visible);
    return true;
  }
  if (NameIs(name, "Enabled")) {
    const auto enabled = AsBoolean(value);
    if (!enabled)
      return false;
    self_.setEnabled(*enabled);
    return true;
  }
  if (NameIs(name, "Tag")) {
    const auto number = AsInteger(value);
    if (!number)
      return false;
    tag_ = *number;
    return true;
  }
  if (NameIs(name, "Hint") || NameIs(name, "ShowHint")) {
    if (NameIs(name, "Hint")) {
      const auto text = AsText(value);
      if (!text)
        return false;
      hint_ = *text;
    } else {
      const auto show = AsBoolean(value);
      if (!show)
        return false;
      showHint_ = *show;
    }
    // The tooltip is rebuilt from both fields, so their order does not matter: Hint "Play" with
    // ShowHint false sets no tooltip, and a later ShowHint true shows "Play".
    self_.setToolTip(showHint_ ? hint_ : QString());
    return true;
  }
  if (NameIs(name, "Cursor")) {
    const auto shape = AsCursor(value);
    if (!shape)
      return false;
    self_.setCursor(*shape);
    return true;
  }
  if (NameIs(name, "Caption")) {
    const auto text = AsText(value);
    // A caption counts as applied only when the subclass's setCaption accepts it.
    return text && setCaption(*text);
  }
  if (NameIs(name, "Color")) {
    const auto c = AsColor(value);
    if (!c)
      return false;
    // Remembered so that color() can report what the skin streamed.
    color_ = *c;
    applyColor(*c);
    return true;
  }
  if (NameIs(name, "Transparent")) {
    const auto transparent = AsBoolean(value);
    return transparent && setTransparent(*transparent);
  }
  if (NameIs(name, "Align")) {
    // A name's position in this list is the number applyAlign's cases use: alNone 0 up to alCustom
    // 6.
    const auto align =
        AsEnum(value, {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"});
    if (!align)
      return false;
    align_ = *align;
    return true;
  }
  // A name no branch knows is accepted, without effect, only when it is inert.
  return IsInertProperty(name);
}

bool SkinComponent::applyGeometry(const QByteArray &name, std::int64_t number) {
  const bool position = NameIs(name, "Left") || NameIs(name, "Top");
  const bool horizontal =
      NameIs(name, "Left") || NameIs(name, "Width") || NameIs(name, "ClientWidth");
  // Negative widths and heights are refused; positions may be negative.
  if (!position && number < 0)
    return false;
  const QSize extent = MaxExtent();
  // Left and Top are bounded to ±16384, widths to the screen's available width and heights to its
  // height. A Width of 5000 on a 1920-wide available area becomes 1920 and is logged.
  const std::int64_t bound =
      position ? kMaxControlOffset : (horizontal ? extent.width() : extent.height());
  // Clamping in 64 bits before narrowing keeps a huge streamed number from wrapping when it
  // becomes an int.
  const int n = static_cast<int>(std::clamp(number, -bound, bound));
  if (n != number)
    Log(QStringLiteral("skin: %1.%2 = %3 bounded to %4")
            .arg(self_.objectName(), QString::fromLatin1(name))
            .arg(qlonglong(number))
            .arg(n));
  // ClientWidth and ClientHeight set the widget's whole width and height, the same as Width and
  // Height.
  QRect g = self_.geometry();
  if (NameIs(name, "Left"))
    g.moveLeft(n);
  else if (NameIs(name, "Top"))
    g.moveTop(n);
  else if (horizontal)
    g.setWidth(n);
  else
    g.setHeight(n);
  self_.setGeometry(g);
  return true;
}

bool SkinComponent::applyFont(const QByteArray &subName, const forms::Value &value) {
  // Starting from the pending font lets several Font.* properties build on one another before
  // finishProperties sets them.
  QFont font = pendingFont_.value_or(self_.font());
  std::optional<TColor> colour;
  if (!ApplyFontProperty(font, colour, subName, value))
    return false;
  // A colour sub-property goes to the palette at once and leaves the pending font as it was.
  if (colour)
    setFontColor(*colour);
  else
    pendingFont_ = font;
  return true;
}

void SkinComponent::applyAlign() {
  const QWidget *parent = self_.parentWidget();
  // Top-level windows, controls without a parent, alNone (0) and alCustom (6) keep their streamed
  // geometry.
  if (!parent || self_.isWindow() || align_ == 0 || align_ == 6)
    return;
  // Alignment uses the parent's whole rectangle and ignores siblings. For alBottom in a parent 400
  // high, a control 30 high gets y = 370.
  const QRect area = parent->rect();
  QRect g = self_.geometry();
  switch (align_) {
  case 1: // alTop
    g = QRect(0, 0, area.width(), g.height());
    break;
  case 2: // alBottom
    g = QRect(0, area.height() - g.height(), area.width(), g.height());
    break;
  case 3: // alLeft
    g = QRect(0, 0, g.width(), area.height());
    break;
  case 4: // alRight
    g = QRect(area.width() - g.width(), 0, g.width(), area.height());
    break;
  case 5: // alClient
    g = area;
    break;
  }
  self_.setGeometry(g);
}

} // namespace vexa
