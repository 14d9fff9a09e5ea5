/*
 * Tests of the skin controls. Each test builds controls by class name through the skin class
 * registry inside a shown TuForm, with a RecordingApplication installed as g_IuApplication so
 * button commands are recorded in app->calls, and command errors collected through
 * SetCommandErrorHandler. The tests drive the controls with clicks, synthetic mouse events and key
 * presses, then check the recorded commands, the window's state or the pixels of grabbed widgets.
 */
#include "SkinTestSupport.h"

#include "core/Application.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/TuForm.h"
#include "ui/skin/ClassRegistry.h"
#include "ui/windows/CommandErrors.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vexa {
namespace {

using namespace test;

class ControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    app = std::make_shared<RecordingApplication>();
    g_IuApplication = app;
    SetCommandErrorHandler([this](const QString &message) { errors << message; });
    window.resize(400, 300);
    window.show();
  }
  // Clears both globals so they never outlive this fixture, which owns app and the errors list
  // that the handler appends to.
  void TearDown() override {
    g_IuApplication.reset();
    SetCommandErrorHandler({});
  }
  // Creates a component of the named skin class in the window and casts it to T; a wrong class
  // only records non-fatal failures, so a null pointer can come back.
  template <class T> T *create(const char *className) {
    SkinComponent *component = CreateSkinComponent(QString::fromLatin1(className), &window);
    EXPECT_NE(component, nullptr) << className;
    auto *typed = dynamic_cast<T *>(component);
    EXPECT_NE(typed, nullptr) << className;
    if (typed)
      typed->widget().show();
    return typed;
  }

  std::shared_ptr<RecordingApplication> app;
  QStringList errors;
  TuForm window;
};

// Sends a mouse event straight to the widget; press and release name the left button as the one
// that changed, a move names none, and buttons gives those held after the event.
void SendMouse(QWidget &target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(target.mapToGlobal(local)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&target, &event);
}

// The first 21 registered classes must be these, in this order; further entries may follow.
TEST_F(ControlsTest, RegistryHoldsTheTwentyOneClassesInOrder) {
  const QStringList expected = {"TuImageButton",
                                "TuURLButton",
                                "TuStartBtton",
                                "TuMinimizeButton",
                                "TuCloseButton",
                                "TuConfigButton",
                                "TuRegisterButton",
                                "TuChangePassButton",
                                "TuGetBackPassButton",
                                "TuWebBrowser",
                                "TuCurProgressBar",
                                "TuAllProgressBar",
                                "TuLable",
                                "TuInfLable",
                                "TuImage",
                                "TuTreeView",
                                "TuServerCombobox",
                                "TuResolutionCombobox",
                                "TuResolutionButton",
                                "TuRepairButton",
                                "TuForm"};
  EXPECT_EQ(RegisteredSkinClasses().mid(0, 21), expected);
  for (const QString &name : expected) {
    if (name == QLatin1String("TuWebBrowser"))
      continue; // created by the browser tests; starting the web engine here buys nothing
    // Each component is created and destroyed at once, checking that it reports the class it was
    // made for.
    std::unique_ptr<SkinComponent> component(CreateSkinComponent(name, &window));
    ASSERT_NE(component, nullptr) << name.toStdString();
    EXPECT_EQ(component->className(), name);
  }
  // A class name outside the registry yields null.
  EXPECT_EQ(CreateSkinComponent(QStringLiteral("TButton"), &window), nullptr);
}

TEST_F(ControlsTest, EachButtonRunsItsCommand) {
  // Pairs of button class and the single command its click should record.
  const std::pair<const char *, const char *> cases[] = {
      {"TuStartBtton", "StartGame"},
      {"TuCloseButton", "CloseLauncher"},
      {"TuConfigButton", "ShowSettings"},
      {"TuRegisterButton", "ShowNewAccount"},
      {"TuChangePassButton", "ShowChangePassword"},
      {"TuGetBackPassButton", "ShowGetBackPassword"},
      {"TuRepairButton", "ShowRepair"},
      {"TuResolutionButton", "DropDownResolution"},
  };
  for (const auto &[className, command] : cases) {
    SCOPED_TRACE(className);
    app->calls.clear();
    auto *button = create<TuImageButton>(className);
    button->click();
    EXPECT_EQ(app->calls, QStringList{QString::fromLatin1(command)});
  }
  // The plain picture button and the minimise button run no application command.
  app->calls.clear();
  create<TuImageButton>("TuImageButton")->click();
  create<TuImageButton>("TuMinimizeButton")->click();
  EXPECT_TRUE(app->calls.isEmpty());
  window.showNormal();
}

TEST_F(ControlsTest, UrlButtonOpensItsOwnAddress) {
  auto *button = create<TuURLButton>("TuURLButton");
  EXPECT_TRUE(button->applyProperty("URL", Text(QStringLiteral("http://127.0.0.1/pay"))));
  EXPECT_TRUE(button->applyProperty("URLKind", Ident(QStringLiteral("ukPayPage"))));
  EXPECT_EQ(button->urlKind(), TuURLKind::ukPayPage);
  button->click();
  // The click records OpenURL followed by the button's own URL property.
  EXPECT_EQ(app->calls, QStringList{QStringLiteral("OpenURL http://127.0.0.1/pay")});
}

TEST_F(ControlsTest, StartButtonIsDisabledWhileItsCommandRuns) {
  auto *button = create<TuStartBtton>("TuStartBtton");
  bool enabledDuring = true;
  // The hook expects to run while StartGame is handled: the button should be disabled then, and
  // the nested click should add no second call.
  app->during = [&](const QString &) {
    enabledDuring = button->isEnabled();
    button->click(); // a second click while the command runs does nothing
  };
  button->click();
  EXPECT_FALSE(enabledDuring);
  EXPECT_EQ(app->calls, QStringList{QStringLiteral("StartGame")});
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(ControlsTest, ButtonsAreEnabledAgainWhenTheirCommandThrows) {
  for (const char *className : {"TuStartBtton", "TuURLButton"}) {
    SCOPED_TRACE(className);
    errors.clear();
    auto *button = create<TuImageButton>(className);
    // Every command throws; the button must become enabled again and the message reach the error
    // handler exactly once.
    app->during = [](const QString &) { throw std::runtime_error("no server selected"); };
    button->click();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(errors, QStringList{QStringLiteral("no server selected")});
  }
}

TEST_F(ControlsTest, WithoutApplicationOnlyCloseAndMinimizeAct) {
  // With no application installed, Start and Config do nothing while Close still hides the window.
  g_IuApplication.reset();
  create<TuImageButton>("TuStartBtton")->click();
  create<TuImageButton>("TuConfigButton")->click();
  EXPECT_TRUE(window.isVisible());
  create<TuImageButton>("TuCloseButton")->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(app->calls.isEmpty());
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ControlsTest, MinimizeButtonMinimisesEveryWindow) {
  // A second top-level window checks that minimising covers every window, not only the button's
  // own.
  QWidget second;
  second.show();
  create<TuImageButton>("TuMinimizeButton")->click();
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(second.isMinimized());
  window.showNormal();
}

TEST_F(ControlsTest, PictureButtonDrawsThePictureOfItsState) {
  auto *button = create<TuImageButton>("TuImageButton");
  // Makes a 20x10 PNG filled with one colour, wrapped as a TPngImage picture value.
  const auto solid = [](QColor c) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(c);
    return Binary(PictureData("TPngImage", ImageFile(image, "PNG")));
  };
  ASSERT_TRUE(button->applyProperty("Picture.Data", solid(Qt::red)));
  ASSERT_TRUE(button->applyProperty("PictureDisabled.Data", solid(Qt::blue)));
  button->setGeometry(0, 0, 20, 10);
  // The middle pixel shows which of the two pictures is drawn for the current state.
  EXPECT_EQ(button->grab().toImage().pixelColor(5, 5), QColor(Qt::red));
  button->setEnabled(false);
  EXPECT_EQ(button->grab().toImage().pixelColor(5, 5), QColor(Qt::blue));
}

TEST_F(ControlsTest, DisabledButtonDimsItsCaption) {
  auto *button = create<TuImageButton>("TuRegisterButton");
  QImage plate(80, 28, QImage::Format_ARGB32);
  plate.fill(QColor(40, 40, 40));
  // The same dark plate serves both states, so only the caption's colour can differ between shots.
  const forms::Value plateData = Binary(PictureData("TPngImage", ImageFile(plate, "PNG")));
  ASSERT_TRUE(button->applyProperty("Picture.Data", plateData));
  ASSERT_TRUE(button->applyProperty("PictureDisabled.Data", plateData));
  ASSERT_TRUE(button->applyProperty("Caption", Text(QStringLiteral("JOIN"))));
  ASSERT_TRUE(button->applyProperty("Font.Color", Ident(QStringLiteral("clWhite"))));
  ASSERT_TRUE(button->applyProperty("Font.Height", Int(-16)));
  button->finishProperties();
  button->setGeometry(0, 0, 80, 28);
  // Brightest lightness over the whole button; the plate is dark, so this is the caption's
  // brightest pixel.
  const auto brightestCaptionPixel = [button] {
    const QImage shot = button->grab().toImage();
    int brightest = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        brightest = std::max(brightest, shot.pixelColor(x, y).lightness());
    return brightest;
  };
  // White when enabled; disabled, it must land between 90 and 160 lightness, dimmed yet readable
  // on the plate's 40,40,40.
  EXPECT_GT(brightestCaptionPixel(), 240);
  button->setEnabled(false);
  const int dimmed = brightestCaptionPixel();
  EXPECT_LT(dimmed, 160);
  EXPECT_GT(dimmed, 90); // still readable on its plate
}

TEST_F(ControlsTest, ShapeButtonIgnoresClicksOnTransparentPixels) {
  auto *button = create<TuImageButton>("TuStartBtton");
  // The test expects HalfTransparent to leave the right half transparent: a click at x=30 records
  // nothing, one at x=5 starts the game.
  ASSERT_TRUE(button->applyProperty(
      "Picture.Data", Binary(PictureData("TPngImage", ImageFile(HalfTransparent(40, 20), "PNG")))));
  button->setGeometry(0, 0, 40, 20);
  SendMouse(*button, QEvent::MouseButtonPress, {30, 10}, Qt::LeftButton);
  SendMouse(*button, QEvent::MouseButtonRelease, {30, 10}, Qt::NoButton);
  EXPECT_TRUE(app->calls.isEmpty());
  SendMouse(*button, QEvent::MouseButtonPress, {5, 10}, Qt::LeftButton);
  SendMouse(*button, QEvent::MouseButtonRelease, {5, 10}, Qt::NoButton);
  EXPECT_EQ(app->calls, QStringList{QStringLiteral("StartGame")});
}

TEST_F(ControlsTest, PropertiesOfTheWrongKindAreRefused) {
  auto *label = create<TuLable>("TuLable");
  ASSERT_TRUE(label->applyProperty("Caption", Text(QStringLiteral("服务器"))));
  // Each refused value leaves the earlier ones in place, as the caption check after the five
  // refusals shows.
  EXPECT_FALSE(label->applyProperty("Caption", Int(5)));
  EXPECT_FALSE(label->applyProperty("Left", Text(QStringLiteral("10"))));
  EXPECT_FALSE(label->applyProperty("Width", Int(-5)));
  EXPECT_FALSE(label->applyProperty("NoSuchProperty", Int(1)));
  EXPECT_FALSE(label->applyProperty("Alignment", Ident(QStringLiteral("taNowhere"))));
  EXPECT_EQ(label->text(), QStringLiteral("服务器"));
  EXPECT_TRUE(label->applyProperty("Left", Int(17)));
  EXPECT_EQ(label->x(), 17);
  EXPECT_TRUE(label->applyProperty("Tag", Int(9999)));
  EXPECT_EQ(label->tag(), 9999);
  EXPECT_TRUE(label->applyProperty("OnClick", Ident(QStringLiteral("LabelClick"))));
}

TEST_F(ControlsTest, LabelsAndImagesDragTheirWindow) {
  auto *label = create<TuLable>("TuLable");
  auto *image = create<TuImage>("TuImage");
  label->setGeometry(10, 10, 80, 20);
  image->setGeometry(100, 10, 80, 20);
  // The same drag is done on a label and on an image, each starting from the window's current
  // position.
  for (QWidget *handle : {static_cast<QWidget *>(label), static_cast<QWidget *>(image)}) {
    const QPoint start = window.pos();
    SendMouse(*handle, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    const QPoint grabbedAt = handle->mapToGlobal(QPoint(5, 5));
    // The move's global position is 30 right and 20 down of the grab point, so the window must
    // move by exactly that offset.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(grabbedAt + QPoint(30, 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    SendMouse(*handle, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
  }
}

TEST_F(ControlsTest, FlatResolutionBoxShowsFrameTextAndButtonPicture) {
  auto *box = create<TuResolutionCombobox>("TuResolutionCombobox");
  QImage blue(17, 20, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  ASSERT_TRUE(box->applyProperty("Ctl3D", Bool(false)));
  ASSERT_TRUE(box->applyProperty("Color", Int(0x000000)));
  ASSERT_TRUE(box->applyProperty("Font.Color", Ident(QStringLiteral("clWhite"))));
  ASSERT_TRUE(box->applyProperty("ButtonPicture.Data",
                                 Binary(PictureData("TBitmap", ImageFile(blue, "BMP")))));
  box->addItems({QStringLiteral("1024x768"), QStringLiteral("800x600")});
  box->setCurrentIndex(0);
  box->setGeometry(0, 0, 150, 22);
  const QImage shot = box->grab().toImage();
  // The frame colour a flat box must draw at its corners and edges.
  const QColor frame(127, 157, 185);
  EXPECT_EQ(shot.pixelColor(0, 0), frame);
  EXPECT_EQ(shot.pixelColor(149, 21), frame);
  EXPECT_EQ(shot.pixelColor(75, 0), frame);
  EXPECT_EQ(shot.pixelColor(140, 11), QColor(Qt::blue));
  // The 17x20 picture sits inside the 1-pixel frame against the right edge: 150 − 1 − 17 = 132,
  // rows 1 to 20.
  EXPECT_EQ(box->buttonPictureRect(), QRect(132, 1, 17, 20));
  int lightPixels = 0; // the selected text, white on black
  // Counts light pixels in the text area left of the button, expecting the white text of the
  // selected item.
  for (int y = 2; y < 20; ++y)
    for (int x = 3; x < 100; ++x)
      lightPixels += shot.pixelColor(x, y).lightness() > 128;
  EXPECT_GT(lightPixels, 20);
}

TEST_F(ControlsTest, ResolutionBoxDropDownToggles) {
  auto *box = create<TuResolutionCombobox>("TuResolutionCombobox");
  box->addItems({QStringLiteral("1024x768"), QStringLiteral("800x600")});
  box->setGeometry(0, 0, 150, 22);
  QWidget *list = box->view();
  box->toggleDropDown();
  EXPECT_TRUE(list->isVisible());
  box->toggleDropDown();
  EXPECT_FALSE(list->isVisible());
  // Closed by a click elsewhere, the list opens again at the next toggle.
  box->toggleDropDown();
  ASSERT_TRUE(list->isVisible());
  // A click near the window's far corner, outside the list, closes the popup; the next toggle must
  // open it again rather than treat it as still open.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(390, 290));
  ASSERT_TRUE(QTest::qWaitFor([list] { return !list->isVisible(); }, 2000));
  box->toggleDropDown();
  EXPECT_TRUE(list->isVisible());
  box->toggleDropDown();
}

TEST_F(ControlsTest, ComboBoxChangeRunsOnlyForThePlayersChoice) {
  auto *box = create<TuServerCombobox>("TuServerCombobox");
  int changes = 0;
  box->setChangeHandler([&] { ++changes; });
  ASSERT_TRUE(box->applyProperty(
      "Items.Strings",
      forms::Value::OfList({Text(QStringLiteral("一区")), Text(QStringLiteral("二区"))})));
  // Setting the index from code must not call the change handler; only the key press, a player's
  // choice, does.
  box->setCurrentIndex(1);
  EXPECT_EQ(changes, 0);
  // Key_Up moves from index 1 to index 0.
  QTest::keyClick(box, Qt::Key_Up);
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, TreeScrollBarTakesTheTreesColours) {
  auto *tree = create<TuTreeView>("TuTreeView");
  // Colour integers are read with red in the low byte: 0x00090B0E is the base 0E 0B 09 below,
  // 0x00C0D0D8 the text D8 D0 C0.
  ASSERT_TRUE(tree->applyProperty("Color", Int(0x00090B0E)));
  ASSERT_TRUE(tree->applyProperty("Font.Color", Int(0x00C0D0D8)));
  // Sixty rows overflow the 120-pixel-high tree, so the vertical scroll bar appears.
  for (int i = 0; i < 60; ++i)
    new QTreeWidgetItem(tree, {QStringLiteral("Row %1").arg(i)});
  tree->setGeometry(0, 0, 200, 120);
  QCoreApplication::processEvents();
  const QScrollBar *bar = tree->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // The bar's rectangle in tree coordinates, so it can be found in the tree's grab.
  const QRect area(bar->mapTo(tree, QPoint()), bar->size());
  const QImage shot = tree->grab().toImage();
  const QColor base(0x0E, 0x0B, 0x09);
  const QColor text(0xD8, 0xD0, 0xC0);
  // Scrolled to the top: the handle at the top, the groove below it.
  EXPECT_EQ(shot.pixelColor(area.center().x(), area.bottom() - 2), base);
  QColor handle;
  // Scans down the centre column of the bar's top half for the first pixel that differs from the
  // groove colour and takes it as the handle.
  for (int y = area.top(); y < area.center().y() && !handle.isValid(); ++y)
    if (shot.pixelColor(area.center().x(), y) != base)
      handle = shot.pixelColor(area.center().x(), y);
  ASSERT_TRUE(handle.isValid()) << "no handle drawn";
  // The handle must lie between groove and text in lightness: at least 20 above the base and more
  // than 40 below the text.
  EXPECT_GT(handle.lightness(), base.lightness() + 20);
  EXPECT_LT(handle.lightness(), text.lightness() - 40);
}

} // namespace
} // namespace vexa
