/*
 * Polls the top-level windows every 20 ms, records each visible message box's caption, text and
 * icon in shown_, and clicks its OK button to close it; next() waits for a record added after its
 * action.
 */
#include "support/MessageBoxReader.h"

#include "support/EventWait.h"

#include <QAbstractButton>
#include <QApplication>

namespace vexa::test {

void PrintTo(const ShownBox &box, std::ostream *out) {
  *out << '[' << box.caption.toStdString() << "|" << box.icon << "] " << box.text.toStdString();
}

MessageBoxReader::MessageBoxReader() {
  poll_.setInterval(20);
  QObject::connect(&poll_, &QTimer::timeout, [this] { closeShownBoxes(); });
  poll_.start();
}

ShownBox MessageBoxReader::next(const std::function<void()> &action) {
  // Counting before the action makes shown_[before] the first box that the action brought up.
  const size_t before = shown_.size();
  action();
  if (!WaitUntil([&] { return shown_.size() > before; }))
    return {QStringLiteral("(no box)"), {}, QMessageBox::NoIcon};
  return shown_[before];
}

void MessageBoxReader::closeShownBoxes() {
  for (QWidget *window : QApplication::topLevelWidgets()) {
    auto *box = qobject_cast<QMessageBox *>(window);
    if (!box || !box->isVisible())
      continue;
    shown_.push_back({box->windowTitle(), box->text(), box->icon()});
    box->button(QMessageBox::Ok)->click();
  }
}

} // namespace vexa::test
