// Binary component streams: the writer's encoding, read-back of every value kind, and the
// reader's behaviour on truncated, corrupt and hostile input.
#include "ui/forms/ComponentStream.h"
#include "ui/forms/DescribeTree.h"

#include <QJsonArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

using namespace vexa::forms;

namespace {

Property prop(const char *name, Value value) {
  return Property{name, std::move(value)};
}

Object object(const QString &className, const QString &name, std::vector<Property> properties = {},
              std::vector<Object> children = {}) {
  Object o;
  o.className = className;
  o.name = name;
  o.properties = std::move(properties);
  o.children = std::move(children);
  return o;
}

// A little-endian 32-bit field, the form the stream uses for long lengths and counts. For example,
// le32(1) gives 01 00 00 00.
QByteArray le32(quint32 v) {
  QByteArray out(4, '\0');
  qToLittleEndian(v, out.data());
  return out;
}

QByteArray shortStr(const QByteArray &s) {
  // One length byte followed by the bytes. s must hold at most 255 bytes, since char(s.size())
  // keeps only the low 8 bits.
  return char(s.size()) + s;
}

// "TPF0", a root TForm named F, then the given property bytes, the end of the property list and
// an empty child list.
QByteArray streamWithProperties(const QByteArray &propertyBytes) {
  // 4 + 6 + 2 = 12 bytes precede the properties. A one-letter property name therefore occupies
  // bytes 12 and 13, its type byte is at 14, and any length field starts at 15. The error offsets
  // below rely on this.
  return "TPF0" + shortStr("TForm") + shortStr("F") + propertyBytes + QByteArray(2, '\0');
}

// Every kind the tree holds, in the shapes that stress the encoding.
std::vector<Property> everyKind() {
  // The three items cover an index of 0, no index at all, and an index of 70000, which needs more
  // than 16 bits.
  CollectionItem indexed{
      0, {prop("Caption", Value::OfAnsi("first")), prop("Width", Value::OfInteger(64))}};
  CollectionItem plain{std::nullopt, {prop("Tag", Value::OfInteger(-1))}};
  CollectionItem wideIndex{70000, {}};
  // Integers sit on both sides of the 8-, 16- and 32-bit limits. Extended values include a
  // subnormal, a negative zero, an infinity and a NaN. ANSI strings cross from 255 to 300 bytes,
  // past the one-byte length.
  return {
      prop("Int0", Value::OfInteger(0)),
      prop("Int8Max", Value::OfInteger(127)),
      prop("Int8Min", Value::OfInteger(-128)),
      prop("Int16Low", Value::OfInteger(128)),
      prop("Int16Min", Value::OfInteger(-32768)),
      prop("Int32Low", Value::OfInteger(32768)),
      prop("Int32Max", Value::OfInteger(std::numeric_limits<qint32>::max())),
      prop("Int32Min", Value::OfInteger(std::numeric_limits<qint32>::min())),
      prop("Int64Low", Value::OfInteger(std::int64_t(std::numeric_limits<qint32>::max()) + 1)),
      prop("Int64Max", Value::OfInteger(std::numeric_limits<std::int64_t>::max())),
      prop("Int64Min", Value::OfInteger(std::numeric_limits<std::int64_t>::min())),
      prop("ExtOne", Value::OfExtended(1.0)),
      prop("ExtTenth", Value::OfExtended(0.1)),
      prop("ExtHuge", Value::OfExtended(-2.5e300)),
      prop("ExtSubnormal", Value::OfExtended(5e-324)),
      prop("ExtNegZero", Value::OfExtended(-0.0)),
      prop("ExtInf", Value::OfExtended(-std::numeric_limits<double>::infinity())),
      prop("ExtNaN", Value::OfExtended(std::numeric_limits<double>::quiet_NaN())),
      prop("Single", Value::OfSingle(-3.25f)),
      prop("Double", Value::OfDouble(0.1)),
      prop("Currency", Value::OfCurrency(12345)),
      prop("CurrencyMin", Value::OfCurrency(std::numeric_limits<std::int64_t>::min())),
      prop("Date", Value::OfDate(45000.75)),
      prop("Ansi", Value::OfAnsi("plain text")),
      prop("AnsiGbk", Value::OfAnsi("\xBD\xDA\xC8\xD5")),
      prop("AnsiEmpty", Value::OfAnsi("")),
      prop("Ansi255", Value::OfAnsi(QByteArray(255, 'a'))),
      prop("AnsiLong", Value::OfAnsi(QByteArray(300, 'b'))),
      prop("Wide", Value::OfWide(QStringLiteral("中文 ™ \U0001F600"))),
      prop("WideAscii", Value::OfWide(QStringLiteral("ascii but wide"))),
      prop("WideEmpty", Value::OfWide(QString())),
      prop("Ident", Value::OfIdent(QStringLiteral("clBtnFace"))),
      prop("True", Value::OfBoolean(true)),
      prop("False", Value::OfBoolean(false)),
      prop("Nil", Value::OfNil()),
      prop("EmptySet", Value::OfSet({})),
      prop("Set", Value::OfSet({QStringLiteral("biSystemMenu"), QStringLiteral("biMinimize")})),
      prop("EmptyList", Value::OfList({})),
      prop("NestedList",
           Value::OfList({Value::OfInteger(1),
                          Value::OfList({Value::OfAnsi("x"), Value::OfList({}), Value::OfNil()}),
                          Value::OfWide(QStringLiteral("ü→"))})),
      prop("EmptyBinary", Value::OfBinary({})),
      prop("Binary", Value::OfBinary(QByteArray(1000, '\xA5'))),
      prop("EmptyCollection", Value::OfCollection({})),
      prop("Collection", Value::OfCollection({indexed, plain, wideIndex})),
      prop("Font.Name", Value::OfAnsi("\xCB\xCE\xCC\xE5")),
  };
}

Object richTree() {
  Object inheritedChild = object("TPanel", "Panel1", {prop("Left", Value::OfInteger(8))});
  inheritedChild.flags = Object::Inherited;
  Object ordered = object("TButton", "Button1", {prop("Caption", Value::OfAnsi("OK"))});
  ordered.flags = Object::ChildPos;
  ordered.childPos = 3;
  // The inline frame holds an inherited child of its own, so flags are checked one level down as
  // well.
  Object inlineFrame = object("TFrame1", "Frame", {}, {inheritedChild});
  inlineFrame.flags = Object::Inline | Object::Inherited;
  // A child with an empty name must survive the round trip.
  Object unnamed = object("TTimer", "");
  return object("TuForm", "MainForm", everyKind(), {inlineFrame, ordered, unnamed});
}

} // namespace

TEST(FormStreamRoundTrip, EveryValueKindReadsBackAsWritten) {
  // Each property goes into a tree of its own, so a failure points at a single kind.
  for (const Property &p : everyKind()) {
    SCOPED_TRACE(p.name.toStdString());
    const Object tree = object("TForm", "F", {p});
    const ReadResult read = ReadComponentStream(WriteComponentStream(tree));
    ASSERT_FALSE(read.error) << read.error->toStdString();
    EXPECT_EQ(read.root, tree);
  }
}

TEST(FormStreamRoundTrip, WholeTreeWithFlagsChildrenAndPositions) {
  const Object tree = richTree();
  const QByteArray bytes = WriteComponentStream(tree);
  const ReadResult read = ReadComponentStream(bytes);
  ASSERT_FALSE(read.error) << read.error->toStdString();
  EXPECT_EQ(read.root, tree);
  // Writing the read-back tree again must give the same bytes, so the writer's output for this
  // tree is canonical.
  EXPECT_EQ(WriteComponentStream(read.root), bytes);
  ASSERT_EQ(read.root.children.size(), 3u);
  EXPECT_EQ(read.root.children[0].flags, Object::Inline | Object::Inherited);
  EXPECT_EQ(read.root.children[1].childPos, 3);
  EXPECT_TRUE(read.root.children[2].name.isEmpty());
}

TEST(FormStreamWriter, EncodesTheDesignersLayoutByteForByte) {
  Object child = object("TLabel", "L", {prop("Caption", Value::OfAnsi("\xBD\xDA"))});
  child.flags = Object::Inherited | Object::ChildPos;
  child.childPos = 2;
  const Object tree = object(
      "TForm", "F",
      {prop("Left", Value::OfInteger(509)), prop("Tag", Value::OfInteger(-12)),
       prop("Big", Value::OfInteger(70000)), prop("Style", Value::OfSet({"fsBold"})),
       prop("W", Value::OfWide(QStringLiteral("\u2122"))), prop("One", Value::OfExtended(1.0))},
      {child});
  // Left 509 is type 3 with FD 01 (0x01FD = 509). Tag -12 is type 2 with F4 (256 - 12 = 244). Big
  // 70000 is type 4 with 70 11 01 00 (0x00011170). The set ends with a zero byte, and W is le32(1)
  // followed by one UTF-16 unit. 1.0 takes ten bytes, the last two being exponent 0x3FFF. A zero
  // ends the root's properties. F3 is the child's flag byte, whose low bits 3 carry Inherited and
  // ChildPos, and its position 2 follows as type 2. The final three zeros close the label's
  // properties, its children and the root's children.
  const QByteArray expected =
      QByteArray("TPF0") + shortStr("TForm") + shortStr("F") + shortStr("Left") +
      QByteArray("\x03\xFD\x01", 3) + shortStr("Tag") + QByteArray("\x02\xF4", 2) +
      shortStr("Big") + QByteArray("\x04\x70\x11\x01\x00", 5) + shortStr("Style") + "\x0B" +
      shortStr("fsBold") + QByteArray(1, '\0') + shortStr("W") + "\x12" + le32(1) +
      QByteArray("\x22\x21", 2) + shortStr("One") + "\x05" +
      QByteArray("\0\0\0\0\0\0\0\x80\xFF\x3F", 10) + QByteArray(1, '\0') + "\xF3\x02\x02" +
      shortStr("TLabel") + shortStr("L") + shortStr("Caption") + "\x06" + shortStr("\xBD\xDA") +
      QByteArray(3, '\0');
  // Comparing hex text makes a mismatch readable byte by byte.
  EXPECT_EQ(WriteComponentStream(tree).toHex(' '), expected.toHex(' '));
}

TEST(FormStreamWriter, ChoosesTheSmallestEncodingForEachValue) {
  struct Case {
    Value value;
    quint8 type;
    int payload; // bytes after the type byte
  };
  // Two Chinese characters stay ANSI with a payload of 5: one length byte and 4 bytes of text. The
  // emoji cannot, so it goes wide: le32(2) followed by two UTF-16 units, 8 bytes in all. A
  // 255-byte string is 1 + 255 = 256, while 256 bytes switch to type 12 with a 4-byte length: 260.
  const std::vector<Case> cases = {
      {Value::OfInteger(-128), 2, 1},
      {Value::OfInteger(128), 3, 2},
      {Value::OfInteger(-32769), 4, 4},
      {Value::OfInteger(std::int64_t(1) << 31), 19, 8},
      {Value::OfAnsi(QByteArray(255, 'x')), 6, 256},
      {Value::OfAnsi(QByteArray(256, 'x')), 12, 260},
      {Value::OfWide(QStringLiteral("ab")), 18, 8},
      {Value::OfText(QStringLiteral("节日")), 6, 5},
      {Value::OfText(QStringLiteral("\U0001F600")), 18, 8},
      {Value::OfSingle(1.5f), 15, 4},
      {Value::OfDouble(1.5), 21, 8},
      {Value::OfCurrency(1), 16, 8},
      {Value::OfDate(1), 17, 8},
      {Value::OfBinary("abc"), 10, 7},
  };
  for (const Case &c : cases) {
    const QByteArray bytes = WriteComponentStream(object("T", "", {prop("P", c.value)}));
    // "T" takes two bytes, the empty name one and "P" two, so the type byte sits at offset 9.
    const qsizetype valueAt = 4 + 2 + 1 + 2; // signature, class, empty name, property name
    SCOPED_TRACE(bytes.toHex(' ').toStdString());
    EXPECT_EQ(quint8(bytes[valueAt]), c.type);
    // The total is those 9 bytes, the type byte, the payload, and the two zeros that end the
    // property and child lists.
    EXPECT_EQ(bytes.size(), valueAt + 1 + c.payload + 2);
  }
}

namespace {

// A tree with one property P holding the value.
Object withValue(Value value) {
  return object("TForm", "F", {prop("P", std::move(value))});
}

// A root holding a chain of `depth - 1` nested children.
Object nestedObjects(int depth) {
  // For depth 3, inner starts as one panel and the loop wraps it once (level 2), giving F → P → P:
  // three objects in all.
  Object inner = object("TPanel", "P");
  for (int level = 2; level < depth; ++level)
    inner = object("TPanel", "P", {}, {inner});
  return object("TForm", "F", {}, {inner});
}

Value nestedLists(int lists) {
  // nestedLists(2) is a list holding a list holding nil.
  Value v = Value::OfNil();
  for (int i = 0; i < lists; ++i)
    v = Value::OfList({v});
  return v;
}

// The fields are set one by one, bypassing the Of* factories, so text and bytes can disagree with
// each other.
Value inconsistent(ValueKind kind, const QString &text, const QByteArray &bytes = {}) {
  Value v;
  v.kind = kind;
  v.text = text;
  v.bytes = bytes;
  return v;
}

struct WriteCase {
  const char *what;
  Object tree;
  const char *refusal; // nullptr: the tree reads back unchanged
};

std::vector<WriteCase> writeCases() {
  // An unpaired high surrogate and the byte-order mark character, used to probe name and string
  // checks.
  const QString lone(QChar(0xD800));
  const QString bom(QChar(0xFEFF));
  // Each of these trees breaks or probes a rule about filer flags: a ChildPos flag with no
  // position, a position with no flag, a position past 32 bits, and flag values 8 and 16.
  Object flagsPos = object("TForm", "F", {}, {object("TButton", "B")});
  flagsPos.children[0].flags = Object::ChildPos;
  Object posNoFlag = object("TForm", "F", {}, {object("TButton", "B")});
  posNoFlag.children[0].childPos = 4;
  Object farChild = object("TForm", "F", {}, {object("TButton", "B")});
  farChild.children[0].flags = Object::ChildPos;
  farChild.children[0].childPos = std::int64_t(1) << 40;
  Object flag8 = object("TForm", "F");
  flag8.flags = 8;
  Object flag16 = object("TForm", "F");
  flag16.flags = 16;
  Object longFlagged = object(QString(250, 'C'), "F");
  longFlagged.flags = Object::Inherited;
  Value single = Value::OfSingle(1.0f);
  single.number = 0.1;
  // nils(n) is a list of n default-constructed values.
  const auto nils = [](std::int64_t n) { return Value::OfList(std::vector<Value>(n)); };
  // Root, P and the list are three items besides the list's elements.
  const std::int64_t nilsAtBudget = kMaxFormItems - 3;
  const auto collectionDepth = [](int depth) { // a collection inside depth - 2 lists
    Value v = Value::OfCollection({CollectionItem{std::nullopt, {prop("X", Value::OfNil())}}});
    for (int i = 2; i < depth; ++i)
      v = Value::OfList({v});
    return v;
  };
  return {
      {"class name of 240 bytes on the root", object(QString(240, 'C'), "F"), nullptr},
      {"class name of 255 bytes on a child",
       object("TForm", "F", {}, {object(QString(255, 'C'), "B")}), nullptr},
      {"class name of 239 bytes", object(QString(239, 'C'), "F"), nullptr},
      {"class name of 250 bytes with flags", longFlagged, nullptr},
      {"class name of 256 bytes", object(QString(256, 'C'), "F"), "longer than 255 bytes"},
      {"object name of 256 bytes", object("TForm", QString(256, 'n')), "longer than 255 bytes"},
      // An older stream's ANSI set element, 200 bytes there but 300 in UTF-8 (found by fuzzing).
      {"set element too long in UTF-8 but not in ANSI",
       object("TForm", "F", {prop("Style", Value::OfSet({QString(100, QChar(0x8282))}))}), nullptr},
      {"set element too long in both",
       object("TForm", "F", {prop("S", Value::OfSet({QString(256, 'e')}))}),
       "longer than 255 bytes"},
      {"empty class name", object("", "F"), "empty class name"},
      {"empty property name", object("TForm", "F", {prop("", Value::OfInteger(1))}),
       "empty property name"},
      {"fourth flag bit", flag8, nullptr},
      {"flags beyond four bits", flag16, "beyond the four"},
      {"child position flag without a position", flagsPos, "child position flag"},
      {"child position without its flag", posNoFlag, "child position flag"},
      {"child position beyond 32 bits", farChild, "does not fit in 32 bits"},
      {"item index beyond 32 bits",
       withValue(Value::OfCollection({CollectionItem{std::int64_t(1) << 33, {}}})),
       "does not fit in 32 bits"},
      {"names starting with U+FEFF",
       object("T" + bom, bom + "F",
              {prop("I", Value::OfIdent(bom + "clRed")), prop("S", Value::OfSet({bom + "a"}))}),
       nullptr},
      {"names holding noncharacters and NUL",
       object("T" + QString(QChar(0xFFFF)), QString(QChar(0xFFFE)) + QChar(0) + "F",
              {prop("I", Value::OfIdent(QString(QChar(0xFDD0))))}),
       nullptr},
      {"object name with a lone surrogate", object("TForm", "F" + lone), "lone surrogate"},
      {"identifier with a lone surrogate", withValue(Value::OfIdent("cl" + lone)),
       "lone surrogate"},
      {"set element with a lone surrogate", withValue(Value::OfSet({lone})), "lone surrogate"},
      {"empty set element", withValue(Value::OfSet({"a", ""})), "empty set element"},
      {"empty identifier", withValue(Value::OfIdent("")), "empty identifier"},
      {"wide string with a lone surrogate", withValue(Value::OfWide("a" + lone)), nullptr},
      {"string text the code page cannot hold",
       withValue(inconsistent(ValueKind::String, QStringLiteral("\U0001F600"))),
       "does not match its ANSI bytes"},
      {"string text that is not its bytes",
       withValue(inconsistent(ValueKind::String, "xyz", "abc")), "does not match its ANSI bytes"},
      {"string of invalid GBK bytes", withValue(Value::OfAnsi("\x81\x20\xFF")), nullptr},
      {"single that is no float", withValue(single), "no exact 32-bit form"},
      {"single of 1e39", withValue([] {
         Value v = Value::OfSingle(0);
         v.number = 1e39;
         return v;
       }()),
       "no exact 32-bit form"},
      {"single infinity", withValue(Value::OfSingle(std::numeric_limits<float>::infinity())),
       nullptr},
      {"single NaN", withValue(Value::OfSingle(std::numeric_limits<float>::quiet_NaN())), nullptr},
      {"items at the budget", withValue(nils(nilsAtBudget)), nullptr},
      {"items past the budget", withValue(nils(nilsAtBudget + 1)), "too many items"},
      {"objects at the nesting limit", nestedObjects(kMaxFormDepth), nullptr},
      {"objects past the nesting limit", nestedObjects(kMaxFormDepth + 1), "nesting deeper"},
      {"lists at the nesting limit", withValue(nestedLists(kMaxFormDepth - 1)), nullptr},
      {"lists past the nesting limit", withValue(nestedLists(kMaxFormDepth)), "nesting deeper"},
      {"collection at the nesting limit", withValue(collectionDepth(kMaxFormDepth)), nullptr},
      {"collection past the nesting limit", withValue(collectionDepth(kMaxFormDepth + 1)),
       "nesting deeper"},
  };
}

} // namespace

// Whatever the writer writes, the reader gives back unchanged; what it cannot write so, it
// refuses with a reason.
TEST(FormStreamWriter, WritesOnlyWhatReadsBackTheSame) {
  // A case with a refusal must throw FormError whose message contains that reason. Any other case
  // must read back equal and rewrite to identical bytes.
  for (const WriteCase &c : writeCases()) {
    SCOPED_TRACE(c.what);
    if (c.refusal) {
      try {
        // If this returns without throwing, ADD_FAILURE records it and the loop moves on to the
        // next case.
        WriteComponentStream(c.tree);
        ADD_FAILURE() << "written without an error";
      } catch (const FormError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(c.refusal)))
            << error.what();
      }
      continue;
    }
    const QByteArray bytes = WriteComponentStream(c.tree);
    const ReadResult read = ReadComponentStream(bytes);
    EXPECT_FALSE(read.error) << read.error->toStdString();
    EXPECT_TRUE(read.root == c.tree);
    EXPECT_EQ(WriteComponentStream(read.root), bytes);
  }
}

TEST(FormStreamReader, ReadsKindsTheWriterDoesNotProduce) {
  const QByteArray utf8 = QStringLiteral("界面 ✓").toUtf8();
  // Ten bytes of an 80-bit extended value, which the check below expects to equal pi.
  const QByteArray pi("\x35\xC2\x68\x21\xA2\xDA\x0F\xC9\x00\x40", 10);
  // The types read here: 0x14 is UTF-8 with a le32 length, 0x05 is extended, and 0x12 is wide with
  // two UTF-16 units. 0x03 is a 16-bit integer whose bytes 00 80 form 0x8000, which is -32768 as
  // signed. 0x0C is a long string holding three bytes.
  const ReadResult read = ReadComponentStream(streamWithProperties(
      shortStr("Utf8") + "\x14" + le32(utf8.size()) + utf8 + shortStr("Pi") + "\x05" + pi +
      shortStr("Wide") + "\x12" + le32(2) + QByteArray("\x4C\x75\x62\x97", 4) + shortStr("Int16") +
      QByteArray("\x03\x00\x80", 3) + shortStr("LStr") + "\x0C" + le32(3) + "abc"));
  ASSERT_FALSE(read.error) << read.error->toStdString();
  const Object &root = read.root;
  // UTF-8 text reads back as the same value Value::OfWide builds.
  EXPECT_EQ(root.find("Utf8")->value, Value::OfWide(QStringLiteral("界面 ✓")));
  EXPECT_EQ(root.find("Pi")->value.kind, ValueKind::Extended);
  EXPECT_DOUBLE_EQ(root.find("Pi")->value.number, std::numbers::pi);
  EXPECT_EQ(root.find("Wide")->value.text, QStringLiteral("界面"));
  EXPECT_EQ(root.find("Int16")->value.integer, -32768);
  // A long-string record holding three bytes reads as the same value as a short ANSI string.
  EXPECT_EQ(root.find("LStr")->value, Value::OfAnsi("abc"));
}

TEST(FormStreamReader, AcceptsResourceHeadersWithNamedOrNumberedEntries) {
  const QByteArray stream = WriteComponentStream(richTree());
  // The two headers differ only in the entry: a NUL-ended name in one, and 0xFF followed by two
  // bytes in the other. Each ends with the stream's length as le32, after which the stream
  // follows.
  const QByteArray named =
      QByteArray("\xFF\x0A\x00TFORM1\x00\x30\x10", 12) + le32(stream.size()) + stream;
  const QByteArray numbered =
      QByteArray("\xFF\x0A\x00\xFF\x65\x00\x30\x10", 8) + le32(stream.size()) + stream;
  for (const QByteArray &file : {named, numbered}) {
    EXPECT_TRUE(LooksLikeBinaryForm(file));
    // Stripping the header leaves exactly the bytes that followed it.
    EXPECT_EQ(BareComponentStream(file), stream);
    const ReadResult read = ReadComponentStream(file);
    ASSERT_FALSE(read.error) << read.error->toStdString();
    EXPECT_EQ(read.root, richTree());
  }
}

TEST(FormStreamReader, TellsBinaryFormsFromOtherInput) {
  // The signature alone is enough for detection, even when a header precedes it. A wrong fourth
  // signature byte, or a header cut off before its length, gives false.
  const std::vector<std::pair<QByteArray, bool>> cases = {
      {"TPF0\x05TForm", true},
      {QByteArray("\xFF\x0A\x00X\x00\x30\x10\x04\x00\x00\x00TPF0", 15), true},
      {"object F: TForm\nend\n", false},
      {"", false},
      {"TPF", false},
      {QByteArray("\xFF\x0A\x00X\x00\x30\x10\x04\x00\x00\x00TPFx", 15), false},
      {QByteArray("\xFF\x0A\x00XYZ", 6), false},
      {QByteArray("\xFF\x0A", 2), false},
  };
  for (const auto &[bytes, binary] : cases)
    EXPECT_EQ(LooksLikeBinaryForm(bytes), binary) << bytes.toHex(' ').toStdString();
  // Text-form input is rejected by the reader, not parsed.
  EXPECT_TRUE(
      ReadComponentStream("object F: TForm\nend\n").error->contains("not a component stream"));
}

namespace {

// The partial tree holds only what was complete: a prefix of the full tree's properties, its
// children all complete except possibly the last, which is itself such a prefix.
void expectPrefixOf(const Object &partial, const Object &full) {
  // The stream lists an object's properties before its children, so partial children may appear
  // only once every property is present.
  ASSERT_EQ(partial.className, full.className);
  ASSERT_EQ(partial.name, full.name);
  ASSERT_LE(partial.properties.size(), full.properties.size());
  for (size_t i = 0; i < partial.properties.size(); ++i)
    ASSERT_EQ(partial.properties[i], full.properties[i]) << full.properties[i].name.toStdString();
  if (!partial.children.empty()) {
    ASSERT_EQ(partial.properties.size(), full.properties.size());
  }
  ASSERT_LE(partial.children.size(), full.children.size());
  for (size_t i = 0; i + 1 < partial.children.size(); ++i)
    ASSERT_EQ(partial.children[i], full.children[i]);
  if (!partial.children.empty())
    expectPrefixOf(partial.children.back(), full.children[partial.children.size() - 1]);
}

} // namespace

TEST(FormStreamReader, EveryTruncationReportsAnErrorAndKeepsWhatWasComplete) {
  const Object tree = richTree();
  const QByteArray bytes = WriteComponentStream(tree);
  size_t previousProperties = 0;
  // Every cut length is tried, from empty up to one byte short of the whole stream.
  for (qsizetype length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const ReadResult read = ReadComponentStream(bytes.left(length));
    ASSERT_TRUE(read.error);
    // Below four bytes even the signature is incomplete, so the error names the input as no stream
    // at all.
    if (length < 4) {
      EXPECT_TRUE(read.error->startsWith("not a component stream")) << read.error->toStdString();
      continue;
    }
    EXPECT_TRUE(read.error->startsWith("truncated component stream at byte "))
        << read.error->toStdString();
    if (length < 4 + 7 + 9) { // the root's class and name are not complete yet
      EXPECT_EQ(read.root, Object{});
    } else {
      expectPrefixOf(read.root, tree);
      // The kept property count never shrinks as the cut moves later.
      EXPECT_GE(read.root.properties.size(), previousProperties);
      previousProperties = read.root.properties.size();
    }
  }
  // The longest cuts fall inside the children, so by then all of the root's properties were kept.
  EXPECT_EQ(previousProperties, tree.properties.size());
}

TEST(FormStreamReader, HugeDeclaredLengthsAreErrorsNotAllocations) {
  // Each declares more than follows; the offset is where the length field starts.
  const std::vector<std::pair<QByteArray, int>> hostile = {
      {shortStr("P") + "\x0C" + le32(0x7FFFFFFF) + "abc", 15},
      {shortStr("P") + "\x0A" + le32(0xFFFFFFFF) + "abc", 15},
      {shortStr("P") + "\x12" + le32(0xFFFFFFFF) + "abcd", 15},
      {shortStr("P") + "\x14" + le32(0x80000000) + "abc", 15},
      {shortStr("P") + "\x06\xC8" + "abc", 15},
      {QByteArray("\xF0", 1) + "abc", 12},
  };
  for (const auto &[props, offset] : hostile) {
    const ReadResult read = ReadComponentStream(streamWithProperties(props));
    ASSERT_TRUE(read.error) << props.toHex(' ').toStdString();
    EXPECT_TRUE(read.error->startsWith(
        QStringLiteral("truncated component stream at byte %1:").arg(offset)))
        << read.error->toStdString();
    // The root's class and name were complete before the bad field, so they are kept.
    EXPECT_EQ(read.root.className, "TForm");
  }
}

TEST(FormStreamReader, CorruptBytesNameTheirOffset) {
  // In the collection case, 0x0E at 14 is followed by index 5 as type 2 at 15–16. Byte 17 then
  // holds 0x06 where an item's list start (0x01) must be. In the list case, 0x01 at 14 is followed
  // by integer 1 at 15–16, and 0x09 at 17 is taken as a complete value, leaving 0x63 at 18
  // unknown.
  const std::vector<std::pair<QByteArray, QString>> cases = {
      {shortStr("P") + "\x16", "corrupt component stream at byte 14: unknown value type 0x16"},
      {shortStr("P") + "\xEE", "corrupt component stream at byte 14: unknown value type 0xee"},
      {shortStr("P") + QByteArray(1, '\0'),
       "corrupt component stream at byte 14: an end-of-list marker"},
      {shortStr("P") + "\x0E\x02\x05\x06",
       "corrupt component stream at byte 17: a collection item does not start"},
      {shortStr("P") + "\x01\x02\x01\x09\x63",
       "corrupt component stream at byte 18: unknown value type 0x63"},
  };
  for (const auto &[props, message] : cases) {
    const ReadResult read = ReadComponentStream(streamWithProperties(props));
    ASSERT_TRUE(read.error);
    EXPECT_TRUE(read.error->startsWith(message)) << read.error->toStdString();
  }
  // The root's properties end at byte 12. The child's flag byte F2 (ChildPos) is at 13, and byte
  // 14 then holds a short-string value where the position belongs.
  const QByteArray badChildPos = "TPF0" + shortStr("TForm") + shortStr("F") + QByteArray(1, '\0') +
                                 "\xF2\x06\x01x" + shortStr("TB") + shortStr("B") +
                                 QByteArray(3, '\0');
  const ReadResult read = ReadComponentStream(badChildPos);
  ASSERT_TRUE(read.error);
  EXPECT_TRUE(
      read.error->startsWith("corrupt component stream at byte 14: the child position is not"))
      << read.error->toStdString();
}

TEST(FormStreamReader, KeepsPropertiesReadBeforeACorruptOne) {
  // Left reads as 509 and Caption as the two-byte "hi". Bad then carries the unknown type 0x63.
  const ReadResult read = ReadComponentStream(
      streamWithProperties(shortStr("Left") + "\x03\xFD\x01" + shortStr("Caption") + "\x06\x02hi" +
                           shortStr("Bad") + "\x63"));
  ASSERT_TRUE(read.error);
  ASSERT_EQ(read.root.properties.size(), 2u);
  EXPECT_EQ(read.root.properties[0].value.integer, 509);
  EXPECT_EQ(read.root.properties[1].value.text, "hi");
}

TEST(FormStreamReader, KeepsAChildWhoseBodyIsCutShort) {
  Object frame =
      object("TFrame", "Frame",
             {prop("Left", Value::OfInteger(1)), prop("Caption", Value::OfAnsi("long enough"))},
             {object("TLabel", "Inner")});
  const QByteArray bytes =
      WriteComponentStream(object("TForm", "F", {prop("Top", Value::OfInteger(2))}, {frame}));
  // The cut falls just before the caption's text, so Caption is incomplete and dropped, and the
  // inner label is never reached.
  const ReadResult read = ReadComponentStream(bytes.left(bytes.indexOf("long")));
  ASSERT_TRUE(read.error);
  ASSERT_EQ(read.root.children.size(), 1u);
  const Object &partial = read.root.children[0];
  EXPECT_EQ(partial.name, "Frame");
  ASSERT_EQ(partial.properties.size(), 1u);
  EXPECT_EQ(partial.properties[0].value.integer, 1);
  EXPECT_TRUE(partial.children.empty());
}

TEST(FormStreamReader, DeepNestingIsCappedBothForValuesAndObjects) {
  // 200 list starts (0x01) then 200 ends go far past 64 levels; the 40 levels below stay within
  // the limit.
  const QByteArray deepList = shortStr("P") + QByteArray(200, '\x01') + QByteArray(200, '\0');
  const ReadResult lists = ReadComponentStream(streamWithProperties(deepList));
  ASSERT_TRUE(lists.error);
  EXPECT_TRUE(lists.error->contains("nesting deeper than 64 levels")) << lists.error->toStdString();

  QByteArray deepObjects = "TPF0";
  // Each level is a class, a name and a zero that ends its properties; the next object then opens
  // that level's child list.
  for (int i = 0; i < 200; ++i)
    deepObjects += shortStr("TPanel") + shortStr("P") + QByteArray(1, '\0');
  deepObjects += QByteArray(200, '\0');
  const ReadResult objects = ReadComponentStream(deepObjects);
  ASSERT_TRUE(objects.error);
  EXPECT_TRUE(objects.error->contains("nesting deeper than 64 levels"))
      << objects.error->toStdString();

  const QByteArray realisticDepth = shortStr("P") + QByteArray(40, '\x01') + QByteArray(40, '\0');
  EXPECT_FALSE(ReadComponentStream(streamWithProperties(realisticDepth)).error);
}

// One kind of item repeated `count` times after a first property Left = 509: the bytes before
// the repetition, one repeated unit, the bytes after it, and the items the whole stream holds.
struct RepeatedItems {
  const char *what;
  QByteArray prefix, unit, suffix;
  std::function<std::int64_t(std::int64_t count)> items;

  // items is linear in count, so items(1) - items(0) is the cost of one unit, and countAtBudget
  // floors (budget - items(0)) by it. With properties (3 + 2n) and a budget of 100, that is (100 -
  // 3) / 2 = 48, giving 3 + 96 = 99 items, one below.
  QByteArray stream(std::int64_t count) const { return prefix + unit.repeated(count) + suffix; }
  // The largest count whose stream stays within the budget.
  std::int64_t countAtBudget() const { return (kMaxFormItems - items(0)) / (items(1) - items(0)); }
};

std::vector<RepeatedItems> repeatedItemShapes() {
  // Root object, Left and its value: three items before any repetition.
  const QByteArray head =
      "TPF0" + shortStr("TForm") + shortStr("F") + shortStr("Left") + "\x03\xFD\x01";
  const QByteArray endOfObject(2, '\0'); // end of the property list, end of the child list
  // The nil and set-element shapes add P and its list or set to the head, for 5 + n. A property
  // and its value cost two items each. A collection item is one list start and end. A child unit
  // is a class "T", an empty name and two zeros, with the root's property list already closed in
  // the prefix.
  return {
      {"nil values in a list", head + shortStr("P") + "\x01", "\x0D",
       QByteArray(1, '\0') + endOfObject, [](std::int64_t n) { return 5 + n; }},
      {"set elements", head + shortStr("P") + "\x0B", shortStr("a"),
       QByteArray(1, '\0') + endOfObject, [](std::int64_t n) { return 5 + n; }},
      {"properties with their values", head, shortStr("P") + "\x08", endOfObject,
       [](std::int64_t n) { return 3 + 2 * n; }},
      {"collection items", head + shortStr("P") + "\x0E", QByteArray("\x01\x00", 2),
       QByteArray(1, '\0') + endOfObject, [](std::int64_t n) { return 5 + n; }},
      {"child objects", head + QByteArray(1, '\0'), shortStr("T") + QByteArray(3, '\0'),
       QByteArray(1, '\0'), [](std::int64_t n) { return 3 + n; }},
  };
}

TEST(FormStreamReader, ItemBudgetEndsTheReadAndKeepsWhatCameBefore) {
  for (const RepeatedItems &shape : repeatedItemShapes()) {
    SCOPED_TRACE(shape.what);
    const std::int64_t count = shape.countAtBudget();
    // Floor division leaves at most one item of room, so count units fit and count + 1 do not.
    ASSERT_LE(kMaxFormItems - shape.items(count), 1); // at the budget or one below
    {
      const ReadResult read = ReadComponentStream(shape.stream(count));
      EXPECT_FALSE(read.error) << read.error->toStdString();
    }
    const ReadResult read = ReadComponentStream(shape.stream(count + 1));
    ASSERT_TRUE(read.error);
    const QString prefix = QStringLiteral("component stream has too many items at byte ");
    ASSERT_TRUE(read.error->startsWith(prefix)) << read.error->toStdString();
    // The offset falls inside the repeated unit that went over the budget.
    const qsizetype offset = read.error->mid(prefix.size()).section(u':', 0, 0).toLongLong();
    // Units are numbered from 0, so unit number count, which starts here, is the first one past
    // the budget.
    const qsizetype lastUnit = shape.prefix.size() + count * shape.unit.size();
    EXPECT_GE(offset, lastUnit);
    EXPECT_LT(offset, lastUnit + shape.unit.size());
    EXPECT_EQ(read.root.className, "TForm");
    ASSERT_FALSE(read.root.properties.empty());
    EXPECT_EQ(read.root.properties[0].value.integer, 509);
  }
}

TEST(FormStreamReader, ItemBudgetErrorNamesTheOffendingValue) {
  const RepeatedItems nils = repeatedItemShapes().front();
  const std::int64_t count = nils.countAtBudget() + 1;
  const ReadResult read = ReadComponentStream(nils.stream(count));
  ASSERT_TRUE(read.error);
  // Each nil is one byte, so the count-th nil, which breaks the budget, starts at prefix + count -
  // 1.
  EXPECT_EQ(*read.error, QStringLiteral("component stream has too many items at byte %1: more "
                                        "than %2 objects, properties and values")
                             .arg(nils.prefix.size() + count - 1)
                             .arg(kMaxFormItems));
  // The list that went over the budget is dropped with its property, as any unfinished value.
  ASSERT_EQ(read.root.properties.size(), 1u);
}

TEST(FormStreamReader, MutatedStreamsNeverCrashAndReadableOnesRoundTrip) {
  const QByteArray bytes = WriteComponentStream(richTree());
  // The signature is left intact, and every later byte is replaced in turn by each of five values.
  for (qsizetype i = 4; i < bytes.size(); ++i) {
    for (const char replacement : {'\x00', '\x01', '\x7F', '\xF7', '\xFF'}) {
      QByteArray mutated = bytes;
      mutated[i] = replacement;
      const ReadResult read = ReadComponentStream(mutated);
      // Rejection is fine; only the trees that were accepted must survive a write and a read.
      if (read.error)
        continue;
      try {
        EXPECT_EQ(ReadComponentStream(WriteComponentStream(read.root)).root, read.root) << i;
      } catch (const FormError &) {
        // A readable tree the writer refuses (an empty class name behind filer flags).
      }
    }
  }
}

TEST(FormDescribeTree, ShowsTheTreeReadably) {
  const QJsonObject json = DescribeTree(richTree());
  EXPECT_EQ(json["class"].toString(), "TuForm");
  EXPECT_EQ(json["name"].toString(), "MainForm");
  // The root has no flags, so the key is left out rather than given an empty array.
  EXPECT_FALSE(json.contains("flags"));
  const QJsonObject props = json["properties"].toObject();
  EXPECT_EQ(props["Int32Max"].toInteger(), std::numeric_limits<qint32>::max());
  EXPECT_EQ(props["Int64Max"].toInteger(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(props["AnsiGbk"].toString(), QStringLiteral("节日"));
  EXPECT_EQ(props["Ident"].toString(), "clBtnFace");
  EXPECT_EQ(props["Set"].toArray(), QJsonArray({"biSystemMenu", "biMinimize"}));
  // Binary data is shown as its size and its first 16 bytes in hex.
  EXPECT_EQ(props["Binary"].toObject()["binary"].toInt(), 1000);
  EXPECT_EQ(props["Binary"].toObject()["head"].toString(),
            "a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5");
  // A NaN has no JSON number form, so it appears as a string.
  EXPECT_EQ(props["ExtNaN"].toString(), "NaN");
  // Currency 12345 is stored scaled by 10000, so it shows as 1.2345.
  EXPECT_EQ(props["Currency"].toObject()["currency"].toDouble(), 1.2345);
  EXPECT_TRUE(props["Nil"].isNull());
  const QJsonArray items = props["Collection"].toArray();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0].toObject()["@index"].toInt(), 0);
  EXPECT_EQ(items[0].toObject()["Caption"].toString(), "first");
  // An item with no index has no "@index" key.
  EXPECT_FALSE(items[1].toObject().contains("@index"));
  EXPECT_EQ(props["NestedList"].toArray()[1].toArray()[0].toString(), "x");
  const QJsonArray children = json["children"].toArray();
  ASSERT_EQ(children.size(), 3);
  // Flags appear as names, with inherited listed before inline.
  EXPECT_EQ(children[0].toObject()["flags"].toArray(), QJsonArray({"inherited", "inline"}));
  EXPECT_EQ(children[1].toObject()["childPos"].toInt(), 3);
  EXPECT_EQ(children[0].toObject()["children"].toArray()[0].toObject()["name"].toString(),
            "Panel1");

  Object duplicated =
      object("T", "", {prop("A", Value::OfInteger(1)), prop("A", Value::OfInteger(2))});
  const QJsonObject twice = DescribeTree(duplicated)["properties"].toObject();
  // A second use of a name gets "#2" so that both values stay visible.
  EXPECT_EQ(twice["A"].toInt(), 1);
  EXPECT_EQ(twice["A#2"].toInt(), 2);
}

TEST(FormDescribeTree, RepeatedNamesAreNumberedAroundNamesAlreadyTaken) {
  const Object repeated =
      object("T", "",
             {prop("A", Value::OfInteger(1)), prop("A#3", Value::OfInteger(2)),
              prop("A", Value::OfInteger(3)), prop("A", Value::OfInteger(4)),
              prop("A", Value::OfInteger(5)), prop("A#2", Value::OfInteger(6))});
  // The first A keeps its name and "A#3" is literal. The next A takes #2, the one after skips the
  // taken #3 and gets #4, and the last A gets #5. The literal "A#2" then finds its name taken and
  // becomes "A#2#2".
  EXPECT_EQ(DescribeTree(repeated)["properties"].toObject(),
            (QJsonObject{{"A", 1}, {"A#3", 2}, {"A#2", 3}, {"A#4", 4}, {"A#5", 5}, {"A#2#2", 6}}));

  // A stream may repeat one name as often as its item budget allows (a property and its value
  // are two items).
  constexpr int kRepeats = static_cast<int>(kMaxFormItems / 2);
  Object many = object("T", "");
  for (int i = 0; i < kRepeats; ++i)
    many.properties.push_back(prop("Tag", Value::OfInteger(i)));
  const QJsonObject described = DescribeTree(many)["properties"].toObject();
  // Every one of the kRepeats properties must keep its own key, running from "Tag" through
  // "Tag#kRepeats".
  ASSERT_EQ(described.size(), kRepeats);
  EXPECT_EQ(described["Tag"].toInt(), 0);
  EXPECT_EQ(described["Tag#2"].toInt(), 1);
  EXPECT_EQ(described[QStringLiteral("Tag#%1").arg(kRepeats)].toInt(), kRepeats - 1);
}
