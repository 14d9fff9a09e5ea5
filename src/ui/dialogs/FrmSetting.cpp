/*
 * Game settings dialog plus two helpers: one lists the window sizes to offer and one is a
 * clickable label. FormCreate fills the size list from the display's modes, and PrepareSettings
 * copies the shared display globals into the controls. Only closing with OK passes through done
 * into FormCloseQuery, which writes the controls back to those globals.
 */
#include "ui/dialogs/FrmSetting.h"

#include "core/Globals.h"
#include "core/Trace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <set>
#include <utility>

namespace vexa {
namespace {

QFont DesignFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  return font;
}

QCheckBox *CheckBox(QWidget *parent, const char *name, const QString &caption, QRect at,
                    bool checked) {
  auto *box = new QCheckBox(caption, parent);
  box->setObjectName(QLatin1String(name));
  box->setGeometry(at);
  box->setChecked(checked);
  return box;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &caption, QRect at) {
  auto *button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(at);
  return button;
}

QString SizeText(int width, int height) {
  return QStringLiteral("%1x%2").arg(width).arg(height);
}

} // namespace

QStringList WindowSizeList(const std::vector<platform::DisplayMode> &modes) {
  // The set drops modes that differ only in something other than size, such as refresh rate. Modes
  // 640 or narrower are left out: 640x480 never appears, while 800x600 does.
  std::set<std::pair<int, int>> sizes; // ordered by width, then height
  for (const platform::DisplayMode &mode : modes)
    if (mode.width > 640)
      sizes.emplace(mode.width, mode.height);
  if (sizes.empty())
    return {QStringLiteral("800x600"), QStringLiteral("1024x768")};
  QStringList texts;
  for (const auto &[width, height] : sizes)
    texts << SizeText(width, height);
  return texts;
}

TLinkLabel::TLinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  setFontColour(Qt::black);
}

void TLinkLabel::setFontColour(const QColor &colour) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent *event) {
  setFontColour(Qt::blue);
  QLabel::enterEvent(event);
}
void TLinkLabel::leaveEvent(QEvent *event) {
  setFontColour(Qt::black);
  QLabel::leaveEvent(event);
}
// A click counts only if the left button is released inside the label, so dragging off the label
// before release cancels it.
void TLinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    Q_EMIT clicked();
  QLabel::mouseReleaseEvent(event);
}

TFrmSetting::TFrmSetting(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmSetting"));
  setWindowTitle(QStringLiteral("游戏设置"));
  setFont(DesignFont());
  setFixedSize(258, 169);

  // The classic-interface box is checked and disabled here, so unless other code changes it,
  // FormCloseQuery always writes false to g_boNonClassicUI.
  chkMainI = CheckBox(this, "chkMainI", QStringLiteral("经典界面"), {16, 12, 100, 17}, true);
  chkMainI->setEnabled(false);
  chkWindow = CheckBox(this, "chkWindow", QStringLiteral("窗口模式"), {136, 12, 100, 17}, true);
  LabelDisplaySize = new QLabel(QStringLiteral("分辨率"), this);
  LabelDisplaySize->setObjectName(QStringLiteral("LabelDisplaySize"));
  LabelDisplaySize->setGeometry(16, 42, 48, 17);
  cbbScreenSize = new QComboBox(this);
  cbbScreenSize->setObjectName(QStringLiteral("cbbScreenSize"));
  cbbScreenSize->setGeometry(72, 40, 170, 21);
  chkVBlank = CheckBox(this, "chkVBlank", QStringLiteral("垂直同步"), {16, 72, 100, 17}, true);
  chk3D = CheckBox(this, "chk3D", QStringLiteral("3D加速"), {136, 72, 100, 17}, true);
  LabHomePath = new TLinkLabel(QStringLiteral("点击此处重新设置游戏目录"), this);
  LabHomePath->setObjectName(QStringLiteral("LabHomePath"));
  LabHomePath->setGeometry(16, 100, 226, 17);
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(8, 124, 242, 2);
  BitBtn1 = Button(this, "BitBtn1", QStringLiteral("确定"), {88, 134, 75, 25});
  BitBtn1->setDefault(true);
  BitBtn2 = Button(this, "BitBtn2", QStringLiteral("取消"), {172, 134, 75, 25});

  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(LabHomePath, &TLinkLabel::clicked, this, &TFrmSetting::homePathClicked);
}

void TFrmSetting::FormCreate(platform::IDisplayModes &display) {
  const QStringList sizes = WindowSizeList(display.modes());
  Log(QStringLiteral("window sizes offered: %1").arg(sizes.join(' ')));
  cbbScreenSize->clear();
  cbbScreenSize->addItems(sizes);
}

void TFrmSetting::PrepareSettings() {
  chkWindow->setChecked(!g_boFullScreen);
  chkVBlank->setChecked(g_boVSync);
  chk3D->setChecked(g_bo3D);
  // Falls back to 1024x768 when the stored size is not offered. If that is missing too, findText's
  // -1 becomes index 0, the smallest size offered.
  int index = cbbScreenSize->findText(SizeText(g_nScreenWidth, g_nScreenHeight));
  if (index < 0)
    index = std::max(0, cbbScreenSize->findText(QStringLiteral("1024x768")));
  cbbScreenSize->setCurrentIndex(index);
}

void TFrmSetting::FormCloseQuery() {
  g_boNonClassicUI = !chkMainI->isChecked();
  g_boFullScreen = !chkWindow->isChecked();
  g_boVSync = chkVBlank->isChecked();
  g_bo3D = chk3D->isChecked();
  // "1280x720" splits into two parts. An empty combo gives one empty part, so the stored size is
  // left unchanged.
  const QStringList size = cbbScreenSize->currentText().split(u'x');
  if (size.size() == 2) {
    g_nScreenWidth = size[0].toInt();
    g_nScreenHeight = size[1].toInt();
  }
}

void TFrmSetting::done(int result) {
  // Cancel, Escape and the close button all reject, so the globals change only when the result is
  // Accepted.
  if (result == QDialog::Accepted)
    FormCloseQuery();
  QDialog::done(result);
}

} // namespace vexa
