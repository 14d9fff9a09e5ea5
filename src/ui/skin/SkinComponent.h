#pragma once
// What every skinned control shares: the class name a skin names it by, its Tag, and the
// standard control properties (position, size, visibility, font, colour, cursor, hint ...).
#include "ui/forms/FormTree.h"
#include "ui/skin/VclColor.h"

#include <QByteArray>
#include <QFont>
#include <QObject>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <optional>
#include <typeinfo>

class QWidget;

namespace vexa {

class SkinComponent {
public:
  explicit SkinComponent(QWidget *self);
  virtual ~SkinComponent();
  SkinComponent(const SkinComponent &) = delete;
  SkinComponent &operator=(const SkinComponent &) = delete;

  QWidget &widget() const { return self_; }
  // The class name skins use for this control, e.g. "TuStartBtton".
  virtual QString className() const = 0;

  // Applies one streamed property (dotted name such as "Font.Name"). False when the property is
  // unknown to this class or the value has a kind or range it cannot take; nothing changes then.
  // Font properties are gathered and take effect in finishProperties().
  bool applyProperty(const QByteArray &name, const forms::Value &value);
  // Ends one control's properties: sets the font they gathered, once. Qt resolves a font and
  // lays the control out again on every change, so one change per control saves most of that.
  void finishProperties();
  // Runs once after the whole skin has been read (and finishes the properties first).
  void finishLoading();

  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  // Colour as streamed (Color property); nothing until a skin sets it.
  std::optional<TColor> color() const { return color_; }
  std::optional<TColor> fontColor() const { return fontColor_; }
  void setFontColor(TColor color);
  // The part of the control drawn opaque, in its own coordinates, for window shapes.
  virtual QRegion shapeRegion(int alphaThreshold) const;

protected:
  // Properties the class adds; false for a name it does not know (or a value it refuses).
  virtual bool applyOwnProperty(const QByteArray &name, const forms::Value &value);
  // Caption of the control; false when the class shows none.
  virtual bool setCaption(const QString &caption);
  virtual bool setTransparent(bool transparent);
  virtual void applyColor(TColor color);
  virtual void applyFontColor(const QColor &color);
  virtual void loaded() {}

private:
  bool applyStandardProperty(const QByteArray &name, const forms::Value &value);
  // Left, Top, Width, Height, ClientWidth, ClientHeight, bounded (and the bound traced).
  bool applyGeometry(const QByteArray &name, std::int64_t number);
  bool applyFont(const QByteArray &subName, const forms::Value &value);
  void applyAlign();

  QWidget &self_;
  std::int64_t tag_ = 0;
  std::optional<TColor> color_;
  std::optional<TColor> fontColor_;
  std::optional<QFont> pendingFont_;
  QString hint_;
  bool showHint_ = false;
  int align_ = 0;
};

// Component-stream names compare without regard to case.
inline bool NameIs(const QByteArray &name, const char *expected) {
  return name.compare(expected, Qt::CaseInsensitive) == 0;
}

// True when `object` is a T itself, not an instance of a class derived from T. Compares the
// dynamic type rather than the meta-object: a derived class without Q_OBJECT (a skin class
// registered from elsewhere) shares its base's meta-object but not its type.
template <class T> bool IsExactly(const QObject *object) {
  return object && typeid(*object) == typeid(T);
}

} // namespace vexa
