#include "ui/controls/TreeView.h"

#include "ui/skin/SkinValues.h"

#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace vexa {

using namespace skin;

namespace {

// Refuses selection changes the tree's changing handler does not allow, whether they come
// from the mouse, the keyboard or the program. Clearing is always allowed.
class GuardedSelectionModel : public QItemSelectionModel {
public:
  GuardedSelectionModel(QAbstractItemModel *model, TuTreeView *tree)
      : QItemSelectionModel(model, tree), tree_(tree) {}

  void select(const QItemSelection &selection, SelectionFlags command) override {
    if (!selection.isEmpty() && (command & (Select | Toggle)) &&
        !allowed(selection.indexes().value(0)))
      return;
    QItemSelectionModel::select(selection, command);
  }
  using QItemSelectionModel::select;

  void setCurrentIndex(const QModelIndex &index, SelectionFlags command) override {
    if (index.isValid() && index != currentIndex() && !allowed(index))
      return;
    QItemSelectionModel::setCurrentIndex(index, command);
  }

private:
  bool allowed(const QModelIndex &index) const {
    if (isSelected(index))
      return true;
    return tree_->selectionChangeAllowed(tree_->itemFromIndex(index));
  }
  TuTreeView *tree_;
};

class NodeColourDelegate : public QStyledItemDelegate {
public:
  explicit NodeColourDelegate(TuTreeView *tree) : QStyledItemDelegate(tree), tree_(tree) {}

protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QTreeWidgetItem *node = tree_->itemFromIndex(index);
    if (!node)
      return;
    if (const auto colour = tree_->nodeColour(*node)) {
      option->palette.setColor(QPalette::Text, *colour);
      option->palette.setColor(QPalette::HighlightedText, *colour);
    }
  }

private:
  TuTreeView *tree_;
};

} // namespace

TuTreeView::TuTreeView(QWidget *parent) : QTreeWidget(parent), SkinComponent(this) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setItemDelegate(new NodeColourDelegate(this));
  QItemSelectionModel *original = selectionModel();
  setSelectionModel(new GuardedSelectionModel(model(), this));
  delete original;
  // The selection looks the same with and without focus.
  QPalette p = palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    p.setColor(QPalette::Inactive, role, p.color(QPalette::Active, role));
  setPalette(p);
}

void TuTreeView::setNodeColourHandler(NodeColourHandler handler) {
  nodeColour_ = std::move(handler);
  viewport()->update();
}

bool TuTreeView::selectionChangeAllowed(QTreeWidgetItem *node) const {
  return !changing_ || changing_(node);
}

std::optional<QColor> TuTreeView::nodeColour(const QTreeWidgetItem &node) const {
  return nodeColour_ ? nodeColour_(node) : std::nullopt;
}

bool TuTreeView::applyOwnProperty(const QByteArray &name, const forms::Value &value) {
  if (NameIs(name, "Indent")) {
    const auto indent = AsInteger(value);
    if (!indent || *indent < 0 || *indent > 1000)
      return false;
    setIndentation(static_cast<int>(*indent));
    return true;
  }
  if (NameIs(name, "RowSelect") || NameIs(name, "HotTrack") || NameIs(name, "ShowLines") ||
      NameIs(name, "ShowButtons") || NameIs(name, "ShowRoot") || NameIs(name, "ReadOnly") ||
      NameIs(name, "HideSelection") || NameIs(name, "AutoExpand") || NameIs(name, "ToolTips"))
    return AsBoolean(value).has_value();
  // Node data and image lists belong to the designer's form, not to a skin.
  return NameIs(name, "Items.Data") || NameIs(name, "Images") || NameIs(name, "StateImages") ||
         NameIs(name, "BorderStyle") || NameIs(name, "BevelInner") || NameIs(name, "BevelOuter") ||
         NameIs(name, "BevelKind");
}

void TuTreeView::applyColor(TColor color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, ToQColor(color, p.color(QPalette::Base)));
  p.setColor(QPalette::Window, ToQColor(color, p.color(QPalette::Window)));
  setPalette(p);
  matchSkinColours();
}

void TuTreeView::applyFontColor(const QColor &color) {
  QPalette p = palette();
  p.setColor(QPalette::Text, color);
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
  matchSkinColours();
  viewport()->update();
}

// A skin that colours the tree gets a selection bar in its own colours (a quarter of the way
// from the background to the text) instead of the desktop's highlight.
void TuTreeView::matchSkinColours() {
  if (!color())
    return;
  QPalette p = palette();
  const QColor text = p.color(QPalette::Text);
  const QColor bar = towardsText(4);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Highlight, bar);
    p.setColor(group, QPalette::HighlightedText, text);
  }
  setPalette(p);
  matchScrollBars();
}

// The desktop's light scroll bars would stand out on a dark skin: a coloured tree gets a slim
// bar on its own background with a handle between background and text.
void TuTreeView::matchScrollBars() {
  const QString style = QStringLiteral(
      "QScrollBar { background: %1; border: none; margin: 0; }"
      "QScrollBar:vertical { width: 10px; }"
      "QScrollBar:horizontal { height: 10px; }"
      "QScrollBar::handle { background: %2; border-radius: 3px; margin: 2px; }"
      "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %3; }"
      "QScrollBar::handle:vertical { min-height: 24px; }"
      "QScrollBar::handle:horizontal { min-width: 24px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  const QString sheet = style.arg(palette().color(QPalette::Base).name(), towardsText(3).name(),
                                  towardsText(2).name());
  for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
    bar->setStyleSheet(sheet);
}

// The colour 1/`parts` of the way from the tree's background to its text colour.
QColor TuTreeView::towardsText(int parts) const {
  const QColor base = palette().color(QPalette::Base);
  const QColor text = palette().color(QPalette::Text);
  const auto mix = [parts](int from, int to) { return from + (to - from) / parts; };
  return QColor(mix(base.red(), text.red()), mix(base.green(), text.green()),
                mix(base.blue(), text.blue()));
}

void TuTreeView::mousePressEvent(QMouseEvent *event) {
  QTreeWidget::mousePressEvent(event);
  if (mouseDown_)
    mouseDown_(*this, event->button(), event->modifiers(), event->position().toPoint());
}

} // namespace vexa
