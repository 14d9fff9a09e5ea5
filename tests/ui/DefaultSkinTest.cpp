/*
 * Checks that the built default skin file decodes, compiles and applies to the launcher's main
 * window without skipping any property. DefaultSkinTree reads the file named by
 * LAUNCHER_DEFAULT_SKIN, decodes its text form and compiles it into a component tree. The first
 * test applies that tree directly and counts the component classes it produced. The second writes
 * the tree as a component stream, packs it and hands it to BuildWindow under a layered splash
 * parent, then checks the wired controls, the page URLs, the background image and the splash mask.
 */
#include "SkinTestSupport.h"

#include "core/Globals.h"
#include "support/TestEnvironment.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/windows/MainForm.h"
#include "ui/controls/SkinButtons.h"
#include "ui/skin/SkinCodec.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/SkinLabels.h"
#include "ui/skin/SkinLoader.h"
#include "ui/windows/SplashForm.h"
#include "ui/forms/ComponentStream.h"
#include "ui/forms/TextForm.h"

#include <QMap>
#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace test;

forms::Object DefaultSkinTree() {
  const QByteArray text = ReadFileBytes(QStringLiteral(LAUNCHER_DEFAULT_SKIN));
  // An empty read is only a non-fatal failure, so decoding and compiling still run on the empty
  // text and the test carries on.
  EXPECT_FALSE(text.isEmpty()) << "the default skin was not built: " << LAUNCHER_DEFAULT_SKIN;
  return forms::CompileTextForm(forms::DecodeTextForm(text));
}

TEST(DefaultSkin, EveryPropertyOfItApplies) {
  const forms::Object tree = DefaultSkinTree();
  TMainForm window;
  const SkinApplyResult result = ApplyComponentTree(window, tree);
  // Every property the window could not apply is listed in skipped, so the failure message names
  // each one.
  EXPECT_TRUE(result.skipped.isEmpty()) << result.skipped.join(QStringLiteral(", ")).toStdString();
  QMap<QString, int> classes;
  for (SkinComponent *component : window.skinComponents())
    ++classes[component->className()];
  // Each class must appear at least once; classes.value gives 0 for an absent key, so a missing
  // class fails with its own name.
  for (const char *required :
       {"TuImage", "TuWebBrowser", "TuTreeView", "TuResolutionCombobox", "TuResolutionButton",
        "TuStartBtton", "TuRegisterButton", "TuChangePassButton", "TuGetBackPassButton",
        "TuConfigButton", "TuRepairButton", "TuMinimizeButton", "TuCloseButton", "TuCurProgressBar",
        "TuAllProgressBar", "TuInfLable", "TuLable", "TuURLButton"})
    EXPECT_GE(classes.value(QString::fromLatin1(required)), 1) << required;
  EXPECT_EQ(window.size(), QSize(867, 461));
  // Every image button must have received a picture from the skin.
  for (SkinComponent *component : window.skinComponents())
    if (auto *button = dynamic_cast<TuImageButton *>(component)) {
      EXPECT_FALSE(button->picture().isNull()) << button->objectName().toStdString();
    }
}

TEST(DefaultSkin, BuildsTheLauncherWindow) {
  ResetSharedVariables();
  TSplashForm_Login_Vexa splash(TSplashForm_Login_Vexa::Background::Layered);
  // The window is created with the splash as its parent and is not deleted explicitly here; the
  // mask checks below read the splash, not the window.
  auto *window = new TMainForm(&splash);
  window->BuildWindow(PackSkinStream(forms::WriteComponentStream(DefaultSkinTree())));
  EXPECT_TRUE(window->isReady());
  EXPECT_NE(window->serverTree(), nullptr);
  EXPECT_NE(window->webBrowser(), nullptr);
  ASSERT_NE(window->resolutionBox(), nullptr);
  EXPECT_FALSE(window->resolutionBox()->ctl3D());
  EXPECT_FALSE(window->resolutionBox()->buttonPicture().isNull());
  // Only the path endings are compared, so whatever host comes before them is not checked.
  EXPECT_TRUE(window->homePageUrl().endsWith(QStringLiteral("/news/index.html")));
  EXPECT_TRUE(window->payPageUrl().endsWith(QStringLiteral("/pay/index.html")));
  EXPECT_TRUE(window->contactPageUrl().endsWith(QStringLiteral("/contact/index.html")));
  // The framed background goes to the background window with its rounded, shadowed edge.
  const auto images = window->backgroundImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->picture().size(), QSize(867, 461));
  // The corner point falls outside the rounded edge of the mask, while a point near the middle
  // stays inside it.
  EXPECT_FALSE(splash.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(splash.mask().contains(QPoint(400, 200)));
  // Kind 0 status text must reach every information label in the window.
  window->showStatus(0, QStringLiteral("服务器状态良好"));
  for (QWidget *w : window->components())
    if (auto *label = dynamic_cast<TuInfLable *>(w)) {
      EXPECT_EQ(label->text(), QStringLiteral("服务器状态良好"));
    }
}

} // namespace
} // namespace vexa
