#pragma once
// TuTreeView: the server tree. Read-only, no border, no root decoration, the selection stays
// visible without focus; hooks let the application refuse selection changes, react to mouse
// down and colour the nodes.
#include "ui/skin/SkinComponent.h"

#include <QColor>
#include <QTreeWidget>

#include <functional>
#include <optional>

namespace vexa {

class TuTreeView : public QTreeWidget, public SkinComponent {
  Q_OBJECT
public:
  // Asked before the selection moves to `node` (nullptr: no node); false refuses the change.
  using ChangingHandler = std::function<bool(QTreeWidgetItem *node)>;
  // Mouse down, after the tree's own handling; `position` is in viewport coordinates
  // (itemAt(position) finds the node).
  using MouseDownHandler =
      std::function<void(TuTreeView &tree, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                         const QPoint &position)>;
  // The text colour of a node, or nothing to keep the tree's own.
  using NodeColourHandler = std::function<std::optional<QColor>(const QTreeWidgetItem &node)>;

  explicit TuTreeView(QWidget *parent = nullptr);
  QString className() const override { return QStringLiteral("TuTreeView"); }

  void setChangingHandler(ChangingHandler handler) { changing_ = std::move(handler); }
  void setMouseDownHandler(MouseDownHandler handler) { mouseDown_ = std::move(handler); }
  void setNodeColourHandler(NodeColourHandler handler);
  bool selectionChangeAllowed(QTreeWidgetItem *node) const;
  std::optional<QColor> nodeColour(const QTreeWidgetItem &node) const;

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  void applyColor(TColor color) override;
  void applyFontColor(const QColor &color) override;
  void mousePressEvent(QMouseEvent *event) override;

private:
  void matchSkinColours();
  void matchScrollBars();
  QColor towardsText(int parts) const;

  ChangingHandler changing_;
  MouseDownHandler mouseDown_;
  NodeColourHandler nodeColour_;
};

} // namespace vexa
