#pragma once
// Combo boxes of the launcher window: the server box and the resolution box.
#include "ui/skin/SkinComponent.h"
#include "ui/skin/SkinPicture.h"

#include <QComboBox>

#include <functional>
#include <optional>

namespace vexa {

class SkinComboBox : public QComboBox, public SkinComponent {
  Q_OBJECT
public:
  explicit SkinComboBox(QWidget *parent = nullptr);
  // Runs when the player picks an entry (never for a choice made by the program).
  void setChangeHandler(std::function<void()> handler) { change_ = std::move(handler); }
  // The list opens in the box's own colours and font colour.
  void showPopup() override;

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  void applyColor(TColor color) override;

private:
  void selectStreamedItem();

  std::function<void()> change_;
  std::optional<int> streamedIndex_;
  std::optional<QString> streamedText_;
};

class TuServerCombobox : public SkinComboBox {
  Q_OBJECT
public:
  using SkinComboBox::SkinComboBox;
  QString className() const override { return QStringLiteral("TuServerCombobox"); }
};

// With Ctl3D false it draws a flat frame in $B99D7F and its ButtonPicture at the right edge.
class TuResolutionCombobox : public SkinComboBox {
  Q_OBJECT
public:
  explicit TuResolutionCombobox(QWidget *parent = nullptr);
  QString className() const override { return QStringLiteral("TuResolutionCombobox"); }
  SkinPicture &buttonPicture() { return buttonPicture_; }
  bool ctl3D() const { return ctl3D_; }
  void setCtl3D(bool on);
  // True while the list is open, however it was opened or closed (a click elsewhere, Escape).
  bool isDroppedDown() const;
  // Opens the list when it is closed, closes it when it is open.
  void toggleDropDown();
  // Where ButtonPicture is drawn.
  QRect buttonPictureRect() const;

protected:
  bool applyOwnProperty(const QByteArray &name, const forms::Value &value) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void paintFlat();

  SkinPicture buttonPicture_;
  bool ctl3D_ = true;
};

// Colour of the flat frame (TColor $B99D7F).
inline constexpr TColor kFlatFrameColour = 0xB99D7F;

} // namespace vexa
