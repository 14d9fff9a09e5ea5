/*
 * Builds a launcher in process for the tests. It writes a packed executable whose record comes
 * from a JSON config, points the process at that file, then creates the application object, the
 * background window and a main window compiled from the inline skin. Every status change goes
 * through recordStatus, which hands it to the window and then reads both status labels back,
 * logging what was shown and whether the labels agree. Teardown clears the status sink first, then
 * drops the application object before the background window, which owns the main window.
 */
#include "LauncherHarness.h"

#include "Pack.h"
#include "SkinTestSupport.h"
#include "app/ClientApp.h"
#include "app/StartupSequence.h"
#include "core/ExeInfo.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "core/Trace.h"
#include "platform/VersionInfo.h"
#include "support/ElfSample.h"
#include "support/TestEnvironment.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/TreeView.h"
#include "ui/forms/TextForm.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/SplashForm.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace vexa::test {

const QString kLauncherTitle = QStringLiteral("维克萨测试");

namespace {

// Room for every node of the test lists with empty space below them.
constexpr char16_t kSkin[] = uR"(object MainForm: TMainForm
  ClientWidth = 640
  ClientHeight = 480
  object tvServers: TuTreeView
    Left = 10
    Top = 10
    Width = 260
    Height = 400
  end
  object cbResolution: TuResolutionCombobox
    Left = 300
    Top = 10
    Width = 150
    Height = 22
  end
  object lblStatus: TuInfLable
    Left = 10
    Top = 420
    Width = 400
    Height = 20
    Caption = '欢迎'
  end
  object lblStatusCopy: TuInfLable
    Left = 10
    Top = 450
    Width = 400
    Height = 20
  end
  object lnkHome: TuURLButton
    Left = 300
    Top = 60
    Width = 80
    Height = 24
    URL = 'http://127.0.0.1:1/home'
    URLKind = ukHomePage
  end
  object lnkPay: TuURLButton
    Left = 300
    Top = 90
    Width = 80
    Height = 24
    URL = 'http://127.0.0.1:1/pay'
    URLKind = ukPayPage
  end
  object lnkContact: TuURLButton
    Left = 300
    Top = 120
    Width = 80
    Height = 24
    URL = ''
    URLKind = ukContactPage
  end
  object btnStart: TuStartBtton
    Left = 300
    Top = 150
    Width = 80
    Height = 24
  end
  object btnRegister: TuRegisterButton
    Left = 390
    Top = 150
    Width = 80
    Height = 24
  end
  object cbServers: TuServerCombobox
    Left = 300
    Top = 190
    Width = 200
    Height = 22
  end
  object btnConfig: TuConfigButton
    Left = 390
    Top = 120
    Width = 80
    Height = 24
  end
end
)";

// Returns the first component with this object name, cast to T. The result is null both when no
// component has the name and when the first match is not a T; later components of the same name
// are never tried.
template <class T> T *findComponent(TMainForm &window, const QString &name) {
  for (QWidget *component : window.components())
    if (component->objectName() == name)
      return dynamic_cast<T *>(component);
  return nullptr;
}

} // namespace

QByteArray WritePackedLauncher(const QString &path, const QStringList &urls,
                               const QByteArray &program) {
  // urls.value(i) yields an empty string past the end of the list, so {"local"} fills the three
  // keys with "local", "" and "".
  const QJsonObject config{
      {"sTitle", kLauncherTitle},
      {"ServerListURL", urls.value(0)},
      {"ServerListURL2", urls.value(1)},
      {"ServerListURL3", urls.value(2)},
      {"sAppName", "VexaTest"},
      {"sHomePage", ""},
      {"sConfigAddress", ""},
      {"sGameAddress", "mod_tarn"},
      {"sSignKey", ""},
      {"nGMNum", 1},
      {"nGMChannel", 7},
  };
  const QByteArray packed = pack::PackLauncher(program, pack::RecordFromJson(config), {});
  WriteFileBytes(path, packed);
  return packed;
}

// A few bytes stand for the program, then the record follows.
QString PackedLauncher(const QStringList &urls) {
  // A new file every time: the process keeps what it learnt about the file it last read.
  const QString path = NewScratchSubdir(QStringLiteral("launcher")) + "/VexaTest.exe";
  WritePackedLauncher(path, urls, QByteArray("MZ-test"));
  return path;
}

QByteArray ProgramWithVersion(const QString &description, const QString &version,
                              const QByteArray &payload) {
  platform::VersionInfoFields fields;
  fields.fileDescription = description.toStdString();
  fields.fileVersion = version.toStdString();
  // The version block sits in its own ELF section, and the payload goes after the ELF bytes so
  // that otherwise equal programs differ.
  const ElfSample program =
      MakeElf(platform::kVersionInfoSection, platform::BuildVersionInfoBlock(fields));
  return QByteArray::fromStdString(program.bytes) + payload;
}

// Google Test calls this to print a ShownStatus in failure messages; std::dec puts the stream back
// to decimal after the hex colour.
void PrintTo(const ShownStatus &status, std::ostream *out) {
  *out << '"' << status.text.toStdString() << "\" colour " << std::hex << status.colour << std::dec;
}

TestLauncher::TestLauncher(const QStringList &serverListUrls)
    : TestLauncher(PackedLauncher(serverListUrls), FromFile{}) {}

std::unique_ptr<TestLauncher> TestLauncher::Packed(const QString &executable) {
  return std::unique_ptr<TestLauncher>(new TestLauncher(executable, FromFile{}));
}

// The path must be set before TuClientApp is constructed, because the application object reads its
// configuration from that executable.
TestLauncher::TestLauncher(const QString &executable, FromFile) {
  executable_ = executable;
  SetOwnExecutablePathForTesting(executable_);
  app_ = std::make_unique<TuClientApp>();
  background_ = std::make_unique<TSplashForm_Login_Vexa>();
  // The background window is the parent, so TestLauncher never deletes window_ itself.
  window_ = new TMainForm(background_.get());
  window_->FormCreate(StoredSkin(forms::CompileTextForm(QString::fromUtf16(kSkin))));
  // The window routes the status line to itself; the recorder passes every text on to it.
  SetStatusSink([this](int kind, const QString &text) { recordStatus(kind, text); });
  app_->SetLauncherWindow(window_, background_.get());
}

// Clearing the sink first stops recordStatus from being called on a half-destroyed object. The
// application object goes before the background window so it can still save while the windows
// exist.
TestLauncher::~TestLauncher() {
  SetStatusSink({});
  app_.reset();
  background_.reset();
  SetOwnExecutablePathForTesting({});
}

bool TestLauncher::runStartupSequence(int timeoutMs) {
  app_->RunStartupSequence();
  // Start-up counts as finished once startup->Running() is false; the result is false when that
  // does not happen within timeoutMs.
  return WaitUntil([this] { return !app_->startup->Running(); }, timeoutMs);
}

void TestLauncher::recordStatus(int kind, const QString &text) {
  window_->showStatus(kind, text);
  // The labels are read after showStatus so the record holds what they display. If either label is
  // missing, nothing is recorded.
  auto *first = findComponent<TuInfLable>(*window_, QStringLiteral("lblStatus"));
  auto *second = findComponent<TuInfLable>(*window_, QStringLiteral("lblStatusCopy"));
  if (!first || !second)
    return;
  if (first->text() != second->text() || first->fontColor() != second->fontColor())
    labelsAgreed_ = false;
  // A label without a font colour is recorded as 0xFFFFFFFF.
  statuses_.push_back({first->text(), first->fontColor().value_or(0xFFFFFFFFu)});
}

TuTreeView &TestLauncher::tree() {
  auto *tree = findComponent<TuTreeView>(*window_, QStringLiteral("tvServers"));
  if (!tree)
    throw std::logic_error("the skin lost its server tree");
  return *tree;
}

TuServerCombobox &TestLauncher::serverBox() {
  auto *box = findComponent<TuServerCombobox>(*window_, QStringLiteral("cbServers"));
  if (!box)
    throw std::logic_error("the skin lost its server box");
  return *box;
}

TuResolutionCombobox &TestLauncher::resolutionBox() {
  auto *box = findComponent<TuResolutionCombobox>(*window_, QStringLiteral("cbResolution"));
  if (!box)
    throw std::logic_error("the skin lost its resolution box");
  return *box;
}

QWidget &TestLauncher::component(const QString &name) {
  auto *widget = findComponent<QWidget>(*window_, name);
  if (!widget)
    throw std::logic_error("no component " + name.toStdString());
  return *widget;
}

QStringList TreeLines(const QTreeWidget &tree) {
  QStringList lines;
  // The iterator needs a non-const tree but only reads it. Every child gets two spaces whatever
  // its depth, e.g. "探针" followed by "  晨港-畅通".
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it)
    lines << ((*it)->parent() ? QStringLiteral("  ") : QString()) + (*it)->text(0);
  return lines;
}

QTreeWidgetItem *NodeWithText(const QTreeWidget &tree, const QString &text) {
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it)
    if ((*it)->text(0) == text)
      return *it;
  return nullptr;
}

QString CurrentNodeText(const QTreeWidget &tree) {
  return tree.currentItem() ? tree.currentItem()->text(0) : QString();
}

void ClickTree(TuTreeView &tree, const QPoint &position) {
  QWidget *viewport = tree.viewport();
  const QPointF local(position);
  // The press lists the left button in both its button and buttons fields; the release lists no
  // held buttons. sendEvent delivers both events synchronously, before this returns.
  const QPointF global(viewport->mapToGlobal(position));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &release);
}

void ClickNode(TuTreeView &tree, const QTreeWidgetItem &node) {
  ClickTree(tree, tree.visualItemRect(&node).center());
}

void WriteSettingsFile(const QStringList &lines) {
  // Written as UTF-8: the section header, one key=value per line, and a final newline.
  WriteFileBytes(SettingsFileName(),
                 (QStringLiteral("[客户端]\n") + lines.join('\n') + '\n').toUtf8());
}

} // namespace vexa::test
