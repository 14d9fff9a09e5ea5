#pragma once
// The settings dialog: full screen or window, vertical sync, 3D acceleration and the game's
// window size, taken into the shared display variables when it closes with OK.
#include "platform/Platform.h"

#include <QDialog>
#include <QLabel>
#include <QStringList>

#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;

namespace vexa {

// Window sizes wider than 640 pixels, each once, by width then height, as "WxH"; the pair
// "800x600", "1024x768" when no mode qualifies.
QStringList WindowSizeList(const std::vector<platform::DisplayMode> &modes);

// An underlined label that turns blue under the mouse and reports clicks.
class TLinkLabel : public QLabel {
  Q_OBJECT
public:
  explicit TLinkLabel(const QString &text, QWidget *parent = nullptr);

Q_SIGNALS:
  void clicked();

protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void setFontColour(const QColor &colour);
};

class TFrmSetting : public QDialog {
  Q_OBJECT
public:
  explicit TFrmSetting(QWidget *parent = nullptr);

  // Fills the window-size list from the display's modes; once, when the dialog is created.
  void FormCreate(platform::IDisplayModes &display);
  // Shows the current values of the shared variables.
  void PrepareSettings();

  QCheckBox *chkMainI;
  QCheckBox *chkWindow;
  QLabel *LabelDisplaySize;
  QComboBox *cbbScreenSize;
  QCheckBox *chkVBlank;
  QCheckBox *chk3D;
  TLinkLabel *LabHomePath;
  QFrame *Bevel1;
  QPushButton *BitBtn1;
  QPushButton *BitBtn2;

Q_SIGNALS:
  // The player asked to choose the game directory again.
  void homePathClicked();

protected:
  // Every way of closing passes here; only OK takes the controls' values.
  void done(int result) override;

private:
  void FormCloseQuery();
};

} // namespace vexa
