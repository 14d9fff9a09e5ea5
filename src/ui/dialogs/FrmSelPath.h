#pragma once
// The game-directory dialog: the default directory beside the launcher, or a folder the
// player picks. Either choice becomes g_sGamePath, with a trailing separator.
#include <QDialog>

class QLabel;
class QPushButton;

namespace vexa {

class TFrmSelPath : public QDialog {
  Q_OBJECT
public:
  explicit TFrmSelPath(QWidget *parent = nullptr);

  // The directory under which the default "GameClient<channel>" lies; empty (the current
  // directory) unless set. Given with a trailing separator.
  void setBaseDirectory(const QString &directory) { baseDirectory_ = directory; }

  QLabel *lbpath;
  QPushButton *btndefault;
  QPushButton *btnselpath;

Q_SIGNALS:
  // g_sGamePath has just been set to the player's choice.
  void gameDirectoryChosen(const QString &directory);

protected:
  void showEvent(QShowEvent *event) override;

private:
  void btndefaultClick();
  void btnselpathClick();
  void choose(const QString &directory, const char *handler);

  QString baseDirectory_;
};

} // namespace vexa
