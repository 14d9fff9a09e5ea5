// The text form compiler: every value syntax, line ends, and "line N:" errors for bad input.
#include "ui/forms/TextForm.h"
#include "ui/forms/ComponentStream.h"

#include "common/Ansi.h"

#include <gtest/gtest.h>

using namespace vexa::forms;

namespace {

Property textProp(const char *name, Value value) {
  // The value is taken by value and moved into the Property, so callers can pass temporaries
  // without an extra copy.
  return Property{name, std::move(value)};
}

// Every property line here maps, in the same order, to one entry of expectedForm, which is why the
// first test can compare property by property. It also holds children written with object,
// inherited and inline, an order index in [1], and a nameless object.
const char *const kForm = R"(object MainForm: TuForm
  Left = 509
  Top = -12
  Color = $00B99D7F
  BigHex = $FFFFFFFF
  NegativeHex = -$10
  AllBits = $FFFFFFFFFFFFFFFF
  Huge = 9223372036854775807
  Font.Name = 'Tahoma'
  Ratio = 1.000000000000000000
  Scaled = 1.5E+002
  Tiny = -2.5e-3
  Opacity = 0.75s
  Price = 12345c
  Stamp = 45000.5d
  Caption = 'It''s'#13#10'two lines'#$41
  Joined =
    'first part, ' +
    'second part'
  Chinese = '节日'
  Emoji = 'smile '#55357#56832
  Mark = 'Visual Studio'#8482
  Empty = ''
  Action = MainForm.actClose
  Visible = True
  Enabled = false
  Link = nil
  Anchors = [akLeft, akTop]
  NoStyle = []
  Numbers = [0, 3]
  DesignSize = (
    393
    326)
  Lines.Strings = (
    'one'
    'two' + ' halves'
    ( 1 ( ) ))
  Columns = <
    item
      Caption = 'Name'
      Width = 100
    end
    item [2]
      Width = 50
    end>
  Bands = <>
  Data = {
    0A0b0C
    ff00}
  object Panel1: TPanel [1]
    Left = 8
    inherited Inner: TLabel
    end
  end
  inline Frame1: TFrame1
  end
  object TTimer
  end
end
)";

Object expectedForm() {
  Object root;
  root.className = "TuForm";
  root.name = "MainForm";
  // Worked numbers: -$10 gives -16; $FFFFFFFF stays 4294967295, while $FFFFFFFFFFFFFFFF wraps to
  // -1 in 64 bits; 1.5E+002 gives 150.0. The suffixes s, c and d pick Single, Currency and Date.
  // #13#10 and #$41 are decimal and hex character codes, and '' doubles a quote.
  root.properties = {
      textProp("Left", Value::OfInteger(509)),
      textProp("Top", Value::OfInteger(-12)),
      textProp("Color", Value::OfInteger(0x00B99D7F)),
      textProp("BigHex", Value::OfInteger(0xFFFFFFFFLL)),
      textProp("NegativeHex", Value::OfInteger(-16)),
      textProp("AllBits", Value::OfInteger(-1)),
      textProp("Huge", Value::OfInteger(9223372036854775807LL)),
      textProp("Font.Name", Value::OfAnsi("Tahoma")),
      textProp("Ratio", Value::OfExtended(1.0)),
      textProp("Scaled", Value::OfExtended(150.0)),
      textProp("Tiny", Value::OfExtended(-2.5e-3)),
      textProp("Opacity", Value::OfSingle(0.75f)),
      textProp("Price", Value::OfCurrency(12345)),
      textProp("Stamp", Value::OfDate(45000.5)),
      textProp("Caption", Value::OfAnsi("It's\r\ntwo linesA")),
      textProp("Joined", Value::OfAnsi("first part, second part")),
      textProp("Chinese", Value::OfAnsi("\xBD\xDA\xC8\xD5")),
      textProp("Emoji", Value::OfWide(QStringLiteral("smile \U0001F600"))),
      textProp("Mark", Value::OfText(QStringLiteral("Visual Studio\u2122"))),
      textProp("Empty", Value::OfAnsi("")),
      textProp("Action", Value::OfIdent("MainForm.actClose")),
      textProp("Visible", Value::OfBoolean(true)),
      textProp("Enabled", Value::OfBoolean(false)),
      textProp("Link", Value::OfNil()),
      textProp("Anchors", Value::OfSet({"akLeft", "akTop"})),
      textProp("NoStyle", Value::OfSet({})),
      textProp("Numbers", Value::OfSet({"0", "3"})),
      textProp("DesignSize", Value::OfList({Value::OfInteger(393), Value::OfInteger(326)})),
      textProp("Lines.Strings",
               Value::OfList({Value::OfAnsi("one"), Value::OfAnsi("two halves"),
                              Value::OfList({Value::OfInteger(1), Value::OfList({})})})),
      textProp("Columns",
               Value::OfCollection({CollectionItem{std::nullopt,
                                                   {textProp("Caption", Value::OfAnsi("Name")),
                                                    textProp("Width", Value::OfInteger(100))}},
                                    CollectionItem{2, {textProp("Width", Value::OfInteger(50))}}})),
      textProp("Bands", Value::OfCollection({})),
      textProp("Data", Value::OfBinary(QByteArray("\x0A\x0B\x0C\xFF\x00", 5))),
  };
  // Children are stored by value, so the tree is built bottom up: inner is copied into panel
  // before panel is copied into root.
  Object inner;
  inner.className = "TLabel";
  inner.name = "Inner";
  inner.flags = Object::Inherited;
  Object panel;
  panel.className = "TPanel";
  panel.name = "Panel1";
  panel.flags = Object::ChildPos;
  panel.childPos = 1;
  panel.properties = {textProp("Left", Value::OfInteger(8))};
  panel.children = {inner};
  Object frame;
  frame.className = "TFrame1";
  frame.name = "Frame1";
  frame.flags = Object::Inline;
  // The timer gets no name and keeps its default flags, matching `object TTimer` written with no
  // colon.
  Object timer;
  timer.className = "TTimer";
  // The order must match the text, because equality compares children by position.
  root.children = {panel, frame, timer};
  return root;
}

} // namespace

TEST(FormTextCompiler, CompilesEverySyntaxIntoTheExpectedTree) {
  const Object compiled = CompileTextForm(QString::fromUtf8(kForm));
  const Object expected = expectedForm();
  // Checks the property count first, so the loop below cannot index past the end of compiled.
  ASSERT_EQ(compiled.properties.size(), expected.properties.size());
  // Compares property by property so a mismatch names the property involved. The final whole-tree
  // check then covers children and flags.
  for (size_t i = 0; i < expected.properties.size(); ++i)
    EXPECT_EQ(compiled.properties[i], expected.properties[i])
        << expected.properties[i].name.toStdString();
  EXPECT_EQ(compiled, expected);
}

TEST(FormTextCompiler, LineEndsAndByteOrderMarkDoNotMatter) {
  // Rebuilds the same form with CRLF and with CR-only line ends, plus a copy starting with U+FEFF.
  // All three must give the same tree as LF.
  const QString lf = QString::fromUtf8(kForm);
  QString crlf = lf;
  crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
  QString cr = lf;
  cr.replace(QLatin1String("\n"), QLatin1String("\r"));
  EXPECT_EQ(CompileTextForm(crlf), expectedForm());
  EXPECT_EQ(CompileTextForm(cr), expectedForm());
  EXPECT_EQ(CompileTextForm(QChar(0xFEFF) + lf), expectedForm());
}

TEST(FormTextCompiler, KeywordsAndLiteralsIgnoreCase) {
  // The collection is written on a single line, <ITEM END>, so item and end need no line break
  // between them.
  const Object tree = CompileTextForm("OBJECT F: TForm\n  A = TRUE\n  B = NIL\n  C = <ITEM END>\n  "
                                      "Inherited X: TPanel\n  END\nEnd");
  EXPECT_EQ(tree.find("A")->value, Value::OfBoolean(true));
  EXPECT_EQ(tree.find("B")->value.kind, ValueKind::Null);
  EXPECT_EQ(tree.find("C")->value.items.size(), 1u);
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].flags, Object::Inherited);
}

// Every value syntax in kForm must pass through WriteComponentStream and ReadComponentStream and
// come back equal.
TEST(FormTextCompiler, CompiledTreeSurvivesTheBinaryStream) {
  const Object tree = CompileTextForm(QString::fromUtf8(kForm));
  const ReadResult read = ReadComponentStream(WriteComponentStream(tree));
  ASSERT_FALSE(read.error) << read.error->toStdString();
  EXPECT_EQ(read.root, tree);
}

TEST(FormTextCompiler, MalformedTextNamesTheLine) {
  struct Case {
    QString text;
    int line;
    const char *message;
  };
  // 300 characters, beyond the 255-byte limit named in the two name-length messages.
  const QString longName(300, QLatin1Char('n'));
  QString tooDeep;
  for (int i = 0; i < 70; ++i)
    tooDeep += QStringLiteral("object P%1: TPanel\n").arg(i);
  const std::vector<Case> cases = {
      {"form F: TForm\nend", 1, "expected 'object', 'inherited' or 'inline', found 'form'"},
      {"object F: TForm\n  Left = \nend", 3, "expected a value, found 'end'"},
      {"object F: TForm\n  Caption = 'abc\nend", 2, "unterminated string"},
      {"object F: TForm\n  Left 10\nend", 2, "expected '=', found the number 10"},
      {"object F: TForm\n  Left = 1\n", 3,
       "expected a property, an object or 'end', found the end of the text"},
      {"object F: TForm\n  Data = {\n    ABC\n  }\nend", 2,
       "binary data has an odd number of hexadecimal digits"},
      {"object F: TForm\n  Data = {\n    0G\n  }\nend", 3,
       "unexpected character 'G' in binary data"},
      {"object F: TForm\n  Data = {\n    00\n", 2, "binary data without its closing '}'"},
      {"object F: TForm\n  object B: TButton\n  end\n  Left = 1\nend", 4,
       "property 'Left' comes after child objects"},
      {"object F: TForm\nend\nobject G: TForm\nend", 3,
       "unexpected 'object' after the end of the root object"},
      {"object F: TForm\n  Anchors = [akLeft, akTop\nend", 3, "expected ',' or ']', found 'end'"},
      {"object F: TForm\n  Anchors = [akLeft akTop]\nend", 2, "expected ',' or ']', found 'akTop'"},
      {"object F: TForm\n  Caption = 'a' +\n    5\nend", 3,
       "expected a string after '+', found the number 5"},
      {"object F: TForm\n  Big = 99999999999999999999\nend", 2,
       "number 99999999999999999999 is out of range"},
      {"object F: TForm\n  Width = 12abc\nend", 2, "malformed number '12a'"},
      {"object F: TForm\n  Caption = #1114112\nend", 2, "character code #1114112 is out of range"},
      {"object F: TForm\n  Caption = 'a'#\nend", 2, "expected a character code after '#'"},
      {"object F: TForm\n  Cols = <\n    x = 1\n  end>\nend", 3,
       "expected 'item' or '>', found 'x'"},
      {"object F: TForm\n  Cols = <\n    item\n      'x'\n    end>\nend", 4,
       "expected a property or 'end', found a string"},
      {"object F: TForm\n  Left = 1;\nend", 2, "unexpected character ';'"},
      {"object F: TForm\n  Lines = (\n    'a'\nend", 4, "expected a value, found 'end'"},
      {"object F: TForm\n  object B: TButton [x]\n  end\nend", 2,
       "expected an order index, found 'x'"},
      {"object F: TForm\n  object B: TButton [99999999999]\n  end\nend", 2,
       "order index 99999999999 is out of range"},
      {"object F: TForm\n  object B:\n  end\nend", 3, "expected a class name, found 'end'"},
      {"object F: TForm\n  " + longName + " = 1\nend", 2,
       "a property name is longer than 255 bytes"},
      {"object F: TForm\n  Cursor = " + longName + "\nend", 2,
       "an identifier is longer than 255 bytes"},
      {"object F: TForm\n  P = " + QString(70, '(') + "\nend", 2, "nesting deeper than 64 levels"},
      {tooDeep, 65, "nesting deeper than 64 levels"},
      {"", 1, "expected 'object', 'inherited' or 'inline', found the end of the text"},
      {"object F: TForm\n  Opacity = 1e39s\nend", 2, "single value 1e39s is out of range"},
      // Digits of other scripts are no digits here (they used to compile to empty data or 0).
      {"object F: TForm\n  Data = {\n    ٣٣\n  }\nend", 3,
       "unexpected character '٣' in binary data (numbers take the digits 0-9 only)"},
      {"object F: TForm\n  Left = ٣٣\nend", 2,
       "unexpected character '٣' (numbers take the digits 0-9 only)"},
      {"object F: TForm\n  Left = -１\nend", 2, "unexpected character '-'"},
      {"object F: TForm\n  Color = $٣٣\nend", 2, "malformed hexadecimal number"},
      {"object F: TForm\n  Color = $Ａ\nend", 2, "malformed hexadecimal number"},
      {"object F: TForm\n  Color = $1٣\nend", 2, "malformed number '$1٣'"},
      {"object F: TForm\n  Width = 1३\nend", 2, "malformed number '1३'"},
      {"object F: TForm\n  Ratio = 1.٣\nend", 2, "malformed number '1.'"},
      {"object F: TForm\n  Caption = #٣٣\nend", 2, "expected a character code after '#'"},
      {"object F: TForm\n  Caption = #$٣\nend", 2, "expected a character code after '#'"},
  };
  for (const Case &c : cases) {
    // Each case runs with LF and with CRLF, so line counting must agree for both line ends.
    for (const char *lineEnd : {"\n", "\r\n"}) {
      QString text = c.text;
      text.replace(QLatin1String("\n"), QLatin1String(lineEnd));
      SCOPED_TRACE(text.toStdString());
      // Only FormError is caught. Any other exception escapes and fails the test, as does
      // compiling without an exception, which is reported by ADD_FAILURE.
      try {
        CompileTextForm(text);
        ADD_FAILURE() << "compiled without an error";
      } catch (const FormError &error) {
        // The message must be exactly "line N: " followed by the case's text.
        EXPECT_EQ(std::string(error.what()), QStringLiteral("line %1: %2")
                                                 .arg(c.line)
                                                 .arg(QString::fromUtf8(c.message))
                                                 .toStdString());
      }
    }
  }
}

TEST(FormTextCompiler, ItemBudgetMatchesTheBinaryReader) {
  struct Shape {
    const char *what;
    QString open, unit, close; // the value holds 1 + repeats of `unit` items
  };
  const Shape shapes[] = {
      {"values in a list", "object F: TForm\n  P = (nil", " nil", ")\nend\n"},
      {"set elements", "object F: TForm\n  P = [a", ", a", "]\nend\n"},
  };
  // The root object, P and its value are three items besides the repeated ones.
  const std::int64_t repeatsAtBudget = kMaxFormItems - 3 - 1;
  // The total is 3 fixed items, plus the first value (nil or a) written in open, plus the repeats,
  // which equals kMaxFormItems. For a budget of 100 that means 96 repeats compile and 97 must
  // fail.
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.what);
    const Object atBudget =
        CompileTextForm(shape.open + shape.unit.repeated(repeatsAtBudget) + shape.close);
    // The binary reader must also accept the at-budget tree, so the compiler and the reader share
    // one limit.
    const ReadResult read = ReadComponentStream(WriteComponentStream(atBudget));
    EXPECT_FALSE(read.error) << read.error->toStdString();
    try {
      CompileTextForm(shape.open + shape.unit.repeated(repeatsAtBudget + 1) + shape.close);
      ADD_FAILURE() << "compiled beyond the budget";
    } catch (const FormError &error) {
      EXPECT_EQ(std::string(error.what()),
                QStringLiteral("line 2: the form has too many items: more than %1 objects, "
                               "properties and values")
                    .arg(kMaxFormItems)
                    .toStdString());
    }
  }
}

// Replaces every character of kForm in turn by each of nine syntax characters. Each mutation must
// either compile to a tree that round-trips through the binary stream, or throw a FormError whose
// message starts with "line ". Any other exception fails the test.
TEST(FormTextCompiler, MutatedTextEitherCompilesOrFailsWithALineNumber) {
  const QString form = QString::fromUtf8(kForm);
  for (qsizetype i = 0; i < form.size(); ++i) {
    for (const QChar replacement : QStringLiteral("'#${(<[\n=")) {
      QString mutated = form;
      mutated[i] = replacement;
      try {
        const Object tree = CompileTextForm(mutated);
        EXPECT_EQ(ReadComponentStream(WriteComponentStream(tree)).root, tree) << i;
      } catch (const FormError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QLatin1String("line ")))
            << error.what();
      }
    }
  }
}

TEST(FormTextCompiler, DecodesFilesAsUtf8OrAnsi) {
  const QString text = QStringLiteral("object F: TForm\n  Caption = '节日'\nend\n");
  // A UTF-8 byte order mark is dropped, and UTF-8 without it decodes the same way.
  EXPECT_EQ(DecodeTextForm("\xEF\xBB\xBF" + text.toUtf8()), text);
  EXPECT_EQ(DecodeTextForm(text.toUtf8()), text);
  // The ANSI-encoded bytes also decode back to the same text, so DecodeTextForm handles ANSI input
  // as well as UTF-8.
  EXPECT_EQ(DecodeTextForm(vexa::ToAnsi(text)), text);
  // After the ANSI round trip, the caption compiles to an Ansi value holding the encoded bytes,
  // not to a wide string.
  EXPECT_EQ(CompileTextForm(DecodeTextForm(vexa::ToAnsi(text))).find("Caption")->value,
            Value::OfAnsi("\xBD\xDA\xC8\xD5"));
}
