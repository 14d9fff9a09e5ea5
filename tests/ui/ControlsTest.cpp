#include "SkinTestSupport.h"

#include "core/Application.h"
#include "ui/skin/ClassRegistry.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/windows/CommandErrors.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/TuForm.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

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
  void TearDown() override {
    g_IuApplication.reset();
    SetCommandErrorHandler({});
  }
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

void SendMouse(QWidget &target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(target.mapToGlobal(local)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&target, &event);
}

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
    std::unique_ptr<SkinComponent> component(CreateSkinComponent(name, &window));
    ASSERT_NE(component, nullptr) << name.toStdString();
    EXPECT_EQ(component->className(), name);
  }
  EXPECT_EQ(CreateSkinComponent(QStringLiteral("TButton"), &window), nullptr);
}

TEST_F(ControlsTest, EachButtonRunsItsCommand) {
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
  EXPECT_EQ(app->calls, QStringList{QStringLiteral("OpenURL http://127.0.0.1/pay")});
}

TEST_F(ControlsTest, StartButtonIsDisabledWhileItsCommandRuns) {
  auto *button = create<TuStartBtton>("TuStartBtton");
  bool enabledDuring = true;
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
    app->during = [](const QString &) { throw std::runtime_error("no server selected"); };
    button->click();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(errors, QStringList{QStringLiteral("no server selected")});
  }
}

TEST_F(ControlsTest, WithoutApplicationOnlyCloseAndMinimizeAct) {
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
  QWidget second;
  second.show();
  create<TuImageButton>("TuMinimizeButton")->click();
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(second.isMinimized());
  window.showNormal();
}

TEST_F(ControlsTest, PictureButtonDrawsThePictureOfItsState) {
  auto *button = create<TuImageButton>("TuImageButton");
  const auto solid = [](QColor c) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(c);
    return Binary(PictureData("TPngImage", ImageFile(image, "PNG")));
  };
  ASSERT_TRUE(button->applyProperty("Picture.Data", solid(Qt::red)));
  ASSERT_TRUE(button->applyProperty("PictureDisabled.Data", solid(Qt::blue)));
  button->setGeometry(0, 0, 20, 10);
  EXPECT_EQ(button->grab().toImage().pixelColor(5, 5), QColor(Qt::red));
  button->setEnabled(false);
  EXPECT_EQ(button->grab().toImage().pixelColor(5, 5), QColor(Qt::blue));
}

TEST_F(ControlsTest, ShapeButtonIgnoresClicksOnTransparentPixels) {
  auto *button = create<TuImageButton>("TuStartBtton");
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
  for (QWidget *handle : {static_cast<QWidget *>(label), static_cast<QWidget *>(image)}) {
    const QPoint start = window.pos();
    SendMouse(*handle, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    const QPoint grabbedAt = handle->mapToGlobal(QPoint(5, 5));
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
  const QColor frame(127, 157, 185);
  EXPECT_EQ(shot.pixelColor(0, 0), frame);
  EXPECT_EQ(shot.pixelColor(149, 21), frame);
  EXPECT_EQ(shot.pixelColor(75, 0), frame);
  EXPECT_EQ(shot.pixelColor(140, 11), QColor(Qt::blue));
  EXPECT_EQ(box->buttonPictureRect(), QRect(132, 1, 17, 20));
  int lightPixels = 0; // the selected text, white on black
  for (int y = 2; y < 20; ++y)
    for (int x = 3; x < 100; ++x)
      lightPixels += shot.pixelColor(x, y).lightness() > 128;
  EXPECT_GT(lightPixels, 20);
}

TEST_F(ControlsTest, ResolutionBoxDropDownToggles) {
  auto *box = create<TuResolutionCombobox>("TuResolutionCombobox");
  box->addItems({QStringLiteral("1024x768"), QStringLiteral("800x600")});
  box->toggleDropDown();
  EXPECT_TRUE(box->isDroppedDown());
  box->toggleDropDown();
  EXPECT_FALSE(box->isDroppedDown());
}

TEST_F(ControlsTest, ComboBoxChangeRunsOnlyForThePlayersChoice) {
  auto *box = create<TuServerCombobox>("TuServerCombobox");
  int changes = 0;
  box->setChangeHandler([&] { ++changes; });
  ASSERT_TRUE(box->applyProperty(
      "Items.Strings",
      forms::Value::OfList({Text(QStringLiteral("一区")), Text(QStringLiteral("二区"))})));
  box->setCurrentIndex(1);
  EXPECT_EQ(changes, 0);
  Q_EMIT box->activated(0);
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, TreeViewHooksColourNodes) {
  auto *tree = create<TuTreeView>("TuTreeView");
  auto *group = new QTreeWidgetItem(tree, {QStringLiteral("Group")});
  new QTreeWidgetItem(group, {QStringLiteral("Server")});
  tree->expandAll();
  EXPECT_FALSE(tree->rootIsDecorated());
  EXPECT_EQ(tree->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(tree->palette().color(QPalette::Inactive, QPalette::Highlight),
            tree->palette().color(QPalette::Active, QPalette::Highlight));
  tree->setNodeColourHandler([](const QTreeWidgetItem &node) -> std::optional<QColor> {
    return node.parent() ? QColor(Qt::green) : QColor(Qt::yellow);
  });
  EXPECT_EQ(tree->nodeColour(*group), QColor(Qt::yellow));
  EXPECT_EQ(tree->nodeColour(*group->child(0)), QColor(Qt::green));
}

} // namespace
} // namespace vexa
