/*
 * Tests how the launcher main window is built from a stored skin: its design-time state, its
 * fallback on damaged data, which components get wired by exact class name, status printing, tree
 * selection and mouse hooks, server-tree painting, combo-box change handlers and the embedded web
 * browser. SetUp registers subclasses that report their own class names, so tests can check that
 * such components are created but left unwired. Skins are assembled with Component, Prop and
 * MainFormTree and passed through StoredSkin to BuildWindow or FormCreate. Components are then
 * looked up by object name through the fixture's find.
 */
#include "SkinTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include "common/BuildKeys.h"
#include "common/StringCipher.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/ServerInfo.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/WebBrowser.h"
#include "ui/skin/ClassRegistry.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/ServerTree.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace test;

// Each of these five subclasses keeps its base behaviour but reports another class name, so the
// window sees a different class while dynamic_cast to the base still succeeds.
class DerivedStartButton : public TuStartBtton {
public:
  using TuStartBtton::TuStartBtton;
  QString className() const override { return QStringLiteral("TuTestStartButton"); }
};
class DerivedUrlButton : public TuURLButton {
public:
  using TuURLButton::TuURLButton;
  QString className() const override { return QStringLiteral("TuTestURLButton"); }
};
class DerivedStatusLabel : public TuInfLable {
public:
  using TuInfLable::TuInfLable;
  QString className() const override { return QStringLiteral("TuTestInfLable"); }
};
class DerivedTree : public TuTreeView {
public:
  using TuTreeView::TuTreeView;
  QString className() const override { return QStringLiteral("TuTestTreeView"); }
};
class DerivedResolutionBox : public TuResolutionCombobox {
public:
  using TuResolutionCombobox::TuResolutionCombobox;
  QString className() const override { return QStringLiteral("TuTestResolutionCombobox"); }
};

// Registers each subclass under the name it reports, so skins can create it; SetUp calls this
// before every test, so the same names are registered again each time.
void RegisterDerivedClasses() {
  RegisterSkinClass("TuTestStartButton", [](QWidget *p) { return new DerivedStartButton(p); });
  RegisterSkinClass("TuTestURLButton", [](QWidget *p) { return new DerivedUrlButton(p); });
  RegisterSkinClass("TuTestInfLable", [](QWidget *p) { return new DerivedStatusLabel(p); });
  RegisterSkinClass("TuTestTreeView", [](QWidget *p) { return new DerivedTree(p); });
  RegisterSkinClass("TuTestResolutionCombobox",
                    [](QWidget *p) { return new DerivedResolutionBox(p); });
}

// Builds a URL button with URL text and a URLKind identifier; className lets a test create the
// derived class instead.
forms::Object UrlButton(const char *name, const char *kind, const char *url,
                        const char *className = "TuURLButton") {
  return Component(className, name, {Prop("URL", Text(url)), Prop("URLKind", Ident(kind))});
}

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    RegisterDerivedClasses();
  }
  // Returns the first component with that object name cast to T. A wrong type gives nullptr with
  // no failure, while a missing name adds a non-fatal failure and also gives nullptr, so callers
  // that dereference the result crash on either.
  template <class T> T *find(TMainForm &window, const char *name) {
    for (QWidget *w : window.components())
      if (w->objectName() == QLatin1String(name))
        return dynamic_cast<T *>(w);
    ADD_FAILURE() << "no component " << name;
    return nullptr;
  }
};

// A window that was never built keeps its design-time form: frameless, colour-keyed on clBtnFace,
// Tahoma at 11 px, not ready and with no components.
TEST_F(MainFormTest, DesignTimeWindow) {
  TMainForm window;
  EXPECT_EQ(window.size(), QSize(867, 461));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("MainForm"));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window.transparentColor());
  EXPECT_EQ(window.transparentColorValue(), clBtnFace);
  EXPECT_EQ(window.formColor(), clBtnFace);
  EXPECT_TRUE(window.colourKeyed());
  EXPECT_EQ(window.font().families().value(0), QStringLiteral("Tahoma"));
  EXPECT_EQ(window.font().pixelSize(), 11);
  EXPECT_FALSE(window.isReady());
  EXPECT_EQ(window.componentCount(), 0);
}

// Three stored payloads that cannot be loaded are tried: enciphered text that is not compressed,
// an empty array and a five-byte one. Each must keep the design-time size, title and empty
// component list, yet the window still ends up ready and visible.
TEST_F(MainFormTest, DamagedSkinLeavesTheDesignTimeWindow) {
  const QString password = QString::fromLatin1(keys::skinPassword);
  for (const QByteArray &stored :
       {EncipherBytes("this is not compressed", password), QByteArray(), QByteArray("short")}) {
    TMainForm window;
    window.BuildWindow(stored);
    EXPECT_EQ(window.size(), QSize(867, 461));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("MainForm"));
    EXPECT_EQ(window.componentCount(), 0);
    EXPECT_TRUE(window.isReady());
    EXPECT_TRUE(window.isVisible());
  }
}

// The skin's client size and caption replace the design values, but its Left does not stick: the
// window ends up centred horizontally on the primary screen's available area, within one pixel.
TEST_F(MainFormTest, SkinPropertiesReplaceTheDesignTimeOnes) {
  TMainForm window;
  window.BuildWindow(StoredSkin(
      MainFormTree({}, {Prop("ClientWidth", Int(640)), Prop("ClientHeight", Int(400)),
                        Prop("Caption", Text(QStringLiteral("维克萨"))), Prop("Left", Int(3))})));
  EXPECT_EQ(window.size(), QSize(640, 400));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("维克萨"));
  const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_NEAR(window.geometry().center().x(), desktop.center().x(), 1);
}

// Only components whose class name matches exactly are wired into the window; the registered
// subclasses are built but keep their own skin state.
TEST_F(MainFormTest, WiringMatchesExactClassesOnly) {
  TMainForm window;
  window.BuildWindow(StoredSkin(MainFormTree({
      Component("TuStartBtton", "start"),
      Component("TuTestStartButton", "derivedStart"),
      Component("TuRegisterButton", "register"),
      Component("TuChangePassButton", "changePass"),
      Component("TuGetBackPassButton", "getBack"),
      Component("TuConfigButton", "settings"),
      UrlButton("home", "ukHomePage", "http://127.0.0.1/home"),
      UrlButton("pay", "ukPayPage", "http://127.0.0.1/pay"),
      UrlButton("derivedPay", "ukPayPage", "http://127.0.0.1/not-this", "TuTestURLButton"),
      UrlButton("contact", "ukContactPage", "http://127.0.0.1/contact"),
      UrlButton("custom", "ukCustom", "http://127.0.0.1/custom"),
      Component("TuInfLable", "status", {Prop("Caption", Text("from the skin"))}),
      Component("TuTestInfLable", "derivedStatus", {Prop("Caption", Text("kept"))}),
      Component("TuTreeView", "tree"),
      Component("TuTestTreeView", "derivedTree"),
      Component("TuResolutionCombobox", "resolution",
                {Prop("Items.Strings", forms::Value::OfList({Text("a"), Text("b")}))}),
  })));
  // After the build the four account buttons start disabled, while the settings button and the
  // derived start button stay enabled.
  for (const char *name : {"start", "register", "changePass", "getBack"})
    EXPECT_FALSE(find<QWidget>(window, name)->isEnabled()) << name;
  EXPECT_TRUE(find<QWidget>(window, "derivedStart")->isEnabled());
  EXPECT_TRUE(find<QWidget>(window, "settings")->isEnabled());
  EXPECT_EQ(window.homePageUrl(), QStringLiteral("http://127.0.0.1/home"));
  EXPECT_EQ(window.payPageUrl(), QStringLiteral("http://127.0.0.1/pay"));
  EXPECT_EQ(window.contactPageUrl(), QStringLiteral("http://127.0.0.1/contact"));
  // The exact status label loses its skin caption, while the derived one keeps its own.
  EXPECT_EQ(find<TuInfLable>(window, "status")->captionText(), QString());
  EXPECT_EQ(find<TuInfLable>(window, "derivedStatus")->captionText(), QStringLiteral("kept"));
  EXPECT_EQ(window.serverTree(), find<TuTreeView>(window, "tree"));
  EXPECT_EQ(window.resolutionBox(), find<TuResolutionCombobox>(window, "resolution"));
  // The skin's two items are cleared from the wired resolution box.
  EXPECT_EQ(window.resolutionBox()->count(), 0);
  // This skin has no browser component, so none is wired.
  EXPECT_EQ(window.webBrowser(), nullptr);

  // Disabling the derived button first shows that SetAccountButtons(true) enables only the four
  // wired account buttons and leaves the derived one as it was.
  find<QWidget>(window, "derivedStart")->setEnabled(false);
  window.SetAccountButtons(true);
  for (const char *name : {"start", "register", "changePass", "getBack"})
    EXPECT_TRUE(find<QWidget>(window, name)->isEnabled()) << name;
  EXPECT_FALSE(find<QWidget>(window, "derivedStart")->isEnabled());
}

TEST_F(MainFormTest, ResolutionListFillsExactResolutionBoxesOnly) {
  TMainForm window;
  const forms::Value items = forms::Value::OfList({Text("a"), Text("b")});
  window.BuildWindow(StoredSkin(MainFormTree({
      Component("TuResolutionCombobox", "resolution", {Prop("Items.Strings", items)}),
      Component("TuTestResolutionCombobox", "derived", {Prop("Items.Strings", items)}),
  })));
  // With g_nResolution at 2, LoadResolutionList fills the exact box with the whole resolution list
  // and selects index 2. The derived box keeps its two skin items, with b at index 1.
  g_nResolution = 2;
  LoadResolutionList(window);
  auto *box = find<TuResolutionCombobox>(window, "resolution");
  EXPECT_EQ(box->count(), ResolutionList().size());
  EXPECT_EQ(box->currentIndex(), 2);
  auto *derived = find<TuResolutionCombobox>(window, "derived");
  EXPECT_EQ(derived->count(), 2);
  EXPECT_EQ(derived->itemText(1), QStringLiteral("b"));
}

// When the skin has no such components, the accessors stay nullptr and the home page URL stays
// empty.
TEST_F(MainFormTest, SkinWithoutTreeBrowserOrResolutionBoxLeavesThemUnset) {
  TMainForm window;
  window.BuildWindow(StoredSkin(MainFormTree({Component("TuStartBtton", "start")})));
  EXPECT_EQ(window.serverTree(), nullptr);
  EXPECT_EQ(window.webBrowser(), nullptr);
  EXPECT_EQ(window.resolutionBox(), nullptr);
  EXPECT_TRUE(window.homePageUrl().isEmpty());
}

// Print sends each status to every information label, including the derived one, and leaves plain
// labels untouched.
TEST_F(MainFormTest, PrintShowsEveryStatusInEveryStatusLabel) {
  TMainForm window;
  window.FormCreate(StoredSkin(MainFormTree({
      Component("TuInfLable", "status1", {Prop("Font.Color", Ident("clWhite"))}),
      Component("TuLable", "plain", {Prop("Caption", Text("title"))}),
      Component("TuInfLable", "status2"),
      Component("TuTestInfLable", "status3"),
  })));
  const auto labels = {find<TuInfLable>(window, "status1"), find<TuInfLable>(window, "status2"),
                       find<TuInfLable>(window, "status3")};
  struct Step {
    int kind;
    QString text;
    TColor colour;
  };
  // Kind 2 turns the text yellow, 0 lime and 1 red; kinds 3 and -1 keep whatever colour the
  // previous step set, so the order of these rows matters.
  const Step steps[] = {
      {2, QStringLiteral("正在连接服务器"), clYellow},
      {0, QStringLiteral("服务器状态良好"), clLime},
      {3, QStringLiteral("kind 3 keeps the colour"), clLime},
      {1, QStringLiteral("服务器连接断开"), clRed},
      {-1, QStringLiteral("so does any other kind"), clRed},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.text.toStdString());
    Print(step.kind, step.text);
    for (TuInfLable *label : labels) {
      EXPECT_EQ(label->text(), step.text);
      EXPECT_EQ(label->fontColor(), step.colour);
      // Both the stored font colour and the palette's window-text colour must follow the kind.
      EXPECT_EQ(label->palette().color(QPalette::WindowText), ToQColor(step.colour));
    }
  }
  EXPECT_EQ(find<TuLable>(window, "plain")->text(), QStringLiteral("title"));
}

// Print must reach only a window that went through FormCreate and still exists.
TEST_F(MainFormTest, StatusWithoutALauncherWindowChangesNothing) {
  {
    // This window is created through FormCreate and destroyed at the end of the block, before
    // Print runs.
    TMainForm earlier;
    earlier.FormCreate(StoredSkin(MainFormTree({Component("TuInfLable", "status")})));
  }
  Print(1, QStringLiteral("no window any more")); // must not reach the destroyed window

  TMainForm notYetCreated;
  // This window is built with BuildWindow alone, so Print leaves its status label empty.
  notYetCreated.BuildWindow(StoredSkin(MainFormTree({Component("TuInfLable", "status")})));
  Print(1, QStringLiteral("服务器连接异常"));
  EXPECT_EQ(find<TuInfLable>(notYetCreated, "status")->captionText(), QString());
}

TEST_F(MainFormTest, FormCreateSetsTheHomePath) {
  TMainForm window;
  window.FormCreate(StoredSkin(MainFormTree({})));
  // FormCreate sets uHomePath to the application directory with a trailing slash and leaves the
  // window ready.
  EXPECT_EQ(uHomePath, QCoreApplication::applicationDirPath() + u'/');
  EXPECT_TRUE(window.isReady());
}

// Sends a press and then a release of the same button at the point, straight to target without
// going through an event loop. The press carries the button in its buttons state; the release
// carries none.
void Click(QWidget &target, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(target.mapToGlobal(at)), button,
                    button, Qt::NoModifier);
  QApplication::sendEvent(&target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(target.mapToGlobal(at)),
                      button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &release);
}

class TreeHooksTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // Builds a 200 by 200 tree holding one group with two servers, all expanded so every row has a
    // visible rect.
    window.BuildWindow(StoredSkin(MainFormTree(
        {Component("TuTreeView", "tree", {Prop("Width", Int(200)), Prop("Height", Int(200))})})));
    tree = window.serverTree();
    ASSERT_NE(tree, nullptr);
    auto *group = new QTreeWidgetItem(tree, {QStringLiteral("电信区")});
    first = new QTreeWidgetItem(group, {QStringLiteral("一区")});
    second = new QTreeWidgetItem(group, {QStringLiteral("二区")});
    tree->expandAll();
    // The window's busy query reads the fixture's busy flag on each call, so a test changes the
    // window's behaviour just by assigning busy.
    window.setBusyQuery([this] { return busy; });
  }
  QPoint centreOf(QTreeWidgetItem *item) { return tree->visualItemRect(item).center(); }

  TMainForm window;
  TuTreeView *tree = nullptr;
  QTreeWidgetItem *first = nullptr;
  QTreeWidgetItem *second = nullptr;
  bool busy = false;
};

// While busy, setting the current item, selecting directly and clicking all leave first as both
// selected and current; once idle, a click on second selects it.
TEST_F(TreeHooksTest, TreeRefusesSelectionChangesWhileBusy) {
  tree->setCurrentItem(first);
  ASSERT_EQ(tree->selectedItems(), QList<QTreeWidgetItem *>{first});
  busy = true;
  tree->setCurrentItem(second);
  second->setSelected(true);
  Click(*tree->viewport(), centreOf(second));
  EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem *>{first});
  EXPECT_EQ(tree->currentItem(), first);
  busy = false;
  Click(*tree->viewport(), centreOf(second));
  EXPECT_EQ(tree->selectedItems(), QList<QTreeWidgetItem *>{second});
  // Emptying the tree is no selection change to refuse.
  busy = true;
  tree->clear();
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(TreeHooksTest, MouseDownReachesTheHandlerAfterTheSelectionMoved) {
  QStringList seen;
  // The handler records the button, the item under the press and the selection after it has been
  // handled.
  window.setTreeMouseDownHandler(
      [&](TuTreeView &t, Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint &at) {
        QTreeWidgetItem *node = t.itemAt(at);
        const QTreeWidgetItem *selected = t.selectedItems().value(0);
        seen << QStringLiteral("%1 %2 %3")
                    .arg(button == Qt::RightButton ? "right" : "left",
                         node ? node->text(0) : QStringLiteral("-"),
                         selected ? selected->text(0) : QStringLiteral("-"));
      });
  // A left click on first selects it, a busy right click on second reports second but keeps first
  // selected, and a click at (100, 190) falls below the three rows and is reported as a dash.
  Click(*tree->viewport(), centreOf(first));
  busy = true; // still reported while busy, but the selection stays
  Click(*tree->viewport(), centreOf(second), Qt::RightButton);
  Click(*tree->viewport(), QPoint(100, 190));
  EXPECT_EQ(seen, (QStringList{QStringLiteral("left 一区 一区"), QStringLiteral("right 二区 一区"),
                               QStringLiteral("left - 一区")}));
}

TEST_F(MainFormTest, ServerTreePaintsGroupsAndServersByAvailability) {
  TMainForm window;
  // Fills the tree from a server list with one group of two servers, the second unavailable. The
  // viewport is then grabbed and each row is checked for which of yellow, lime and red its text
  // shows.
  window.BuildWindow(StoredSkin(MainFormTree({Component(
      "TuTreeView", "tree",
      {Prop("Width", Int(200)), Prop("Height", Int(200)), Prop("Color", Int(0x00090B0E)),
       Prop("Font.Height", Int(-18)), Prop("Font.Style", forms::Value::OfSet({"fsBold"}))})})));
  TServerInfo info;
  for (const char *name : {"Amberfield", "Brightmoor"}) {
    TServerItem &server = info.ServerList.Add();
    server.GroupName = QStringLiteral("North");
    server.DisplayName = QString::fromLatin1(name);
  }
  info.ServerList[1].SetAvailable(false);
  g_nDefaultServer = 1; // the group row is selected, the server rows are drawn plainly
  FillServerTree(window, info, QString());
  // The draw handler is set after the tree is filled; grab renders the viewport afterwards, so the
  // handler still colours every row.
  window.setTreeDrawHandler(
      [&info](const QTreeWidgetItem &node) { return DrawServerNode(node, info); });

  TuTreeView *tree = window.serverTree();
  const QImage shot = tree->viewport()->grab().toImage();
  const QColor yellow(255, 255, 0), lime(0, 255, 0), red(255, 0, 0);
  // Scans every pixel of a row's rect and records each target colour that some pixel comes within
  // a summed channel distance of 60. For example, pixel (250, 250, 10) is 5+5+10 = 20 away from
  // yellow and counts. Colours are listed in first-seen order.
  const auto textColours = [&](const QTreeWidgetItem *row) {
    QList<QColor> seen;
    const QRect area = tree->visualItemRect(row);
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        for (const QColor &c : {yellow, lime, red}) {
          const QColor p = shot.pixelColor(x, y);
          const int distance = std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
                               std::abs(p.blue() - c.blue());
          if (distance < 60 && !seen.contains(c))
            seen << c;
        }
    return seen;
  };
  const QTreeWidgetItem *group = tree->topLevelItem(0);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 2);
  // The group row is yellow, the available server lime and the unavailable one red, and each row
  // shows only its own colour.
  EXPECT_EQ(textColours(group), QList<QColor>{yellow});
  EXPECT_EQ(textColours(group->child(0)), QList<QColor>{lime});
  EXPECT_EQ(textColours(group->child(1)), QList<QColor>{red});
}

// Handlers fire only on user changes: an index set by the program is not reported, while choosing
// through the popup and a key press on the server box are.
TEST_F(MainFormTest, ComboBoxChangesReachTheirHandlers) {
  TMainForm window;
  window.BuildWindow(StoredSkin(MainFormTree({Component("TuResolutionCombobox", "resolution"),
                                              Component("TuServerCombobox", "servers")})));
  QStringList seen;
  window.setResolutionChangeHandler([&](TuResolutionCombobox &box) {
    seen << QStringLiteral("resolution ") + box.currentText();
  });
  window.setServerComboChangeHandler(
      [&](TuServerCombobox &box) { seen << QStringLiteral("server ") + box.currentText(); });
  auto *resolution = window.resolutionBox();
  resolution->addItems({QStringLiteral("1024x768"), QStringLiteral("800x600")});
  resolution->setCurrentIndex(0); // by program: no change event
  resolution->showPopup();
  // Down and then Return in the open popup select the second item, 800x600.
  QTest::keyClick(resolution->view(), Qt::Key_Down);
  QTest::keyClick(resolution->view(), Qt::Key_Return);
  auto *servers = find<TuServerCombobox>(window, "servers");
  servers->addItems({QStringLiteral("一区"), QStringLiteral("二区")});
  // A Down key on the closed server box moves from the first item to the second.
  QTest::keyClick(servers, Qt::Key_Down);
  EXPECT_EQ(seen,
            (QStringList{QStringLiteral("resolution 800x600"), QStringLiteral("server 二区")}));
}

// Loads `html` into the browser and waits until the load has finished.
bool Load(TuWebBrowser &browser, const QString &html) {
  bool finished = false;
  // The connection is removed whether or not the load finished, so later loads cannot write to
  // this dead local; the result is false if no loadFinished arrives within 30 seconds.
  const auto connection = QObject::connect(&browser, &TuWebBrowser::loadFinished,
                                           [&finished](bool) { finished = true; });
  browser.setHtml(html);
  const bool loaded = QTest::qWaitFor([&finished] { return finished; }, 30000);
  QObject::disconnect(connection);
  return loaded;
}

bool EngineMapped() {
  // Looks for the web engine core library in this process's Linux memory-map listing.
  return ReadFileBytes(QStringLiteral("/proc/self/maps")).contains("libQt6WebEngineCore");
}

// Waits until the browser shows `colour` in the middle of its lower half (below any text).
bool Shows(QWidget &browser, const QColor &colour) {
  // The probe sits at half the width and three quarters of the height; for a 300 by 200 browser
  // that is (150, 150). The result is false if that exact colour does not appear within five
  // seconds.
  const QPoint probe(browser.width() / 2, browser.height() * 3 / 4);
  return QTest::qWaitFor([&] { return browser.grab().toImage().pixelColor(probe) == colour; },
                         5000);
}

TEST_F(MainFormTest, PagesWithoutABackgroundAreNotPaintedOnTheSkinColour) {
  TMainForm window;
  // The Color value 0x0008090B is read with its low byte as red, which gives the RGB (0x0B, 0x09,
  // 0x08) that the checks below expect.
  window.BuildWindow(StoredSkin(MainFormTree({Component(
      "TuWebBrowser", "news",
      {Prop("Width", Int(300)), Prop("Height", Int(200)), Prop("Color", Int(0x0008090B))})})));
  TuWebBrowser *browser = window.webBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(EngineMapped());                           // the window is not on screen yet
  EXPECT_TRUE(Shows(*browser, QColor(0x0B, 0x09, 0x08))); // no page yet: the skin's colour
  ASSERT_TRUE(Load(*browser, QStringLiteral("<h1>404 Not Found</h1>")));
  // Loading a page maps the engine; a page with no background then shows white rather than the
  // skin colour, and a page with a background shows that background.
  EXPECT_TRUE(EngineMapped());
  EXPECT_TRUE(Shows(*browser, Qt::white));
  ASSERT_TRUE(Load(*browser, QStringLiteral("<body style='background:#204060'>news</body>")));
  EXPECT_TRUE(Shows(*browser, QColor(0x20, 0x40, 0x60)));
}

TEST_F(MainFormTest, BrowserWithoutItsEnginePluginStaysOnTheSkinColour) {
  // Pointing the plugin search at an empty scratch directory leaves the browser without its
  // plugin. The test waits for the trace message, allows another 200 ms, then expects the skin
  // colour and no mapped engine.
  TuWebBrowser::setPluginDirectories({NewScratchSubdir("no-plugin")});
  LogCapture trace("launcher.trace");
  TMainForm window;
  window.BuildWindow(StoredSkin(MainFormTree({Component(
      "TuWebBrowser", "news",
      {Prop("Width", Int(300)), Prop("Height", Int(200)), Prop("Color", Int(0x0008090B))})})));
  TuWebBrowser *browser = window.webBrowser();
  ASSERT_NE(browser, nullptr);
  browser->setHtml(QStringLiteral("<body style='background:#204060'>news</body>"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return trace.saw(QStringLiteral("no libvexa_browser.so in")); },
                              10000));
  QTest::qWait(200);
  EXPECT_TRUE(Shows(*browser, QColor(0x0B, 0x09, 0x08)));
  EXPECT_FALSE(EngineMapped());
}

TEST_F(MainFormTest, WebBrowserBecomesTheApplicationsBrowser) {
  TMainForm window;
  window.BuildWindow(StoredSkin(MainFormTree(
      {Component("TuWebBrowser", "news", {Prop("Width", Int(300)), Prop("Height", Int(200))})},
      {Prop("Width", Int(400)), Prop("Height", Int(300))})));
  TuWebBrowser *browser = window.webBrowser();
  ASSERT_NE(browser, nullptr);
  // The browser accessor returns the skin's only browser component, news.
  EXPECT_EQ(browser->objectName(), QStringLiteral("news"));

  // Script dialogs and new windows: neither appears.
  const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
  bool finished = false;
  QObject::connect(browser, &TuWebBrowser::loadFinished, [&](bool) { finished = true; });
  browser->setHtml(QStringLiteral("<script>alert('x'); confirm('y'); window.open('about:blank');"
                                  "undefinedFunction();</script><p>news</p>"));
  const QDeadlineTimer deadline(30000);
  // Polls events in 50 ms slices for up to 30 seconds, until the load finishes.
  while (!finished && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(finished);
  // One more event pass gives any window the script asked for a chance to be created before the
  // widgets are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace vexa
