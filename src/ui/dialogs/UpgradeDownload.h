#pragma once
// The modal window "自动更新" that runs the game-module update and shows its progress: a
// 50 ms timer copies the worker's status and progress into a label and two bars.
#include "update/ModuleUpdate.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vexa {

class TModinfo;

class TfrmUpgradeDownload : public QDialog {
  Q_OBJECT
public:
  explicit TfrmUpgradeDownload(QWidget *parent = nullptr);
  ~TfrmUpgradeDownload() override;

  // Starts the update thread (the main package is fetched again when forceMain is set) and
  // the timer; the window closes itself when the update is over.
  void StartUpdate(bool forceMain, update::TModuleSource source);

  QLabel *statusLabel() const { return lblStatus_; }
  QProgressBar *currentBar() const { return pbCurrent_; }
  QProgressBar *overallBar() const { return pbAll_; }
  QPushButton *stopButton() const { return btnStop_; }
  // The running update, null before StartUpdate.
  const update::TDownLoads *downLoads() const { return downLoads_.get(); }

  // Escape closes by the same rules as the close button.
  void reject() override;

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void tmrTimer();
  void btnStopClick();
  void showItem(const update::TDownLoadFile &item);
  void fillBars();
  update::TUpdateState state() const;
  void setState(update::TUpdateState state);
  // Closing while the update still runs stops it, as the stop button does.
  bool mayClose();

  QLabel *lblStatus_;
  QProgressBar *pbCurrent_;
  QProgressBar *pbAll_;
  QPushButton *btnStop_;
  QTimer tmrTimer_;
  std::unique_ptr<update::TDownLoads> downLoads_;
};

// Runs the game-module update for the module information's winURL and resVer into the game
// directory (GameDirectory()) and returns when its window has closed. Repair mode fetches the
// main package again.
void ShowUpdateWindow(bool repairMode, const TModinfo &modinfo, QWidget *parent = nullptr);
// The same without waiting: the window shows (modal to the application) and `closed` runs once
// the update is over and the window has closed; the window then deletes itself.
TfrmUpgradeDownload *OpenUpdateWindow(bool repairMode, const TModinfo &modinfo, QWidget *parent,
                                      std::function<void()> closed);

} // namespace vexa
