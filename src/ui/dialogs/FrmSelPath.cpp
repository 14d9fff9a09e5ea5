/*
 * Asks the player where the game client lives, showing the current g_sGamePath each time it
 * appears. Either button leads to choose, which stores the directory in g_sGamePath and logs it.
 * choose then emits gameDirectoryChosen and accepts the dialog.
 */
#include "ui/dialogs/FrmSelPath.h"

#include "core/Globals.h"
#include "core/Trace.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

namespace vexa {
namespace {

// QFileDialog gives '/' separators, so "C:/Games" becomes "C:/Games/" and a path already ending in
// '/' is kept.
QString WithSeparator(QString directory) {
  if (!directory.endsWith(u'/'))
    directory += u'/';
  return directory;
}

} // namespace

TFrmSelPath::TFrmSelPath(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FrmSelPath"));
  setWindowTitle(QStringLiteral("游戏目录选择"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(12);
  setFont(font);
  setFixedSize(517, 163);

  lbpath = new QLabel(this);
  lbpath->setObjectName(QStringLiteral("lbpath"));
  lbpath->setGeometry(24, 20, 469, 56);
  lbpath->setWordWrap(true);
  lbpath->setAlignment(Qt::AlignCenter);
  btndefault = new QPushButton(QStringLiteral("直接启动游戏"), this);
  btndefault->setObjectName(QStringLiteral("btndefault"));
  btndefault->setGeometry(88, 96, 150, 36);
  btnselpath = new QPushButton(QStringLiteral("自定义游戏目录"), this);
  btnselpath->setObjectName(QStringLiteral("btnselpath"));
  btnselpath->setGeometry(279, 96, 150, 36);

  connect(btndefault, &QPushButton::clicked, this, &TFrmSelPath::btndefaultClick);
  connect(btnselpath, &QPushButton::clicked, this, &TFrmSelPath::btnselpathClick);
}

void TFrmSelPath::showEvent(QShowEvent *event) {
  lbpath->setText(
      g_sGamePath.isEmpty()
          ? QStringLiteral("请选择游戏客户端的目录")
          : QStringLiteral("当前游戏目录: %1").arg(QDir::toNativeSeparators(g_sGamePath)));
  QDialog::showEvent(event);
}

// The default directory is made at once, as start-up makes it when the recorded one is gone.
void TFrmSelPath::btndefaultClick() {
  // With an empty base directory and channel 3 this is "GameClient3/", relative to the current
  // directory.
  const QString directory =
      baseDirectory_ + QStringLiteral("GameClient%1/").arg(g_ExeInfo.nGMChannel);
  // A failed mkpath is only logged and the directory is still chosen.
  if (!QDir().mkpath(directory))
    Log(QStringLiteral("创建目录失败 %1").arg(directory));
  choose(directory, " TFrmSelPath.btndefaultClick g_sGamePath = ");
}

void TFrmSelPath::btnselpathClick() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, QStringLiteral("请选择下载客户端的目录"), g_sGamePath, QFileDialog::ShowDirsOnly);
  // An empty result means the picker was cancelled, and the dialog stays open with g_sGamePath
  // unchanged.
  if (folder.isEmpty())
    return;
  choose(WithSeparator(folder), " TFrmSelPath.btnselpathClick g_sGamePath = ");
}

void TFrmSelPath::choose(const QString &directory, const char *handler) {
  g_sGamePath = directory;
  DebugOut(QLatin1String(handler) + g_sGamePath);
  Q_EMIT gameDirectoryChosen(g_sGamePath);
  accept();
}

} // namespace vexa
