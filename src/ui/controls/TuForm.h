#pragma once
// Skinned forms. TuCustomForm owns the components a skin creates (in component order) and drags
// itself on mouse down on its own surface; TuForm adds alpha blending and the transparent
// (colour-keyed) colour: the pixels of the form's own colour are cut out of the window.
#include "ui/skin/SkinComponent.h"

#include <QTimer>
#include <QWidget>

#include <vector>

namespace vexa {

struct TEmbeddedFileItem {
  QString path;
  QString fileName;
  bool zlib = false;
  bool replace = false;
};

class TuCustomForm : public QWidget, public SkinComponent {
  Q_OBJECT
public:
  explicit TuCustomForm(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
  ~TuCustomForm() override;

  // Every component the form owns, in the order they were created.
  const std::vector<QWidget *> &components() const { return widgets_; }
  const std::vector<SkinComponent *> &skinComponents() const { return components_; }
  int componentCount() const { return static_cast<int>(components_.size()); }
  // Takes a component into the form's component list (its widget stays where its parent is).
  void addComponent(SkinComponent &component);
  const std::vector<TEmbeddedFileItem> &embeddedFiles() const { return embeddedFiles_; }

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  bool setCaption(const QString &caption) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  // A component appeared, vanished, moved or was resized.
  virtual void componentGeometryChanged() {}

private:
  void forget(QObject *component);

  std::vector<SkinComponent *> components_;
  std::vector<QWidget *> widgets_;
  std::vector<TEmbeddedFileItem> embeddedFiles_;
};

class TuForm : public TuCustomForm {
  Q_OBJECT
public:
  explicit TuForm(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
  QString className() const override { return QStringLiteral("TuForm"); }

  bool transparentColor() const { return transparentColor_; }
  TColor transparentColorValue() const { return transparentColorValue_; }
  bool alphaBlend() const { return alphaBlend_; }
  int alphaBlendValue() const { return alphaBlendValue_; }
  // The form's colour as drawn (clBtnFace until a skin sets one).
  TColor formColor() const { return color().value_or(clBtnFace); }
  // Transparent colour on and equal to the form's colour: the surface is cut out.
  bool colourKeyed() const;
  // Cuts the window down to what its visible components draw when the surface is colour
  // keyed; the whole window otherwise.
  void updateShape();

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  void applyColor(TColor color) override;
  void paintEvent(QPaintEvent *event) override;
  void componentGeometryChanged() override;
  // The window's shape was recomputed.
  virtual void shapeUpdated() {}

private:
  void applyAlphaBlend();

  bool transparentColor_ = false;
  TColor transparentColorValue_ = clBtnFace;
  bool alphaBlend_ = false;
  int alphaBlendValue_ = 255;
  QTimer shapeTimer_;
};

} // namespace vexa
