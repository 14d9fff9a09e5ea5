#pragma once
// Reads and closes every message box the program shows, as a player would.
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>
#include <ostream>
#include <vector>

namespace vexa::test {

struct ShownBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool operator==(const ShownBox &) const = default;
};
void PrintTo(const ShownBox &box, std::ostream *out);

class MessageBoxReader {
public:
  MessageBoxReader();
  const std::vector<ShownBox> &shown() const { return shown_; }
  // The next box shown once the action has run; "(no box)" when none comes within 20 s.
  ShownBox next(const std::function<void()> &action);

private:
  void closeShownBoxes();
  QTimer poll_;
  std::vector<ShownBox> shown_;
};

} // namespace vexa::test
