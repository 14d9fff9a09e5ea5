/*
 * Compiles the text form into an Object tree in one pass. The Lexer turns characters into tokens
 * that carry line numbers. The recursive-descent Parser keeps one token of lookahead in cur_ and
 * pulls the next one with advance(). Malformed input throws FormError through fail(), so no
 * partial tree comes back. While parsing, the Parser counts objects, properties, values, set
 * elements and collection items against kMaxFormItems, and checks the nesting of objects, lists
 * and collections against kMaxFormDepth. DecodeTextForm turns file bytes into the text that
 * CompileTextForm takes.
 */
#include "ui/forms/TextForm.h"

#include "common/Ansi.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace vexa::forms {

namespace {

// Limit on names, counted in UTF-8 bytes of the identifier's text by name().
constexpr int kMaxNameBytes = 255;

[[noreturn]] void fail(int line, const QString &message) {
  throw FormError(QStringLiteral("line %1: %2").arg(line).arg(message).toStdString());
}

// Which fields are filled depends on type: integer for Integer, number and suffix for Float, bytes
// for Binary.
struct Token {
  enum Type { End, Ident, Integer, Float, String, Binary, Symbol };
  Token(Type t = End, int l = 0, QString source = {}) : type(t), line(l), text(std::move(source)) {}
  Type type;
  int line;
  QString text; // source text; for strings the decoded characters
  std::int64_t integer = 0;
  double number = 0;
  QChar suffix; // of a float: s (Single), c (Currency), d (Date)
  QByteArray bytes;
};

QString describe(const Token &token) {
  switch (token.type) {
  case Token::End:
    return QStringLiteral("the end of the text");
  case Token::String:
    return QStringLiteral("a string");
  case Token::Binary:
    return QStringLiteral("binary data");
  case Token::Integer:
  case Token::Float:
    return QStringLiteral("the number %1").arg(token.text);
  case Token::Ident:
  case Token::Symbol:
    return QStringLiteral("'%1'").arg(token.text);
  }
  return {};
}

bool isIdentStart(QChar c) {
  return c.isLetter() || c == u'_';
}
bool isIdentPart(QChar c) {
  return c.isLetterOrNumber() || c == u'_';
}
// Numbers, character codes and binary data take ASCII digits only: QChar::isDigit also accepts
// other scripts' digits, which the conversions below would read as something else or drop.
bool isDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}
bool isHexDigit(QChar c) {
  return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A digit from another script arrives here, because isDigit rejects it and it is no letter; the
// hint then points at the 0-9 rule.
QString unexpected(QChar c, const char *where = "") {
  QString message = QStringLiteral("unexpected character '%1'%2").arg(c).arg(QLatin1String(where));
  if (c.isDigit())
    message += QStringLiteral(" (numbers take the digits 0-9 only)");
  return message;
}

class Lexer {
public:
  // s_ refers to the caller's string, which must outlive the lexer. A leading U+FEFF left in the
  // decoded text is skipped.
  explicit Lexer(const QString &text) : s_(text) {
    if (s_.startsWith(QChar(0xFEFF)))
      pos_ = 1;
  }

  Token next() {
    skipSpace();
    if (atEnd())
      return Token{Token::End, line_};
    const QChar c = cur();
    // A sign starts a number only when a digit or '$' follows, so a lone '+' stays the symbol that
    // joins strings.
    if (isDigit(c) || c == u'$' || ((c == u'-' || c == u'+') && (isDigit(at(1)) || at(1) == u'$')))
      return number();
    if (c == u'\'' || c == u'#')
      return string();
    if (c == u'{')
      return binary();
    if (isIdentStart(c))
      return identifier();
    if (QStringLiteral("=:[](),<>+").contains(c)) {
      ++pos_;
      return Token{Token::Symbol, line_, QString(c)};
    }
    // Characters outside every class above, such as ';' or a stray '.', end here.
    fail(line_, unexpected(c));
  }

private:
  const QString &s_;
  qsizetype pos_ = 0;
  int line_ = 1;

  bool atEnd() const { return pos_ >= s_.size(); }
  QChar cur() const { return at(0); }
  // Reading past the end yields a null QChar, which matches none of the tests, so lookahead needs
  // no separate bounds checks.
  QChar at(qsizetype ahead) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : QChar(); }
  bool atLineEnd() const { return cur() == u'\n' || cur() == u'\r'; }

  // One character; LF, CR LF and a lone CR each end a line.
  QChar get() {
    const QChar c = s_[pos_++];
    if (c == u'\n' || (c == u'\r' && cur() != u'\n'))
      ++line_;
    return c;
  }

  void skipSpace() {
    while (!atEnd() && cur().isSpace())
      get();
  }

  // Moves pos_ without line counting; every caller accepts only characters that are never line
  // breaks.
  QString takeWhile(bool (*accept)(QChar)) {
    const qsizetype start = pos_;
    while (!atEnd() && accept(cur()))
      ++pos_;
    return s_.mid(start, pos_ - start);
  }

  Token number() {
    Token token{Token::Integer, line_};
    const qsizetype start = pos_;
    const bool negative = cur() == u'-';
    if (cur() == u'-' || cur() == u'+')
      ++pos_;
    const bool hex = cur() == u'$';
    if (hex) {
      ++pos_;
      const QString digits = takeWhile(isHexDigit);
      if (digits.isEmpty() || digits.size() > 16)
        fail(line_, QStringLiteral("malformed hexadecimal number"));
      // Sixteen digits may set the sign bit: $FFFFFFFFFFFFFFFF is -1, as the designer reads it.
      const quint64 magnitude = digits.toULongLong(nullptr, 16);
      // The negation happens in unsigned arithmetic and is then cast: -$10 gives 0 - 16, which
      // wraps and casts back to -16.
      token.integer = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    } else {
      takeWhile(isDigit);
      // A dot counts only with a digit after it, so '1.' is left for the malformed check below.
      if (cur() == u'.' && isDigit(at(1))) {
        ++pos_;
        takeWhile(isDigit);
        token.type = Token::Float;
      }
      if ((cur() == u'e' || cur() == u'E') &&
          (isDigit(at(1)) || ((at(1) == u'+' || at(1) == u'-') && isDigit(at(2))))) {
        // Skips the 'e' and its sign or first digit, and the loop takes the remaining digits, so
        // '2E+3' becomes a Float.
        pos_ += 2;
        takeWhile(isDigit);
        token.type = Token::Float;
      }
      const QString digits = s_.mid(start, pos_ - start);
      bool ok = false;
      // toLongLong fails beyond 64 bits, which is reported as out of range. For an Integer, number
      // stays 0 and passes the finiteness test, which only catches floats such as 1e999.
      if (token.type == Token::Integer)
        token.integer = digits.toLongLong(&ok);
      else
        token.number = digits.toDouble(&ok);
      if (!ok || !std::isfinite(token.number))
        fail(line_, QStringLiteral("number %1 is out of range").arg(digits));
    }
    // A suffix is taken only when no identifier character or dot follows: '3d' is the Date 3.0 and
    // '1.5s' is a Single, while '3days' fails below. Hex numbers take no suffix, so $1Fs is
    // malformed.
    if (!hex && QStringLiteral("sScCdD").contains(cur()) && !isIdentPart(at(1)) && at(1) != u'.') {
      token.suffix = cur().toLower();
      if (token.type == Token::Integer)
        token.number = static_cast<double>(token.integer);
      token.type = Token::Float;
      ++pos_;
    }
    // A number glued to letters or a dot, like '12ab' or '1.', is an error rather than two tokens.
    if (isIdentPart(cur()) || cur() == u'.')
      fail(line_, QStringLiteral("malformed number '%1'").arg(s_.mid(start, pos_ - start + 1)));
    token.text = s_.mid(start, pos_ - start);
    return token;
  }

  // Quoted pieces and #nnn character codes, joined without spaces.
  Token string() {
    Token token{Token::String, line_};
    while (cur() == u'\'' || cur() == u'#') {
      if (get() == u'\'') {
        for (;;) {
          // A quoted piece cannot span lines; longer texts are joined with '+' in the parser.
          if (atEnd() || atLineEnd())
            fail(token.line, QStringLiteral("unterminated string"));
          const QChar c = get();
          if (c != u'\'') {
            token.text += c;
          } else if (cur() == u'\'') {
            token.text += c;
            ++pos_;
          } else {
            break;
          }
        }
      } else {
        token.text += characterCode();
      }
    }
    return token;
  }

  QString characterCode() {
    const bool hex = cur() == u'$';
    if (hex)
      ++pos_;
    const QString digits = hex ? takeWhile(isHexDigit) : takeWhile(isDigit);
    bool ok = false;
    // More than eight digits is reported as out of range without converting; no valid code needs
    // that many in either base.
    const uint code = digits.size() <= 8 ? digits.toUInt(&ok, hex ? 16 : 10) : 0;
    // This check comes before the range check, so a bare '#' gets this message and not an
    // out-of-range one.
    if (digits.isEmpty())
      fail(line_, QStringLiteral("expected a character code after '#'"));
    if (!ok || code > 0x10FFFF)
      fail(line_, QStringLiteral("character code #%1 is out of range").arg(digits));
    // Surrogate halves stay single units, so that #55357#56832 pairs up into one character.
    if (code <= 0xFFFF)
      return QString(QChar(static_cast<char16_t>(code)));
    // Codes above U+FFFF become a surrogate pair in the QString.
    const char32_t ucs4 = code;
    return QString::fromUcs4(&ucs4, 1);
  }

  // { hex digits }, possibly spread over several lines.
  Token binary() {
    Token token{Token::Binary, line_};
    get();
    QByteArray digits;
    for (;;) {
      if (atEnd())
        fail(token.line, QStringLiteral("binary data without its closing '}'"));
      const QChar c = get();
      if (c == u'}')
        break;
      if (c.isSpace())
        continue;
      if (!isHexDigit(c))
        fail(line_, unexpected(c, " in binary data"));
      digits.append(c.toLatin1());
    }
    // {0A FF 1} has five digits and fails; {0AFF10} gives three bytes.
    if (digits.size() % 2 != 0)
      fail(token.line, QStringLiteral("binary data has an odd number of hexadecimal digits"));
    token.bytes = QByteArray::fromHex(digits);
    return token;
  }

  // Letters, digits and underscores; dots join parts (Font.Name, MainForm.SynEdit1).
  Token identifier() {
    Token token{Token::Ident, line_};
    const qsizetype start = pos_;
    for (;;) {
      takeWhile(isIdentPart);
      // A dot joins only when an identifier start follows. 'A.B' is one token, while in 'A.1' the
      // '.' is left over and fails as unexpected.
      if (cur() != u'.' || !isIdentStart(at(1)))
        break;
      ++pos_;
    }
    token.text = s_.mid(start, pos_ - start);
    return token;
  }
};

class Parser {
public:
  // Primes cur_. Every parse method expects cur_ to be its first token and leaves it on the token
  // after what it consumed.
  explicit Parser(const QString &text) : lexer_(text) { advance(); }

  Object compile() {
    Object root = object(1);
    if (cur_.type != Token::End)
      fail(cur_.line,
           QStringLiteral("unexpected %1 after the end of the root object").arg(describe(cur_)));
    return root;
  }

private:
  Lexer lexer_;
  Token cur_;
  std::int64_t items_ = 0;

  void advance() { cur_ = lexer_.next(); }

  // Keywords match case-insensitively, so OBJECT and object are the same.
  bool isWord(const char *word) const {
    return cur_.type == Token::Ident &&
           cur_.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
  }
  bool isSymbol(char symbol) const {
    return cur_.type == Token::Symbol && cur_.text == QLatin1Char(symbol);
  }
  bool atObject() const { return isWord("object") || isWord("inherited") || isWord("inline"); }

  [[noreturn]] void expected(const QString &what) const {
    fail(cur_.line, QStringLiteral("expected %1, found %2").arg(what, describe(cur_)));
  }

  void skipSymbol(char symbol) {
    if (!isSymbol(symbol))
      expected(QStringLiteral("'%1'").arg(QLatin1Char(symbol)));
    advance();
  }

  // These words cannot be names or identifier values. 'item' is not reserved; it is recognised
  // only inside a collection.
  bool atReservedWord() const { return isWord("end") || atObject(); }

  QString name(const QString &what) {
    if (cur_.type != Token::Ident || atReservedWord())
      expected(what);
    // Counts UTF-8 bytes, so a name of 128 two-byte letters (256 bytes) fails even though it is
    // only 128 characters long.
    if (cur_.text.toUtf8().size() > kMaxNameBytes)
      fail(cur_.line, QStringLiteral("%1 is longer than %2 bytes").arg(what).arg(kMaxNameBytes));
    QString text = cur_.text;
    advance();
    return text;
  }

  void checkDepth(int depth) const {
    if (depth > kMaxFormDepth)
      fail(cur_.line, QStringLiteral("nesting deeper than %1 levels").arg(kMaxFormDepth));
  }

  // Counted as the binary reader counts, so that whatever compiles also reads back.
  void countItem() {
    // items_ spans the whole compile, so the limit applies to the form as a whole, not to each
    // object.
    if (++items_ > kMaxFormItems)
      fail(cur_.line, QStringLiteral("the form has too many items: more than %1 objects, "
                                     "properties and values")
                          .arg(kMaxFormItems));
  }

  // [n] after a class name or after `item`.
  std::int64_t orderIndex() {
    skipSymbol('[');
    if (cur_.type != Token::Integer)
      expected(QStringLiteral("an order index"));
    const std::int64_t index = cur_.integer;
    // Must fit a signed 32-bit integer; a Float such as [1.0] is already rejected above.
    if (index < std::numeric_limits<qint32>::min() || index > std::numeric_limits<qint32>::max())
      fail(cur_.line, QStringLiteral("order index %1 is out of range").arg(cur_.text));
    advance();
    skipSymbol(']');
    return index;
  }

  Object object(int depth) {
    checkDepth(depth);
    countItem();
    Object result;
    if (isWord("inherited"))
      result.flags = Object::Inherited;
    else if (isWord("inline"))
      result.flags = Object::Inline;
    else if (!isWord("object"))
      expected(QStringLiteral("'object', 'inherited' or 'inline'"));
    advance();
    const QString first = name(QStringLiteral("an object name or class name"));
    // With a colon, the first name is the object's name. Without one, it is the class name and
    // name stays empty, as in 'object TForm1 … end'.
    if (isSymbol(':')) {
      advance();
      result.name = first;
      result.className = name(QStringLiteral("a class name"));
    } else {
      result.className = first;
    }
    if (isSymbol('[')) {
      result.childPos = orderIndex();
      result.flags |= Object::ChildPos;
    }
    // Running out of text inside an object fails in the else branch, since End is not an
    // identifier.
    while (!isWord("end")) {
      if (atObject()) {
        result.children.push_back(object(depth + 1));
      } else if (cur_.type == Token::Ident) {
        if (!result.children.empty())
          fail(cur_.line, QStringLiteral("property '%1' comes after child objects").arg(cur_.text));
        result.properties.push_back(property(depth));
      } else {
        expected(QStringLiteral("a property, an object or 'end'"));
      }
    }
    advance();
    return result;
  }

  Property property(int depth) {
    // depth passes through unchanged: a property adds no nesting, only lists and collections
    // inside its value do.
    countItem();
    Property result;
    result.name = name(QStringLiteral("a property name")).toUtf8();
    skipSymbol('=');
    result.value = value(depth);
    return result;
  }

  Value value(int depth) {
    // Each value counts once, so a list of n scalars adds n + 1 items.
    countItem();
    switch (cur_.type) {
    case Token::Integer: {
      Value v = Value::OfInteger(cur_.integer);
      advance();
      return v;
    }
    case Token::Float:
      return number();
    case Token::String:
      return joinedString();
    case Token::Binary: {
      Value v = Value::OfBinary(cur_.bytes);
      advance();
      return v;
    }
    case Token::Ident:
      return identifier();
    case Token::Symbol:
      if (isSymbol('['))
        return set();
      if (isSymbol('('))
        return list(depth + 1);
      if (isSymbol('<'))
        return collection(depth + 1);
      break;
    case Token::End:
      break;
    }
    expected(QStringLiteral("a value"));
  }

  Value number() {
    const Token token = cur_;
    advance();
    switch (token.suffix.unicode()) {
    case u's':
      // No NaN reaches here, since the lexer rejects non-finite numbers; only magnitude is
      // checked.
      if (std::fabs(token.number) > std::numeric_limits<float>::max())
        fail(token.line, QStringLiteral("single value %1 is out of range").arg(token.text));
      return Value::OfSingle(static_cast<float>(token.number));
    case u'c':
      if (std::fabs(token.number) >= 9.2e18)
        fail(token.line, QStringLiteral("currency value %1 is out of range").arg(token.text));
      // Below 9.2e18 the rounding stays within the 64-bit range; 15000c gives raw 15000, an amount
      // of 1.5.
      return Value::OfCurrency(std::llround(token.number));
    case u'd':
      return Value::OfDate(token.number);
    default:
      return Value::OfExtended(token.number);
    }
  }

  // 'a' #13 'b' + 'c' ... : pieces joined with '+' across lines make one text.
  Value joinedString() {
    QString text = cur_.text;
    advance();
    // All pieces are joined before OfText chooses between String and WideString, so the choice
    // covers the whole text.
    while (isSymbol('+')) {
      advance();
      if (cur_.type != Token::String)
        expected(QStringLiteral("a string after '+'"));
      text += cur_.text;
      advance();
    }
    return Value::OfText(text);
  }

  Value identifier() {
    // true, false and nil match in any case; any other word, such as Null, becomes an Ident.
    if (isWord("true") || isWord("false")) {
      const bool b = isWord("true");
      advance();
      return Value::OfBoolean(b);
    }
    if (isWord("nil")) {
      advance();
      return Value::OfNil();
    }
    if (atReservedWord())
      expected(QStringLiteral("a value"));
    return Value::OfIdent(name(QStringLiteral("an identifier")));
  }

  Value set() {
    skipSymbol('[');
    Value result = Value::OfSet({});
    if (isSymbol(']')) {
      advance();
      return result;
    }
    for (;;) {
      countItem();
      // Integer elements keep their source text, so [$0F, 1] stores "$0F" and "1".
      if (cur_.type == Token::Integer)
        result.set.append(cur_.text), advance();
      else
        result.set.append(name(QStringLiteral("a set element")));
      if (isSymbol(']'))
        break;
      if (!isSymbol(','))
        expected(QStringLiteral("',' or ']'"));
      advance();
    }
    advance();
    return result;
  }

  Value list(int depth) {
    checkDepth(depth);
    skipSymbol('(');
    Value result = Value::OfList({});
    // Elements follow each other with no separator; reaching the end of the text fails inside
    // value().
    while (!isSymbol(')'))
      result.list.push_back(value(depth));
    advance();
    return result;
  }

  Value collection(int depth) {
    checkDepth(depth);
    skipSymbol('<');
    Value result = Value::OfCollection({});
    while (!isSymbol('>')) {
      if (!isWord("item"))
        expected(QStringLiteral("'item' or '>'"));
      advance();
      // Each item counts once, on top of its properties and their values.
      countItem();
      CollectionItem item;
      if (isSymbol('['))
        item.index = orderIndex();
      while (!isWord("end")) {
        if (cur_.type != Token::Ident)
          expected(QStringLiteral("a property or 'end'"));
        // An 'object' keyword inside an item fails in name() as a reserved word.
        item.properties.push_back(property(depth));
      }
      advance();
      result.items.push_back(std::move(item));
    }
    advance();
    return result;
  }
};

} // namespace

Object CompileTextForm(const QString &text) {
  return Parser(text).compile();
}

QString DecodeTextForm(const QByteArray &fileBytes) {
  QByteArray bytes = fileBytes;
  if (bytes.startsWith("\xEF\xBB\xBF"))
    bytes.remove(0, 3);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  // Any invalid sequence sets hasError, and then the whole file is read through the ANSI code
  // page; the two encodings are never mixed.
  if (!utf8.hasError())
    return text;
  return FromAnsi(bytes);
}

} // namespace vexa::forms
