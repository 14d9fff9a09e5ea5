/*
 * Covers the path from stored skin bytes to a populated form. PackSkinStream compresses a
 * component stream and enciphers it; UnpackStoredSkin reverses this and inflates it through
 * InflateSkinData, which caps the output size. ApplyComponentTree then builds controls on a TuForm
 * from a forms::Object tree made with the SkinTestSupport helpers. It keeps going past bad input,
 * recording each thing it leaves out as a string in SkinApplyResult::skipped. LoadSkin runs both
 * steps on stored bytes; the last test feeds it a written, then truncated, stream.
 */
#include "SkinTestSupport.h"

#include "common/BuildKeys.h"
#include "common/StringCipher.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/ProgressBars.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/SkinImage.h"
#include "ui/controls/SkinLabels.h"
#include "ui/controls/TuForm.h"
#include "ui/forms/ComponentStream.h"
#include "ui/skin/SkinCodec.h"
#include "ui/skin/SkinLoader.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <zlib.h>

namespace vexa {
namespace {

using namespace test;

// compress2 writes the number of bytes it actually produced back into size, so the resize trims
// the compressBound-sized buffer down to the zlib stream.
QByteArray Deflate(const QByteArray &plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  QByteArray out(static_cast<qsizetype>(size), '\0');
  compress2(reinterpret_cast<Bytef *>(out.data()), &size,
            reinterpret_cast<const Bytef *>(plain.constData()), static_cast<uLong>(plain.size()),
            9);
  out.resize(static_cast<qsizetype>(size));
  return out;
}

TEST(SkinCodec, StoredSkinRoundTrips) {
  // A TPF0 lead followed by 100000 bytes of a repeating pattern that compresses well but is not
  // uniform.
  QByteArray stream("TPF0");
  for (int i = 0; i < 100000; ++i)
    stream.append(char(i * 7));
  const QByteArray stored = PackSkinStream(stream);
  EXPECT_NE(stored.mid(8), Deflate(stream)); // enciphered, not only compressed
  EXPECT_EQ(UnpackStoredSkin(stored), stream);
}

// Every case must raise SkinError rather than return partial data: nothing, too few bytes,
// enciphered text that is not zlib, zlib cut in half, and data enciphered under another password.
TEST(SkinCodec, DamagedStoredSkinsAreErrors) {
  const QString password = QString::fromLatin1(keys::skinPassword);
  const QByteArray compressed = Deflate(QByteArray(5000, 'x'));
  struct Case {
    const char *what;
    QByteArray stored;
  };
  const Case cases[] = {
      {"nothing stored", QByteArray()},
      {"shorter than a block", QByteArray("abc")},
      {"not compressed", EncipherBytes("TPF0 plain, not zlib", password)},
      {"compressed data cut short",
       EncipherBytes(compressed.left(compressed.size() / 2), password)},
      {"another password", EncipherBytes(compressed, QStringLiteral("not the skin password"))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(UnpackStoredSkin(c.stored), SkinError);
  }
}

// The limit is inclusive: exactly kMaxSkinStreamSize zero bytes inflate, one more throws, and the
// compressed bomb is asserted to stay under 200 KiB. With an explicit limit, 70000 bytes pass at
// 70000 and throw at 69999.
TEST(SkinCodec, InflatingBeyondTheLimitIsAnError) {
  const QByteArray bomb = Deflate(QByteArray(kMaxSkinStreamSize + 1, '\0'));
  ASSERT_LT(bomb.size(), 200 * 1024);
  EXPECT_THROW(InflateSkinData(bomb), SkinError);
  EXPECT_EQ(InflateSkinData(Deflate(QByteArray(kMaxSkinStreamSize, '\0'))).size(),
            kMaxSkinStreamSize);
  // Stored skins go through the same limit: 24 MiB is more than any skin carries.
  EXPECT_THROW(UnpackStoredSkin(PackSkinStream(QByteArray(24 << 20, 'x'))), SkinError);
  EXPECT_EQ(InflateSkinData(Deflate(QByteArray(70000, 'a')), 70000).size(), 70000);
  EXPECT_THROW(InflateSkinData(Deflate(QByteArray(70000, 'a')), 69999), SkinError);
}

// Each test gets a new form, so components from one test never carry over into another.
class SkinLoaderTest : public ::testing::Test {
protected:
  TuForm form;
};

// Each bad property is skipped alone and the ones after it still apply: Top given as text is
// skipped, but Width 90 and the caption that follow still take effect. Entries read
// component.property, and the form's own properties count as MainForm and are listed first. A
// Font.Height of -20 becomes a pixel size of 20.
TEST_F(SkinLoaderTest, SkipsUnknownPropertiesAndBadValuesOneByOne) {
  const forms::Object root = MainFormTree(
      {Component("TuLable", "lblA",
                 {Prop("Left", Int(12)), Prop("Bogus", Int(1)), Prop("Top", Text("thirty")),
                  Prop("Width", Int(90)), Prop("Caption", Text(QStringLiteral("你好"))),
                  Prop("Font.Color", Ident("clNoSuchColour")), Prop("Font.Height", Int(-20))})},
      {Prop("ClientWidth", Int(300)), Prop("Color", Text("red")), Prop("ClientHeight", Int(200))});
  const SkinApplyResult result = ApplyComponentTree(form, root);
  EXPECT_EQ(result.skipped,
            (QStringList{"MainForm.Color", "lblA.Bogus", "lblA.Top", "lblA.Font.Color"}));
  EXPECT_EQ(form.size(), QSize(300, 200));
  ASSERT_EQ(form.componentCount(), 1);
  auto *label = dynamic_cast<TuLable *>(form.components()[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->geometry().left(), 12);
  EXPECT_EQ(label->width(), 90);
  EXPECT_EQ(label->text(), QStringLiteral("你好"));
  EXPECT_EQ(label->font().pixelSize(), 20);
  EXPECT_EQ(label->objectName(), QStringLiteral("lblA"));
}

// Font properties are gathered per control: each one keeps what the others set, and controls
// read after the form inherit the form's whole font.
TEST_F(SkinLoaderTest, AControlsFontPropertiesAllTakeEffect) {
  // The form sets Monospace, bold italic, height -15. "plain" takes all of it, pixel size 15.
  // "larger" replaces only the height and the family, so it stays bold.
  const forms::Object root =
      MainFormTree({Component("TuLable", "plain"),
                    Component("TuLable", "larger",
                              {Prop("Font.Height", Int(-24)), Prop("Font.Name", Text("Serif"))})},
                   {Prop("Font.Name", Text("Monospace")),
                    Prop("Font.Style", forms::Value::OfSet({"fsBold", "fsItalic"})),
                    Prop("Font.Height", Int(-15))});
  ApplyComponentTree(form, root);
  ASSERT_EQ(form.componentCount(), 2);
  const QFont plain = form.components()[0]->font();
  EXPECT_EQ(plain.pixelSize(), 15);
  EXPECT_TRUE(plain.bold());
  EXPECT_TRUE(plain.italic());
  EXPECT_EQ(plain.families().value(0), QStringLiteral("Monospace"));
  const QFont larger = form.components()[1]->font();
  EXPECT_EQ(larger.pixelSize(), 24);
  EXPECT_TRUE(larger.bold());
  EXPECT_EQ(larger.families().value(0), QStringLiteral("Serif"));
}

// The TPanel is reported as "panel: TPanel" and its child "inside" is dropped with it, while the
// sibling after it is still created, leaving two components.
TEST_F(SkinLoaderTest, UnknownClassesAreLeftOutWithTheirChildren) {
  const forms::Object root = MainFormTree({
      Component("TuImage", "img1"),
      Component("TPanel", "panel", {}, {Component("TuLable", "inside")}),
      Component("TuLable", "after"),
  });
  const SkinApplyResult result = ApplyComponentTree(form, root);
  EXPECT_TRUE(result.skipped.contains(QStringLiteral("panel: TPanel")));
  ASSERT_EQ(form.componentCount(), 2);
  EXPECT_EQ(form.components()[0]->objectName(), QStringLiteral("img1"));
  EXPECT_EQ(form.components()[1]->objectName(), QStringLiteral("after"));
}

// Exactly kMaxSkinComponents labels are created, and each of the five beyond the limit gets its
// own entry, the last worded "more than".
TEST_F(SkinLoaderTest, ControlsBeyondTheLimitAreSkipped) {
  std::vector<forms::Object> labels;
  for (int i = 0; i < kMaxSkinComponents + 5; ++i)
    labels.push_back(Component("TuLable", QStringLiteral("l%1").arg(i)));
  const SkinApplyResult result = ApplyComponentTree(form, MainFormTree(labels));
  EXPECT_EQ(form.componentCount(), kMaxSkinComponents);
  EXPECT_EQ(result.skipped.size(), 5);
  EXPECT_TRUE(result.skipped.last().contains(QStringLiteral("more than")));
}

// The expected messages name web4 and web5 and say "more than 3 browsers", so this test holds
// kMaxSkinBrowsers at 3. The label after them is still created, so the browser limit only stops
// browsers.
TEST_F(SkinLoaderTest, OnlyAFewBrowsersAreCreated) {
  std::vector<forms::Object> children;
  for (int i = 1; i <= kMaxSkinBrowsers + 2; ++i)
    children.push_back(Component("TuWebBrowser", QStringLiteral("web%1").arg(i)));
  children.push_back(Component("TuLable", "after"));
  const SkinApplyResult result = ApplyComponentTree(form, MainFormTree(children));
  ASSERT_EQ(form.componentCount(), kMaxSkinBrowsers + 1);
  EXPECT_EQ(form.components().back()->objectName(), QStringLiteral("after"));
  EXPECT_EQ(result.skipped,
            (QStringList{QStringLiteral("web4: TuWebBrowser (more than 3 browsers)"),
                         QStringLiteral("web5: TuWebBrowser (more than 3 browsers)")}));
}

// Out-of-range values are clamped: a Left of -2^40 and a Top of 2^40 become -16384 and 16384, and
// a width of 100000 and a height of 2^40 become the screen's available size, as do the form's
// client sizes. A negative width is instead skipped, as "sane.Width", and that label keeps the
// Left -30 and Top 16384 it was given.
TEST_F(SkinLoaderTest, GeometryIsBoundedByTheScreenAndAControlRange) {
  constexpr std::int64_t kHuge = std::int64_t(1) << 40;
  const QSize screen = QGuiApplication::primaryScreen()->availableSize();
  const SkinApplyResult result = ApplyComponentTree(
      form, MainFormTree({Component("TuLable", "wide",
                                    {Prop("Left", Int(-kHuge)), Prop("Top", Int(kHuge)),
                                     Prop("Width", Int(100000)), Prop("Height", Int(kHuge))}),
                          Component("TuLable", "sane",
                                    {Prop("Left", Int(-30)), Prop("Top", Int(16384)),
                                     Prop("Width", Int(-5)), Prop("Height", Int(24))})},
                         {Prop("ClientWidth", Int(100000)), Prop("ClientHeight", Int(100000))}));
  EXPECT_EQ(result.skipped, QStringList{"sane.Width"});
  EXPECT_EQ(form.size(), screen);
  ASSERT_EQ(form.componentCount(), 2);
  EXPECT_EQ(form.components()[0]->geometry(), QRect(QPoint(-16384, 16384), screen));
  EXPECT_EQ(form.components()[1]->pos(), QPoint(-30, 16384));
  EXPECT_EQ(form.components()[1]->height(), 24);
}

// components() is flat in read order: frame, caption, start. The caption is parented to the frame,
// so its Left of 5 maps to 50 + 5 = 55 on the form.
TEST_F(SkinLoaderTest, NestedObjectsAreOwnedByTheFormAndParentedByTheirEnclosure) {
  const forms::Object root = MainFormTree({
      Component("TuImage", "frame", {Prop("Left", Int(50)), Prop("Top", Int(40))},
                {Component("TuLable", "caption", {Prop("Left", Int(5))})}),
      Component("TuStartBtton", "start", {Prop("Visible", Bool(false))}),
  });
  ApplyComponentTree(form, root);
  ASSERT_EQ(form.componentCount(), 3);
  EXPECT_EQ(form.components()[1]->objectName(), QStringLiteral("caption"));
  EXPECT_EQ(form.components()[1]->parentWidget(), form.components()[0]);
  EXPECT_EQ(form.components()[1]->mapTo(&form, QPoint()), QPoint(55, 40));
  EXPECT_TRUE(form.components()[0]->isVisibleTo(&form));
  EXPECT_FALSE(form.components()[2]->isVisibleTo(&form));
}

// The second tree marks "lbl" as inherited, so it changes the label made by the first apply
// instead of adding a second one.
TEST_F(SkinLoaderTest, InheritedObjectsChangeTheExistingComponent) {
  ApplyComponentTree(form, MainFormTree({Component("TuLable", "lbl", {Prop("Left", Int(1))})}));
  forms::Object again = MainFormTree({Component("TuLable", "lbl", {Prop("Left", Int(77))})});
  again.children[0].flags = forms::Object::Inherited;
  ApplyComponentTree(form, again);
  ASSERT_EQ(form.componentCount(), 1);
  EXPECT_EQ(form.components()[0]->x(), 77);
}

TEST_F(SkinLoaderTest, TuImageStartsItsAnimationAfterLoading) {
  ApplyComponentTree(
      form, MainFormTree({Component(
                "TuImage", "anim",
                {Prop("Picture.Data", Binary(PictureData("TGIFImage", AnimatedGif())))})}));
  auto *image = dynamic_cast<TuImage *>(form.components().at(0));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->picture().isAnimated());
  EXPECT_TRUE(image->picture().isAnimationRunning());
}

// ItemIndex arrives before the strings it indexes, and Min and Position come before Max, yet the
// values come out as if set after every property had been read.
TEST_F(SkinLoaderTest, StreamOrderDoesNotMatterForRangesAndSelections) {
  ApplyComponentTree(
      form,
      MainFormTree({
          Component("TuCurProgressBar", "bar",
                    {Prop("Min", Int(200)), Prop("Max", Int(500)), Prop("Position", Int(300))}),
          Component(
              "TuServerCombobox", "box",
              {Prop("ItemIndex", Int(1)),
               Prop("Items.Strings", forms::Value::OfList({Text("a"), Text("b"), Text("c")}))}),
      }));
  auto *bar = dynamic_cast<SkinProgressBar *>(form.components().at(0));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->minimum(), 200);
  EXPECT_EQ(bar->maximum(), 500);
  EXPECT_EQ(bar->position(), 300);
  auto *box = dynamic_cast<SkinComboBox *>(form.components().at(1));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentIndex(), 1);
}

// The EmbeddedFiles collection is read into the form's embeddedFiles() as records, not reported as
// skipped.
TEST_F(SkinLoaderTest, EmbeddedFilesAreReadWithTheForm) {
  forms::CollectionItem item;
  item.properties = {Prop("Path", Text("data")), Prop("FileName", Text("a.txt")),
                     Prop("ZLib", Bool(true)), Prop("Replace", Bool(false))};
  const SkinApplyResult result = ApplyComponentTree(
      form, MainFormTree({}, {Prop("EmbeddedFiles", forms::Value::OfCollection({item}))}));
  EXPECT_TRUE(result.skipped.isEmpty());
  ASSERT_EQ(form.embeddedFiles().size(), 1u);
  EXPECT_EQ(form.embeddedFiles()[0].fileName, QStringLiteral("a.txt"));
  EXPECT_TRUE(form.embeddedFiles()[0].zlib);
}

// Half of a 40-label stream must raise SkinError with a non-empty message. The form still holds
// more than five but fewer than 40 labels, the first with its caption, so components are applied
// as they are read rather than after the whole stream parses.
TEST_F(SkinLoaderTest, LoadSkinKeepsWhatWasReadBeforeAnError) {
  std::vector<forms::Object> labels;
  for (int i = 0; i < 40; ++i)
    labels.push_back(Component("TuLable", QStringLiteral("label%1").arg(i),
                               {Prop("Caption", Text(QStringLiteral("caption %1").arg(i)))}));
  const QByteArray stream = forms::WriteComponentStream(MainFormTree(labels));
  const QByteArray cut = stream.left(stream.size() / 2);
  try {
    LoadSkin(form, PackSkinStream(cut));
    FAIL() << "a cut stream must be an error";
  } catch (const SkinError &e) {
    EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
  }
  EXPECT_GT(form.componentCount(), 5);
  EXPECT_LT(form.componentCount(), 40);
  EXPECT_EQ(dynamic_cast<TuLable *>(form.components()[0])->text(), QStringLiteral("caption 0"));
}

} // namespace
} // namespace vexa
