/*
 * Declares TuImageButton, which joins QAbstractButton to SkinComponent and keeps four SkinPicture
 * members. When painting, pictureForState() chooses one of them and pictureRect() places it. Hover
 * state lives in hot_, set through setHot(), with pointerInside() and a QTimer member beside it.
 * Every other class here inherits its constructors and overrides only className() and
 * clickAction(). TuURLButton also adds a URL, a TuURLKind and its own property handling.
 */
#pragma once
// Picture buttons: each draws a picture per state (normal, hot, pressed, disabled) and runs one
// command of the application object when clicked.
#include "ui/skin/SkinComponent.h"
#include "ui/skin/SkinPicture.h"

#include <QAbstractButton>
#include <QTimer>

namespace vexa {

class TuImageButton : public QAbstractButton, public SkinComponent {
  Q_OBJECT
public:
  explicit TuImageButton(QWidget *parent = nullptr);
  QString className() const override { return QStringLiteral("TuImageButton"); }
  QSize sizeHint() const override;
  // TuForm::updateShape() calls this when the form is colour keyed, with threshold 1 over a
  // translucent window and 128 otherwise, and adds the result to the window mask. Pixels left out
  // of this region become holes in the window.
  QRegion shapeRegion(int alphaThreshold) const override;

  // These accessors return the stored pictures by reference, so whatever is loaded through them
  // changes the button itself.
  SkinPicture &picture() { return picture_; }
  SkinPicture &pictureHot() { return pictureHot_; }
  SkinPicture &pictureDown() { return pictureDown_; }
  SkinPicture &pictureDisabled() { return pictureDisabled_; }

protected:
  // What a click does beyond the button's own handling; errors escape to the caller.
  virtual void clickAction() {}
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  bool setCaption(const QString &caption) override;
  void paintEvent(QPaintEvent *event) override;
  // Qt asks this whether a point counts as inside the button before it treats a press and release
  // there as a click.
  bool hitButton(const QPoint &pos) const override;
  bool event(QEvent *event) override;

private:
  const SkinPicture &pictureForState() const;
  QRect pictureRect(const SkinPicture &picture) const;
  void setHot(bool hot);
  bool pointerInside() const;

  // The normal, hot, pressed and disabled pictures, in the same order as the accessors above.
  SkinPicture picture_, pictureHot_, pictureDown_, pictureDisabled_;
  bool stretch_ = false;
  bool hot_ = false;
  QTimer hotWatch_;
};

// The kinds of address a URL button carries.
enum class TuURLKind { ukCustom = 0, ukHomePage = 1, ukPayPage = 2, ukContactPage = 3 };

// Adds a plain address and kind. The setters only store the value, with no check and no signal.
class TuURLButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuURLButton"); }
  QString url() const { return url_; }
  void setUrl(const QString &url) { url_ = url; }
  TuURLKind urlKind() const { return urlKind_; }
  void setUrlKind(TuURLKind kind) { urlKind_ = kind; }

protected:
  void clickAction() override;
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;

private:
  QString url_;
  // A button that no property or setter touches counts as ukCustom.
  TuURLKind urlKind_ = TuURLKind::ukCustom;
};

// Like the classes after it, this one adds no state and differs from the base only in className()
// and clickAction(). The returned name is spelled exactly as the class is, TuStartBtton included.
class TuStartBtton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuStartBtton"); }

protected:
  void clickAction() override;
};

class TuMinimizeButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuMinimizeButton"); }

protected:
  void clickAction() override;
};

class TuCloseButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuCloseButton"); }

protected:
  void clickAction() override;
};

class TuConfigButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuConfigButton"); }

protected:
  void clickAction() override;
};

class TuRegisterButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuRegisterButton"); }

protected:
  void clickAction() override;
};

class TuChangePassButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuChangePassButton"); }

protected:
  void clickAction() override;
};

class TuGetBackPassButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuGetBackPassButton"); }

protected:
  void clickAction() override;
};

class TuRepairButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuRepairButton"); }

protected:
  void clickAction() override;
};

class TuResolutionButton : public TuImageButton {
  Q_OBJECT
public:
  using TuImageButton::TuImageButton;
  QString className() const override { return QStringLiteral("TuResolutionButton"); }

protected:
  void clickAction() override;
};

} // namespace vexa
