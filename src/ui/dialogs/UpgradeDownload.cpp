/*
 * Runs a module update in a modal progress window backed by an update::TDownLoads worker.
 * StartUpdate creates the worker, marks it usChecking, starts it and starts a 50 ms timer. Each
 * tick copies the worker's status text, current file and counts into the label and the two bars,
 * and the atomic state in the worker's progress decides when the window fills its bars and closes.
 * The stop button, the close button and Escape all go through mayClose, which refuses during
 * usFinishing and otherwise stops an unfinished worker. ShowUpdateWindow blocks in exec;
 * OpenUpdateWindow returns at once and deletes the window after it finishes.
 */
#include "ui/dialogs/UpgradeDownload.h"

#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/Modinfo.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexa {

using namespace update;

TfrmUpgradeDownload::TfrmUpgradeDownload(QWidget *parent)
    : QDialog(parent), lblStatus_(new QLabel(this)), pbCurrent_(new QProgressBar(this)),
      pbAll_(new QProgressBar(this)), btnStop_(new QPushButton(QStringLiteral("停止"), this)) {
  setWindowTitle(QStringLiteral("自动更新"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  lblStatus_->setMinimumWidth(360);
  for (QProgressBar *bar : {pbCurrent_, pbAll_}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lblStatus_);
  layout->addWidget(pbCurrent_);
  layout->addWidget(pbAll_);
  layout->addWidget(btnStop_, 0, Qt::AlignRight);
  // Fixed to the layout's natural size once all four widgets are in, so the window keeps this size
  // whatever the status text becomes.
  setFixedSize(sizeHint());
  tmrTimer_.setInterval(50);
  connect(&tmrTimer_, &QTimer::timeout, this, &TfrmUpgradeDownload::tmrTimer);
  connect(btnStop_, &QPushButton::clicked, this, &TfrmUpgradeDownload::btnStopClick);
}

TfrmUpgradeDownload::~TfrmUpgradeDownload() = default;

void TfrmUpgradeDownload::StartUpdate(bool forceMain, TModuleSource source) {
  lblStatus_->clear();
  pbCurrent_->setMinimum(0);
  pbAll_->setMinimum(0);
  // A second call replaces the earlier worker, which the unique_ptr then releases.
  downLoads_ = std::make_unique<TDownLoads>(true, forceMain, std::move(source));
  downLoads_->Progress().SetStatus({});
  downLoads_->Progress().current = nullptr;
  // The state is set before the worker starts and before the timer runs, so the first tick reads
  // usChecking until the worker moves it on.
  setState(usChecking);
  downLoads_->Start();
  tmrTimer_.start();
}

TUpdateState TfrmUpgradeDownload::state() const {
  // With no worker there is nothing to wait for, so it reads as usDone; mayClose then allows
  // closing even before StartUpdate. setState, by contrast, needs a worker.
  return downLoads_ ? static_cast<TUpdateState>(downLoads_->Progress().state.load()) : usDone;
}

void TfrmUpgradeDownload::setState(TUpdateState state) {
  downLoads_->Progress().state = state;
}

void TfrmUpgradeDownload::tmrTimer() {
  if (!downLoads_)
    return;
  TUpdateProgress &progress = downLoads_->Progress();
  lblStatus_->setText(progress.Status());
  switch (state()) {
  case usDownloading:
    // The current item is shared with the worker through an atomic pointer and may still be null
    // early in the download.
    if (const TDownLoadFile *item = progress.current.load())
      showItem(*item);
    break;
  // Done takes two ticks: this one fills both bars and moves to usClosing, and the next one, 50 ms
  // later, stops the timer and closes, so the full bars are visible briefly.
  case usDone:
    fillBars();
    setState(usClosing);
    break;
  case usClosing:
    tmrTimer_.stop();
    close();
    break;
  default:
    break;
  }
}

void TfrmUpgradeDownload::showItem(const TDownLoadFile &item) {
  const qint32 position = item.position;
  const qint32 maximum = item.maximum;
  const QString format = item.phase == dpUnpacking ? QStringLiteral("正在解压缩 %1 (%2/%3)")
                                                   : QStringLiteral("正在下载 %1 (%2/%3)");
  // During a download this text replaces the status that tmrTimer has just copied into the label.
  lblStatus_->setText(format.arg(item.fileName).arg(position).arg(maximum));
  pbCurrent_->setRange(0, maximum);
  pbCurrent_->setValue(position);
  const TUpdateProgress &progress = downLoads_->Progress();
  pbAll_->setRange(0, progress.itemCount);
  pbAll_->setValue(progress.currentIndex);
}

void TfrmUpgradeDownload::fillBars() {
  for (QProgressBar *bar : {pbCurrent_, pbAll_}) {
    // A 0..0 range makes a progress bar draw a busy indicator, so the range is widened to 0..1 to
    // show a full bar.
    if (bar->maximum() == 0)
      bar->setMaximum(1);
    bar->setValue(bar->maximum());
  }
}

void TfrmUpgradeDownload::btnStopClick() {
  // The finishing step cannot be interrupted, so the click does nothing then; otherwise close()
  // leads to closeEvent and mayClose.
  if (state() == usFinishing)
    return;
  close();
}

bool TfrmUpgradeDownload::mayClose() {
  if (state() == usFinishing)
    return false;
  // Closing before the worker finishes stops it; the timer is stopped in either case so no later
  // tick touches the closing window.
  if (downLoads_ && !downLoads_->Finished())
    downLoads_->Stop();
  tmrTimer_.stop();
  return true;
}

void TfrmUpgradeDownload::closeEvent(QCloseEvent *event) {
  if (!mayClose()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// QDialog::reject hides the dialog without a close event, so Escape needs the same mayClose check
// here.
void TfrmUpgradeDownload::reject() {
  if (mayClose())
    QDialog::reject();
}

namespace {
TModuleSource ModuleSourceOf(const TModinfo &modinfo) {
  return TModuleSource{modinfo.winURL, modinfo.resVer, GameDirectory()};
}
} // namespace

void ShowUpdateWindow(bool repairMode, const TModinfo &modinfo, QWidget *parent) {
  DebugOut(QStringLiteral("打开升级窗口"));
  // The window lives on the stack: exec blocks until it closes, and the worker is released with
  // the window when this returns.
  TfrmUpgradeDownload window(parent);
  window.StartUpdate(repairMode, ModuleSourceOf(modinfo));
  window.exec();
}

TfrmUpgradeDownload *OpenUpdateWindow(bool repairMode, const TModinfo &modinfo, QWidget *parent,
                                      std::function<void()> closed) {
  DebugOut(QStringLiteral("打开升级窗口"));
  auto *window = new TfrmUpgradeDownload(parent);
  // The single-shot connection makes the window delete itself and run the callback once, the first
  // time the dialog finishes.
  QObject::connect(
      window, &QDialog::finished, window,
      [window, closed = std::move(closed)] {
        window->deleteLater();
        closed();
      },
      Qt::SingleShotConnection);
  window->StartUpdate(repairMode, ModuleSourceOf(modinfo));
  window->show();
  return window;
}

} // namespace vexa
