/*
 * Skinned combo boxes that take their items, selection and looks from properties streamed out of a
 * skin. applyOwnProperty handles each property as it arrives. Items, ItemIndex and Text are kept
 * and reconciled by selectStreamedItem after every one of them, so the result does not depend on
 * their order. Only entries the player picks (the activated signal) reach the change handler. The
 * resolution box adds a flat painting mode with a picture for its button, and a way to open and
 * close its list from outside.
 */
#include "ui/controls/ComboBoxes.h"

#include "ui/skin/SkinValues.h"

#include <QAbstractItemView>
#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <limits>

namespace vexa {

using namespace skin;

SkinComboBox::SkinComboBox(QWidget *parent) : QComboBox(parent), SkinComponent(this) {
  connect(this, &QComboBox::activated, this, [this] {
    if (change_)
      change_();
  });
}

// Returns false when a known property carries a value of the wrong kind or range. Returns true
// when the property was applied, and also for the listed names that are accepted but have no
// effect here.
bool SkinComboBox::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "Items.Strings")) {
    const auto items = AsTextList(value);
    if (!items)
      return false;
    clear();
    addItems(*items);
    // Re-applies a selection that arrived before the items existed.
    selectStreamedItem();
    return true;
  }
  // Streams name the selected item before the items themselves.
  if (NameIs(name, "ItemIndex")) {
    const auto index = AsInteger(value);
    // -1 is allowed and ends up clearing the selection, because setCurrentIndex(-1) selects
    // nothing.
    if (!index || *index < -1 || *index > std::numeric_limits<int>::max())
      return false;
    streamedIndex_ = static_cast<int>(*index);
    selectStreamedItem();
    return true;
  }
  if (NameIs(name, "Text")) {
    const auto text = AsText(value);
    if (!text)
      return false;
    streamedText_ = *text;
    selectStreamedItem();
    return true;
  }
  if (NameIs(name, "DropDownCount")) {
    const auto n = AsInteger(value);
    // Accepts only 1 to 1000 visible rows, so a damaged stream can't ask for zero or an enormous
    // list.
    if (!n || *n < 1 || *n > 1000)
      return false;
    setMaxVisibleItems(static_cast<int>(*n));
    return true;
  }
  return NameIs(name, "Style") || NameIs(name, "ItemHeight") || NameIs(name, "BevelInner") ||
         NameIs(name, "BevelOuter") || NameIs(name, "BevelKind") || NameIs(name, "Sorted") ||
         NameIs(name, "AutoComplete") || NameIs(name, "AutoDropDown") || NameIs(name, "CharCase") ||
         NameIs(name, "MaxLength");
}

// An index wins over a text whenever it fits the current items. For example, ItemIndex 2 streamed
// before three items does nothing at first, then selects the third item once the items are added.
// An index past the end falls back to finding the streamed text.
void SkinComboBox::selectStreamedItem() {
  if (streamedIndex_ && *streamedIndex_ < count())
    setCurrentIndex(*streamedIndex_);
  else if (streamedText_ && findText(*streamedText_) >= 0)
    setCurrentIndex(findText(*streamedText_));
}

void SkinComboBox::applyColor(TColor color) {
  QPalette p = palette();
  // The current Base colour is handed to ToQColor as its second argument, and the one result is
  // used for the box's surface, its button area and the window behind it.
  const QColor c = ToQColor(color, p.color(QPalette::Base));
  for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
    p.setColor(role, c);
  setPalette(p);
}

void SkinComboBox::showPopup() {
  // The toolkit would draw the list in its menu colours; a skinned box's list shares the box's
  // surface and text colours instead.
  const QPalette own = palette();
  QAbstractItemView *list = view();
  QPalette listPalette = list->palette();
  for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
    listPalette.setColor(role, own.color(QPalette::Base));
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
    listPalette.setColor(role, own.color(QPalette::Text));
  list->setPalette(listPalette);
  // The list's parent is the popup frame around it. Giving the frame the same palette keeps its
  // margins from showing the toolkit's colours.
  if (QWidget *frame = list->parentWidget())
    frame->setPalette(listPalette);
  // The palette is set before the popup opens, so the first frame is already drawn in the box's
  // colours.
  QComboBox::showPopup();
}

TuResolutionCombobox::TuResolutionCombobox(QWidget *parent) : SkinComboBox(parent) {
  // The executable's own drop-down picture, when it carries one.
  QFile dropCommand(QStringLiteral(":/DROPCMD"));
  if (dropCommand.open(QIODevice::ReadOnly))
    buttonPicture_.loadFile(dropCommand.readAll());
  connect(&buttonPicture_, &SkinPicture::changed, this, qOverload<>(&QWidget::update));
}

void TuResolutionCombobox::setCtl3D(bool on) {
  ctl3D_ = on;
  update();
}

bool TuResolutionCombobox::isDroppedDown() const {
  // Reads the list view's visibility rather than tracking open and close calls, so it stays right
  // however the toolkit closes the popup.
  return view()->isVisible();
}

void TuResolutionCombobox::toggleDropDown() {
  if (isDroppedDown())
    hidePopup();
  else
    showPopup();
}

QRect TuResolutionCombobox::buttonPictureRect() const {
  // A strip at the right edge. For a 120x22 box the corners are (102,1) and (118,20), which gives
  // 17x20 pixels. paintFlat keeps the text 20 pixels clear of that edge.
  return QRect(QPoint(width() - 18, 1), QPoint(width() - 2, height() - 2));
}

bool TuResolutionCombobox::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "ButtonPicture.Data")) {
    const auto data = AsBinary(value);
    // A value that is not binary, or that doesn't load as a picture, is reported as refused.
    return data && buttonPicture_.loadStreamed(*data);
  }
  if (NameIs(name, "Ctl3D")) {
    const auto on = AsBoolean(value);
    if (!on)
      return false;
    setCtl3D(*on);
    return true;
  }
  // Names not handled here go to the shared combo box properties, including the ignored ones.
  return SkinComboBox::applyOwnProperty(name, value);
}

void TuResolutionCombobox::paintEvent(QPaintEvent *event) {
  // With Ctl3D set, the toolkit draws the box in the platform style, and the button picture is not
  // shown.
  if (ctl3D_)
    QComboBox::paintEvent(event);
  else
    paintFlat();
}

// The flat look: the box, the selected text, a one-pixel frame and the button picture.
void TuResolutionCombobox::paintFlat() {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const QRect textArea = rect().adjusted(4, 1, -20, -1);
  painter.setFont(font());
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(currentText(), Qt::ElideRight, textArea.width()));
  painter.setPen(QPen(ToQColor(kFlatFrameColour), 1));
  painter.setBrush(Qt::NoBrush);
  // The rectangle is shrunk by one pixel so its right and bottom edges land inside the widget
  // instead of just outside it.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const QRect button = buttonPictureRect();
  if (!buttonPicture_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is scaled into the button rectangle whatever its own size.
    painter.drawImage(button, buttonPicture_.image());
    return;
  }
  // Without a picture a small chevron still shows where the list opens.
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(button).center();
  QPainterPath chevron;
  // An 8-pixel-wide, 4-pixel-tall "v" centred in the button rectangle, drawn in the enabled Text
  // colour.
  chevron.moveTo(c.x() - 4, c.y() - 2);
  chevron.lineTo(c.x(), c.y() + 2);
  chevron.lineTo(c.x() + 4, c.y() - 2);
  painter.setPen(QPen(palette().color(QPalette::Text), 1.5));
  painter.drawPath(chevron);
}

} // namespace vexa
