// Forms saved by the original form designer: the binary reader, the writer and the text compiler
// against real files.
#include "ui/forms/ComponentStream.h"
#include "ui/forms/DescribeTree.h"
#include "ui/forms/TextForm.h"

#include "support/TestEnvironment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace vexa::forms;
using vexa::test::FixturePath;
using vexa::test::ReadFileBytes;

namespace {

// Looks up a property by its dotted name, such as "Font.Name", and throws std::runtime_error
// naming the object when find returns null. gtest reports the exception as a failure of the
// running test, so a missing property gives a readable message instead of a null dereference.
const Value &valueOf(const Object &object, const char *property) {
  const Property *p = object.find(property);
  if (!p)
    throw std::runtime_error(object.name.toStdString() + " has no " + property);
  // The reference points into the object's own property storage, so it stays valid only while that
  // object lives and is left unchanged.
  return p->value;
}

// Resolves a named object through findDescendant and throws when it returns null, so later checks
// can take the result by reference without testing for null.
const Object &descendant(const Object &root, const char *name) {
  const Object *found = root.findDescendant(QString::fromLatin1(name));
  if (!found)
    throw std::runtime_error(std::string("no object named ") + name);
  return *found;
}

// How many property values of a kind the tree holds, over all objects.
int countKind(const Object &object, ValueKind kind) {
  // Counts matches among this object's own property values, then adds the count of each child.
  // Values nested inside a list or collection are not visited, so totals count properties, not
  // inner values.
  int count = 0;
  for (const Property &p : object.properties)
    count += p.value.kind == kind;
  for (const Object &child : object.children)
    count += countKind(child, kind);
  return count;
}

// Compiles a text fixture and checks that the tree survives the binary stream unchanged.
Object compileAndRoundTrip(const QString &path) {
  // CompileTextForm throws FormError on malformed text, which gtest reports as a failure of
  // whichever test called this helper.
  const Object tree = CompileTextForm(DecodeTextForm(ReadFileBytes(path)));
  const ReadResult read = ReadComponentStream(WriteComponentStream(tree));
  // EXPECT is used because ASSERT needs a void function. The text after << is evaluated only when
  // the expectation fails, so read.error is dereferenced only when it holds a message.
  EXPECT_FALSE(read.error) << read.error->toStdString();
  // Compares against the compiled tree, so any value that the writer and reader do not carry
  // through identically fails here.
  EXPECT_EQ(read.root, tree);
  return tree;
}

// The file argument must be a string literal because it is joined to the directory by literal
// concatenation. The macro declares a local path, so it can appear at most once per scope.
#define TEXT_FIXTURE(variable, file)                                                               \
  const QString path = FixturePath("component-streams/" file);                                     \
  SKIP_WITHOUT_FIXTURE(path);                                                                      \
  const Object variable = compileAndRoundTrip(path)

} // namespace

// Reads the binary fixture directly, without the text compiler, and pins down root identity, typed
// values and the per-kind totals of its properties.
TEST(FormFixtures, BinaryFormFileReadsWithEveryDocumentedFact) {
  const QString path = FixturePath("component-streams/lyxsoft-Calendar_FESTIVAL.DFM");
  SKIP_WITHOUT_FIXTURE(path);
  const QByteArray file = ReadFileBytes(path);
  const ReadResult read = ReadComponentStream(file);
  ASSERT_FALSE(read.error) << read.error->toStdString();
  const Object &root = read.root;
  EXPECT_EQ(root.className, "TfrmFestival");
  EXPECT_EQ(root.name, "frmFestival");
  EXPECT_EQ(valueOf(root, "Left"), Value::OfInteger(509));
  EXPECT_EQ(valueOf(root, "Top"), Value::OfInteger(149));
  EXPECT_EQ(valueOf(root, "BorderIcons"), Value::OfSet({"biSystemMenu"}));
  EXPECT_EQ(valueOf(root, "Caption").kind, ValueKind::String);
  // A String value keeps the stored bytes and the decoded text side by side; this check and the
  // next cover both forms of the same caption.
  EXPECT_EQ(valueOf(root, "Caption").bytes, QByteArray("\xBD\xDA\xC8\xD5"));
  EXPECT_EQ(valueOf(root, "Caption").text, QStringLiteral("节日"));
  EXPECT_EQ(valueOf(root, "Font.Charset"), Value::OfIdent("GB2312_CHARSET"));
  EXPECT_EQ(valueOf(root, "Font.Name").text, QStringLiteral("宋体"));
  EXPECT_EQ(valueOf(root, "Font.Style"), Value::OfSet({}));
  EXPECT_EQ(valueOf(root, "Icon.Data").kind, ValueKind::Binary);
  EXPECT_EQ(valueOf(root, "Icon.Data").bytes.size(), 1078);
  // These totals count top-level properties whose value has the kind, not values nested inside
  // lists or collections.
  EXPECT_EQ(countKind(root, ValueKind::Collection), 3);
  EXPECT_EQ(countKind(root, ValueKind::List), 8);
  EXPECT_EQ(countKind(root, ValueKind::Binary), 3);
  EXPECT_GT(countKind(root, ValueKind::Boolean), 0);
  const Value &columns = valueOf(descendant(root, "lstFestival"), "Columns");
  ASSERT_EQ(columns.items.size(), 1u);
  // The single column item's first property holds the same text as the form caption, so strings
  // inside collection items are decoded too.
  EXPECT_EQ(columns.items[0].properties[0].value.text, QStringLiteral("节日"));
}

// Writing the tree read from the file must give back the file's stream byte for byte, so any
// difference in how the writer encodes a value shows up here.
TEST(FormFixtures, WriterReproducesTheDesignersBinaryStream) {
  const QString path = FixturePath("component-streams/lyxsoft-Calendar_FESTIVAL.DFM");
  SKIP_WITHOUT_FIXTURE(path);
  const QByteArray file = ReadFileBytes(path);
  EXPECT_TRUE(LooksLikeBinaryForm(file));
  const QByteArray bare = BareComponentStream(file);
  // bare must equal the file with its first 22 bytes removed.
  EXPECT_EQ(bare, file.mid(22));
  const ReadResult read = ReadComponentStream(file);
  ASSERT_FALSE(read.error);
  // Compared against bare, not the whole file, so the writer output carries no such leading bytes.
  EXPECT_EQ(WriteComponentStream(read.root), bare);
  // Reading bare yields the same tree as reading the whole file, so ReadComponentStream accepts
  // input both with and without those leading bytes.
  EXPECT_EQ(ReadComponentStream(bare).root, read.root);
}

TEST(FormFixtures, TextFormsAreNotMistakenForBinary) {
  // Both fixtures are text forms and must not pass LooksLikeBinaryForm. The file name is streamed
  // into the failure message to tell which one failed.
  for (const char *file : {"codesnip_FrHiliterPrefs.dfm", "pyscripter_frmMessages.dfm"}) {
    const QString path = FixturePath(QStringLiteral("component-streams/") + QLatin1String(file));
    SKIP_WITHOUT_FIXTURE(path);
    EXPECT_FALSE(LooksLikeBinaryForm(ReadFileBytes(path))) << file;
  }
}

TEST(FormFixtures, FramePrefsInheritedRootInlineFrameAndTrademarkSign) {
  TEXT_FIXTURE(root, "codesnip_FrHiliterPrefs.dfm");
  // EXPECT_EQ on flags means the root carries Inherited alone, with no other flag bit set.
  EXPECT_EQ(root.flags, Object::Inherited);
  EXPECT_EQ(root.className, "THiliterPrefsFrame");
  EXPECT_EQ(root.name, "HiliterPrefsFrame");
  EXPECT_EQ(valueOf(root, "DesignSize"),
            Value::OfList({Value::OfInteger(393), Value::OfInteger(326)}));
  const Object &frame = descendant(root, "frmExample");
  EXPECT_EQ(frame.flags, Object::Inline);
  // The inline frame holds exactly one child, which is itself inherited, so flags are kept per
  // object at every depth.
  ASSERT_EQ(frame.children.size(), 1u);
  EXPECT_EQ(frame.children[0].name, "reView");
  EXPECT_EQ(frame.children[0].flags, Object::Inherited);
  EXPECT_EQ(valueOf(descendant(root, "gbElements"), "Anchors"),
            Value::OfSet({"akLeft", "akTop", "akRight"}));
  const Value &glyph = valueOf(descendant(root, "btnStyle"), "Glyph.Data");
  EXPECT_EQ(glyph.bytes.size(), 250);
  // Checks only the leading six bytes together with the size, enough to show the binary block was
  // taken over unchanged from the text.
  EXPECT_TRUE(glyph.bytes.startsWith(QByteArray("\xF6\0\0\0BM", 6)));
  // ™ is outside GBK, so the caption has to travel as a wide string.
  EXPECT_EQ(valueOf(descendant(root, "miVisualStudio"), "Caption"),
            Value::OfWide(QStringLiteral("Visual Studio\u2122")));
  // An unquoted enumeration value compiles to an Ident, not a string.
  EXPECT_EQ(valueOf(descendant(root, "btnStyle"), "Layout"), Value::OfIdent("blGlyphRight"));
}

TEST(FormFixtures, WizardTwoInlineFramesCollectionArrowAndJoinedStrings) {
  TEXT_FIXTURE(root, "codesnip_FmSWAGImportDlg.dfm");
  EXPECT_EQ(root.flags, Object::Inherited);
  // Two elements, checked in this order.
  EXPECT_EQ(valueOf(root, "BorderIcons"), Value::OfSet({"biMinimize", "biMaximize"}));
  for (const char *frameName : {"frmIntro", "frmOutro"}) {
    const Object &frame = descendant(root, frameName);
    EXPECT_EQ(frame.flags, Object::Inline) << frameName;
    EXPECT_EQ(frame.className, "THTMLTpltDlgFrame");
    // The search starts at each frame, so each frame must hold its own wbBrowser.
    const Value &control = valueOf(descendant(frame, "wbBrowser"), "ControlData");
    EXPECT_EQ(control.bytes.size(), 156);
    EXPECT_TRUE(control.bytes.startsWith(QByteArray("\x4C\0\0\0\x86\x44", 6)));
  }
  const Value &columns = valueOf(descendant(root, "lvImports"), "Columns");
  ASSERT_EQ(columns.kind, ValueKind::Collection);
  ASSERT_EQ(columns.items.size(), 2u);
  // The first item has no [n] index in the text, so index stays empty.
  EXPECT_FALSE(columns.items[0].index);
  // → exists in GBK, so this caption stays an ANSI string.
  EXPECT_EQ(columns.items[0].properties[0].value,
            Value::OfAnsi("Packet Title \xA1\xFA Snippet Display Name"));
  // The second item's second property compiles to a plain integer.
  EXPECT_EQ(columns.items[1].properties[1].value, Value::OfInteger(200));
  EXPECT_EQ(valueOf(descendant(root, "lblFolder"), "Caption").text,
            "Enter the SWAG database download &folder - you need the 'swag' sub-directory:");
  // Only the start and end of the long description are pinned, so the text is checked as one
  // string without spelling it all out.
  const QString description = valueOf(descendant(root, "lblUpdateDesc"), "Caption").text;
  EXPECT_TRUE(description.startsWith(
      "You have chosen to import the following SWAG packets as CodeSnip snippets."));
  EXPECT_TRUE(description.endsWith("This step can't be undone."));
  // A negative decimal compiles to a negative Integer, not an identifier.
  EXPECT_EQ(valueOf(descendant(root, "btnBrowse"), "Font.Height"), Value::OfInteger(-11));
}

TEST(FormFixtures, MessagesWindowChildOrderIndexAndCollections) {
  TEXT_FIXTURE(root, "pyscripter_frmMessages.dfm");
  EXPECT_EQ(root.flags, Object::Inherited);
  const Object &panel = descendant(root, "Panel1");
  // Panel1 carries ChildPos alone and childPos holds its order index of 1.
  EXPECT_EQ(panel.flags, Object::ChildPos);
  EXPECT_EQ(panel.childPos, 1);
  EXPECT_EQ(panel.className, "TPanel");
  // DockClient is inherited while Panel1 beside it is not, so the flag is read per object.
  EXPECT_EQ(descendant(root, "DockClient").flags, Object::Inherited);
  const Object &view = descendant(root, "MessagesView");
  EXPECT_EQ(valueOf(view, "Columns").items.size(), 5u);
  // Counts set elements only, not their names.
  EXPECT_EQ(valueOf(view, "Header.Options").set.size(), 6);
  // The third column's first property is compared whole, name and value together.
  EXPECT_EQ(valueOf(view, "Columns").items[2].properties[0],
            (Property{"Alignment", Value::OfIdent("taRightJustify")}));
  EXPECT_EQ(valueOf(root, "DesignSize"),
            Value::OfList({Value::OfInteger(741), Value::OfInteger(218)}));
  // A reference to another component stays an Ident naming it; nothing is resolved.
  EXPECT_EQ(valueOf(descendant(root, "MsgsActionList"), "Images"), Value::OfIdent("vilImages"));
}

TEST(FormFixtures, RegExpTesterFloatsEmptyCollectionsAndDeepNesting) {
  TEXT_FIXTURE(root, "pyscripter_frmRegExpTester.dfm");
  const Object &spin = descendant(root, "SpinMatches");
  for (const char *name : {"SpinOptions.MaxValue", "SpinOptions.MinValue", "SpinOptions.Value"})
    EXPECT_EQ(valueOf(spin, name), Value::OfExtended(1.0)) << name;
  // An empty collection compiles to a Collection with no items, not to null.
  EXPECT_EQ(valueOf(descendant(root, "RegExpText"), "Gutter.Bands"), Value::OfCollection({}));
  const Value &images = valueOf(descendant(root, "vilImages"), "Images");
  ASSERT_EQ(images.items.size(), 6u);
  EXPECT_EQ(images.items[0].properties[0], (Property{"CollectionIndex", Value::OfInteger(32)}));
  // A large decimal colour stays a plain Integer.
  EXPECT_EQ(valueOf(descendant(root, "TBXLabel1"), "UnderlineColor"), Value::OfInteger(16746564));
  // RegExpTesterWindow > BGPanel > FGPanel > pnlBackground > pnlMiddle > ... > SpinMatches
  EXPECT_NE(descendant(root, "pnlMiddle").findDescendant("SpinMatches"), nullptr);
}

TEST(FormFixtures, SuggestFormPictureStringListAndLongSet) {
  TEXT_FIXTURE(root, "heidisql_Sequal.Suggest.dfm");
  // Zero flags mark a plain object that is neither inherited, inline nor carrying an order index.
  EXPECT_EQ(root.flags, 0);
  EXPECT_EQ(root.className, "TSequalSuggestForm");
  const Value &picture = valueOf(descendant(root, "imgSequalLogo"), "Picture.Data");
  EXPECT_EQ(picture.bytes.size(), 2599);
  // Checks the first and last bytes together with the size, so truncation at either end fails.
  EXPECT_TRUE(picture.bytes.startsWith("\x09TPngImage\x89PNG"));
  EXPECT_TRUE(picture.bytes.endsWith("IEND\xAE\x42\x60\x82"));
  // A string list compiles to a List of Ansi values, one per line.
  EXPECT_EQ(valueOf(descendant(root, "memoPrompt"), "Lines.Strings"),
            Value::OfList({Value::OfAnsi("Give me column a, b and c from table foobar")}));
  const Object &memo = descendant(root, "memoGeneratedSQL");
  EXPECT_EQ(valueOf(memo, "Options").set.size(), 8);
  // The check relies on the set keeping its elements in the order written.
  EXPECT_EQ(valueOf(memo, "Options").set.last(), "eoTabsToSpaces");
  EXPECT_EQ(valueOf(memo, "Font.Style"), Value::OfSet({}));
  // A dotted reference to a component on another form stays one Ident.
  EXPECT_EQ(valueOf(memo, "Highlighter"), Value::OfIdent("MainForm.SynSQLSynUsed"));
  EXPECT_EQ(valueOf(root, "Font.Height"), Value::OfInteger(-12));
}

TEST(FormFixtures, InspectionViewOfTheBinaryForm) {
  const QString path = FixturePath("component-streams/lyxsoft-Calendar_FESTIVAL.DFM");
  SKIP_WITHOUT_FIXTURE(path);
  // Reads the fixture without checking read.error, so the JSON checks below are the only signal
  // that reading worked.
  const QJsonObject json = DescribeTree(ReadComponentStream(ReadFileBytes(path)).root);
  EXPECT_EQ(json["class"].toString(), "TfrmFestival");
  const QJsonObject props = json["properties"].toObject();
  EXPECT_EQ(props["Caption"].toString(), QStringLiteral("节日"));
  // Binary values appear in the JSON as an object whose "binary" field holds the byte count, not
  // the data; sets appear as arrays.
  EXPECT_EQ(props["Icon.Data"].toObject()["binary"].toInt(), 1078);
  EXPECT_EQ(props["BorderIcons"].toArray().size(), 1);
}
