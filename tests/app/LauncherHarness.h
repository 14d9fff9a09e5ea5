#pragma once
// The launcher as the entry procedure assembles it, in process: a packed executable record
// naming the server-list addresses, the application object, the background window and the
// launcher window built from a small skin, with every status-line change recorded.
#include "support/EventWait.h"
#include "ui/skin/VclColor.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vexa {
class TMainForm;
class TSplashForm_Login_Vexa;
class TuClientApp;
class TuInfLable;
class TuResolutionCombobox;
class TuServerCombobox;
class TuTreeView;
} // namespace vexa

namespace vexa::test {

// The title the test launchers run under (it names the settings file).
extern const QString kLauncherTitle;

// One status-line change as the first status label showed it.
struct ShownStatus {
  QString text;
  TColor colour;
  bool operator==(const ShownStatus &other) const = default;
};
void PrintTo(const ShownStatus &status, std::ostream *out);

// A launcher executable whose record names up to three server-list addresses.
QString PackedLauncher(const QStringList &serverListUrls);
// Writes a launcher packed from `program` with such a record to `path`; returns its bytes.
QByteArray WritePackedLauncher(const QString &path, const QStringList &serverListUrls,
                               const QByteArray &program);
// A program carrying a version resource with these texts, followed by `payload` so that copies
// of different programs can be told apart.
QByteArray ProgramWithVersion(const QString &description, const QString &version,
                              const QByteArray &payload);

class TestLauncher {
public:
  // Packs a launcher executable whose record names up to three server-list addresses, points
  // the process at it and builds the application object and both windows; the start-up timer
  // runs from then on.
  explicit TestLauncher(const QStringList &serverListUrls);
  // The same, for a launcher packed beforehand.
  static std::unique_ptr<TestLauncher> Packed(const QString &executable);
  ~TestLauncher(); // the application object goes first, saving the settings file
  TestLauncher(const TestLauncher &) = delete;
  TestLauncher &operator=(const TestLauncher &) = delete;

  TuClientApp &app() { return *app_; }
  // Runs the start-up sequence at once (as the timer's first tick does) and handles events
  // until it has ended; false when it did not end in time.
  bool runStartupSequence(int timeoutMs = 20000);
  // The packed executable the application object read its configuration from.
  const QString &executable() const { return executable_; }
  TMainForm &window() { return *window_; }
  TuTreeView &tree();
  TuResolutionCombobox &resolutionBox();
  TuServerCombobox &serverBox();
  QWidget &component(const QString &name);

  // The status texts shown so far, in order.
  const std::vector<ShownStatus> &statuses() const { return statuses_; }
  // False once a status reached the two status labels with different texts or colours.
  bool labelsAgreed() const { return labelsAgreed_; }

private:
  struct FromFile {};
  TestLauncher(const QString &executable, FromFile);
  void recordStatus(int kind, const QString &text);

  QString executable_;
  std::unique_ptr<TuClientApp> app_;
  std::unique_ptr<TSplashForm_Login_Vexa> background_;
  TMainForm *window_ = nullptr; // owned by the background window
  std::vector<ShownStatus> statuses_;
  bool labelsAgreed_ = true;
};

// The tree as text: group names, and server texts indented by two spaces, in display order.
QStringList TreeLines(const QTreeWidget &tree);
// The node whose text is `text` (first in display order), or nullptr.
QTreeWidgetItem *NodeWithText(const QTreeWidget &tree, const QString &text);
QString CurrentNodeText(const QTreeWidget &tree);
// A left click at `position` of the tree's viewport, as the player makes it.
void ClickTree(TuTreeView &tree, const QPoint &position);
void ClickNode(TuTreeView &tree, const QTreeWidgetItem &node);

// Replaces the settings file with one section "客户端" holding `lines` ("key=value").
void WriteSettingsFile(const QStringList &lines);

} // namespace vexa::test
