/*
 * Reads and writes the binary component stream that starts with "TPF0", either bare or behind a
 * 16-bit resource header, to and from the Object tree. locateStream finds the stream's byte span.
 * StreamReader walks it recursively from the root object through properties, values and children.
 * It throws ReadFailure on truncated or corrupt input, and ReadComponentStream turns that into
 * ReadResult::error while keeping the partial tree. StreamWriter mirrors the reader step by step:
 * it counts items at the same points, checks depth at the same levels, and throws FormError for
 * trees the reader would not return unchanged. Both share the limits kMaxFormItems and
 * kMaxFormDepth.
 */
#include "ui/forms/ComponentStream.h"

#include "common/Ansi.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace vexa::forms {

namespace {

const QByteArray kSignature = QByteArrayLiteral("TPF0");

// Type tags written before every value. vaNull (0) doubles as the end marker of property, child,
// list and collection lists.
enum ValueType : quint8 {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// A first byte whose high nibble is F marks an object's filer-flags prefix; the low nibble carries
// the flags.
constexpr quint8 kPrefixMarker = 0xF0;

// Where the "TPF0" stream lies inside the given bytes.
struct StreamSpan {
  qsizetype begin = 0;
  qsizetype end = 0;
};

// A 16-bit resource entry: type (0xFF + ordinal), name (0xFF + ordinal or a zero-terminated
// string), u16 memory flags, u32 data size, then the data.
std::optional<StreamSpan> locateStream(const QByteArray &bytes) {
  // A bare stream spans the whole input.
  if (bytes.startsWith(kSignature))
    return StreamSpan{0, bytes.size()};
  const auto at = [&](qsizetype i) { return static_cast<quint8>(bytes[i]); };
  if (bytes.size() < 3 || at(0) != 0xFF)
    return std::nullopt;
  // Skips the 0xFF and the two-byte type ordinal.
  qsizetype pos = 3;
  if (pos < bytes.size() && at(pos) == 0xFF) {
    pos += 3;
  } else {
    // Named entry, for example "ABC\0" at bytes 3..6: pos becomes 7, the memory flags sit at 7..8,
    // the size at 9..12, and the stream must begin at 13.
    const qsizetype zero = bytes.indexOf('\0', pos);
    if (zero < 0)
      return std::nullopt;
    pos = zero + 1;
  }
  if (pos + 6 > bytes.size())
    return std::nullopt;
  // The size follows the two flag bytes. The span is later clamped to the bytes actually present,
  // so an overstated size cannot reach past the input.
  const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 2);
  pos += 6;
  if (bytes.mid(pos, kSignature.size()) != kSignature)
    return std::nullopt;
  const qsizetype available = bytes.size() - pos;
  return StreamSpan{pos, pos + std::min<qsizetype>(available, size)};
}

// Names, identifiers and set elements are short strings: UTF-8 as current designers write
// them, with the ANSI code page as the fallback for older streams. A leading U+FEFF is part of
// the name, not a byte order mark.
QString decodeName(const QByteArray &raw) {
  // Stateless decodes each name on its own. ConvertInitialBom keeps a leading U+FEFF as a
  // character instead of dropping it. Bytes that are not valid UTF-8 set hasError and go to the
  // ANSI fallback.
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8(raw);
  if (!utf8.hasError())
    return text;
  return FromAnsi(raw);
}

// Decodes the 80-bit extended format: a 64-bit mantissa with an explicit integer bit, then a sign
// bit and a 15-bit exponent biased by 16383. The value is mantissa * 2^(exponent - 16383 - 63);
// for example, mantissa 2^63 with exponent 0x3FFF gives 1.0.
double extendedToDouble(const char *p) {
  const quint64 mantissa = qFromLittleEndian<quint64>(p);
  const quint16 signExponent = qFromLittleEndian<quint16>(p + 8);
  const bool negative = signExponent & 0x8000;
  const int exponent = signExponent & 0x7FFF;
  double magnitude;
  // An all-ones exponent means infinity when the mantissa below the integer bit is zero, and NaN
  // otherwise.
  if (exponent == 0x7FFF)
    magnitude = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
  else if (exponent == 0 && mantissa == 0)
    magnitude = 0.0;
  else
    magnitude =
        std::ldexp(static_cast<double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  return negative ? -magnitude : magnitude;
}

QByteArray doubleToExtended(double d) {
  quint64 mantissa = 0;
  quint16 signExponent = std::signbit(d) ? 0x8000 : 0;
  if (std::isnan(d)) {
    signExponent |= 0x7FFF;
    mantissa = 0xC000000000000000ULL;
  } else if (std::isinf(d)) {
    signExponent |= 0x7FFF;
    mantissa = 0x8000000000000000ULL;
  } else if (d != 0.0) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(d), &exponent); // in [0.5, 1)
    // The fraction in [0.5, 1) times 2^64 lies in [2^63, 2^64), which puts the integer bit at bit
    // 63; the exponent is reduced by one to match. For 1.0: fraction 0.5 and exponent 1 give
    // mantissa 0x8000000000000000 and exponent 0x3FFF.
    mantissa = static_cast<quint64>(std::ldexp(fraction, 64));
    signExponent |= static_cast<quint16>(exponent - 1 + 16383);
  }
  QByteArray out(10, '\0');
  qToLittleEndian(mantissa, out.data());
  qToLittleEndian(signExponent, out.data() + 8);
  return out;
}

// Narrowing that saturates to infinity instead of leaving an out-of-range conversion undefined.
float toSingle(double d) {
  // Infinities and NaN are not finite and pass through the cast unchanged.
  if (std::fabs(d) > std::numeric_limits<float>::max() && std::isfinite(d))
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

template <typename T> T fromBits(const char *p) {
  using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
  const Bits bits = qFromLittleEndian<Bits>(p);
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct ReadFailure {
  QString message;
};

class StreamReader {
public:
  StreamReader(const QByteArray &bytes, StreamSpan span)
      : data_(bytes.constData()), pos_(span.begin), end_(span.end) {}

  void readRoot(Object &root) {
    // The signature was already found by locateStream; this only moves past it.
    take(kSignature.size(), "the signature");
    Object header = readObjectHeader();
    // The root is filled before its body is read, so if the body throws, the root still has the
    // class and name that were read.
    root = std::move(header);
    readObjectBody(root, 1);
  }

private:
  const char *data_;
  qsizetype pos_;
  qsizetype end_;
  std::int64_t items_ = 0;

  // Every failure throws ReadFailure with the byte offset and stops the whole read; nothing is
  // resumed.
  [[noreturn]] void truncated(qsizetype at, const QString &what) const {
    throw ReadFailure{QStringLiteral("truncated component stream at byte %1: %2 runs past the end "
                                     "of the data")
                          .arg(at)
                          .arg(what)};
  }

  [[noreturn]] static void corrupt(qsizetype at, const QString &what) {
    throw ReadFailure{QStringLiteral("corrupt component stream at byte %1: %2").arg(at).arg(what)};
  }

  qsizetype remaining() const { return end_ - pos_; }

  const char *take(qint64 count, const char *what) {
    // Compares against the bytes left before any pointer moves, so no read goes past end_.
    if (count > remaining())
      truncated(pos_, QStringLiteral("%1 (%2 bytes)").arg(QLatin1String(what)).arg(count));
    const char *p = data_ + pos_;
    pos_ += count;
    return p;
  }

  quint8 byte(const char *what) { return static_cast<quint8>(*take(1, what)); }

  quint8 peek(const char *what) const {
    if (remaining() < 1)
      truncated(pos_, QString::fromLatin1(what));
    return static_cast<quint8>(data_[pos_]);
  }

  template <typename T> T little(const char *what) {
    return qFromLittleEndian<T>(take(sizeof(T), what));
  }

  QByteArray shortString(const char *what) {
    const qsizetype at = pos_;
    const quint8 length = byte(what);
    // The length byte is read first, so the offset in the message is that of the length byte.
    if (length > remaining())
      truncated(at, QStringLiteral("%1 of %2 bytes").arg(QLatin1String(what)).arg(length));
    return QByteArray(take(length, what), length);
  }

  // A u32 count of units; checked against the remaining input before anything is allocated.
  QByteArray counted(qint64 unitSize, const char *what) {
    const qsizetype at = pos_;
    const qint64 count = little<quint32>(what);
    // A u32 count times a unit size of at most 2 fits in 64 bits, so the product cannot wrap
    // before it is compared.
    if (count * unitSize > remaining())
      truncated(at,
                QStringLiteral("%1 of %2 bytes").arg(QLatin1String(what)).arg(count * unitSize));
    return QByteArray(take(count * unitSize, what), count * unitSize);
  }

  void checkDepth(int depth) const {
    if (depth > kMaxFormDepth)
      corrupt(pos_, QStringLiteral("nesting deeper than %1 levels").arg(kMaxFormDepth));
  }

  // Counts one more object, property, collection item, value or set element before it is read.
  void countItem() {
    if (++items_ > kMaxFormItems)
      throw ReadFailure{QStringLiteral("component stream has too many items at byte %1: more "
                                       "than %2 objects, properties and values")
                            .arg(pos_)
                            .arg(kMaxFormItems)};
  }

  Object readObjectHeader() {
    countItem();
    Object object;
    // The flags prefix is optional: a class name's length byte below 0xF0 starts the header
    // directly.
    if ((peek("an object") & 0xF0) == kPrefixMarker) {
      object.flags = byte("the filer flags") & 0x0F;
      if (object.flags & Object::ChildPos)
        object.childPos = readSmallInteger("the child position");
    }
    object.className = decodeName(shortString("a class name"));
    object.name = decodeName(shortString("an object name"));
    return object;
  }

  void readObjectBody(Object &object, int depth) {
    checkDepth(depth);
    readProperties(object.properties, depth);
    // Each child is appended as soon as its header is read and is then filled in place, so a
    // failure deeper down leaves the partial child in the tree.
    while (peek("the child list") != vaNull) {
      object.children.push_back(readObjectHeader());
      readObjectBody(object.children.back(), depth + 1);
    }
    // Moves past the vaNull end marker that peek has already shown to be there.
    ++pos_;
  }

  void readProperties(std::vector<Property> &properties, int depth) {
    while (peek("the property list") != vaNull) {
      countItem();
      Property property;
      property.name = shortString("a property name");
      // A property is appended only after its value has been read whole.
      property.value = readValue(depth);
      properties.push_back(std::move(property));
    }
    ++pos_;
  }

  std::int64_t readSmallInteger(const char *what) {
    const qsizetype at = pos_;
    switch (byte(what)) {
    case vaInt8:
      return static_cast<qint8>(byte(what));
    case vaInt16:
      return little<qint16>(what);
    case vaInt32:
      return little<qint32>(what);
    // corrupt never returns, so there is no value to return on this path.
    default:
      corrupt(at,
              QStringLiteral("%1 is not an 8-, 16- or 32-bit integer").arg(QLatin1String(what)));
    }
  }

  Value readValue(int depth) {
    countItem();
    const qsizetype at = pos_;
    const quint8 type = byte("a value");
    switch (type) {
    case vaList:
      // Lists and collections raise the depth; the other values stay at the depth of their object.
      return readList(depth + 1);
    case vaInt8:
      return Value::OfInteger(static_cast<qint8>(byte("an 8-bit integer")));
    case vaInt16:
      return Value::OfInteger(little<qint16>("a 16-bit integer"));
    case vaInt32:
      return Value::OfInteger(little<qint32>("a 32-bit integer"));
    case vaInt64:
      return Value::OfInteger(little<qint64>("a 64-bit integer"));
    case vaExtended:
      return Value::OfExtended(extendedToDouble(take(10, "an extended float")));
    case vaSingle:
      return Value::OfSingle(fromBits<float>(take(4, "a single float")));
    case vaDouble:
      return Value::OfDouble(fromBits<double>(take(8, "a double float")));
    case vaDate:
      return Value::OfDate(fromBits<double>(take(8, "a date")));
    case vaCurrency:
      return Value::OfCurrency(little<qint64>("a currency value"));
    case vaString:
      return Value::OfAnsi(shortString("a string"));
    case vaLString:
      return Value::OfAnsi(counted(1, "a long string"));
    case vaWString: {
      const QByteArray units = counted(2, "a wide string");
      // The count is in UTF-16 units, two bytes each, and each unit is copied as it is, with no
      // check for pairing.
      QString text(units.size() / 2, Qt::Uninitialized);
      for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(units.constData() + 2 * i));
      return Value::OfWide(text);
    }
    case vaUTF8String:
      return Value::OfWide(QString::fromUtf8(counted(1, "a UTF-8 string")));
    case vaIdent:
      return Value::OfIdent(decodeName(shortString("an identifier")));
    case vaFalse:
      return Value::OfBoolean(false);
    case vaTrue:
      return Value::OfBoolean(true);
    case vaNil:
      return Value::OfNil();
    case vaBinary:
      return Value::OfBinary(counted(1, "binary data"));
    case vaSet:
      return readSet();
    case vaCollection:
      return readCollection(depth + 1);
    case vaNull:
      corrupt(at, QStringLiteral("an end-of-list marker where a value belongs"));
    default:
      corrupt(at, QStringLiteral("unknown value type 0x%1").arg(type, 2, 16, QLatin1Char('0')));
    }
  }

  Value readList(int depth) {
    checkDepth(depth);
    Value list = Value::OfList({});
    while (peek("a list") != vaNull)
      list.list.push_back(readValue(depth));
    ++pos_;
    return list;
  }

  Value readSet() {
    Value set = Value::OfSet({});
    // A set ends at a zero length byte, so an empty element would read as the end of the set.
    while (peek("a set") != 0) {
      countItem();
      set.set.append(decodeName(shortString("a set")));
    }
    ++pos_;
    return set;
  }

  Value readCollection(int depth) {
    checkDepth(depth);
    Value collection = Value::OfCollection({});
    while (peek("a collection") != vaNull) {
      countItem();
      CollectionItem item;
      const quint8 next = peek("a collection item");
      // A collection item may start with an 8-, 16- or 32-bit index before its list marker.
      if (next == vaInt8 || next == vaInt16 || next == vaInt32)
        item.index = readSmallInteger("a collection item index");
      const qsizetype at = pos_;
      if (byte("a collection item") != vaList)
        corrupt(at, QStringLiteral("a collection item does not start with a list marker"));
      readProperties(item.properties, depth);
      collection.items.push_back(std::move(item));
    }
    ++pos_;
    return collection;
  }
};

// ---------------------------------------------------------------------------------------------
// Writer

// Writes only what the reader above reads back as the same tree: it refuses values the format
// cannot carry exactly and keeps to the reader's item budget and nesting limit.
class StreamWriter {
public:
  QByteArray write(const Object &root) {
    // The writer starts at depth 1, as readRoot does.
    out_ = kSignature;
    object(root, 1);
    return out_;
  }

private:
  QByteArray out_;
  std::int64_t items_ = 0;

  [[noreturn]] static void refuse(const QString &message) {
    throw FormError(message.toStdString());
  }

  void byte(quint8 b) { out_.append(static_cast<char>(b)); }

  template <typename T> void little(T value) {
    char buffer[sizeof(T)];
    qToLittleEndian(value, buffer);
    out_.append(buffer, sizeof buffer);
  }

  // Counted exactly where the reader counts.
  void countItem() {
    if (++items_ > kMaxFormItems)
      refuse(QStringLiteral("the form has too many items: more than %1 objects, properties and "
                            "values")
                 .arg(kMaxFormItems));
  }

  static void checkDepth(int depth) {
    if (depth > kMaxFormDepth)
      refuse(QStringLiteral("nesting deeper than %1 levels").arg(kMaxFormDepth));
  }

  void shortString(const QByteArray &raw, const char *what) {
    // The length goes in one byte, so 255 is the limit; the message quotes at most the first 40
    // bytes.
    if (raw.size() > 255)
      refuse(QStringLiteral("%1 \"%2\" is longer than 255 bytes")
                 .arg(QLatin1String(what), QString::fromUtf8(raw.left(40))));
    byte(static_cast<quint8>(raw.size()));
    out_.append(raw);
  }

  // Names travel as UTF-8, which has no form for a lone surrogate. A name read from an older
  // stream in the ANSI code page may be too long for a short string in UTF-8: it is written
  // back in the code page when that reads back as the same name.
  static QByteArray nameBytes(const QString &name, const char *what) {
    if (!name.isValidUtf16())
      refuse(QStringLiteral("%1 \"%2\" holds a lone surrogate").arg(QLatin1String(what), name));
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= 255)
      return utf8;
    const QByteArray ansi = ToAnsi(name);
    // decodeName tries UTF-8 first, so code-page bytes that also happen to be valid UTF-8 would
    // read back as different text; they are used only when they decode to the same name.
    return ansi.size() <= 255 && decodeName(ansi) == name ? ansi : utf8;
  }

  void name(const QString &text, const char *what) { shortString(nameBytes(text, what), what); }

  void nonEmptyShortString(const QByteArray &raw, const char *what) {
    // An empty name's zero length byte equals vaNull and would read as the end of the list.
    if (raw.isEmpty())
      refuse(QStringLiteral("empty %1").arg(QLatin1String(what)));
    shortString(raw, what);
  }

  void nonEmptyName(const QString &text, const char *what) {
    nonEmptyShortString(nameBytes(text, what), what);
  }

  void counted(const QByteArray &data, qint64 units) {
    // The count is a u32 on the wire; this keeps it within the signed 32-bit range.
    if (units > std::numeric_limits<qint32>::max())
      refuse(QStringLiteral("a value is too large for a component stream"));
    little<quint32>(static_cast<quint32>(units));
    out_.append(data);
  }

  void integer(std::int64_t i) {
    // The smallest width that holds the value is used: 100 gives vaInt8, while 200 lies outside
    // -128..127 and gives vaInt16.
    if (i >= std::numeric_limits<qint8>::min() && i <= std::numeric_limits<qint8>::max()) {
      byte(vaInt8);
      little<qint8>(static_cast<qint8>(i));
    } else if (i >= std::numeric_limits<qint16>::min() && i <= std::numeric_limits<qint16>::max()) {
      byte(vaInt16);
      little<qint16>(static_cast<qint16>(i));
    } else if (i >= std::numeric_limits<qint32>::min() && i <= std::numeric_limits<qint32>::max()) {
      byte(vaInt32);
      little<qint32>(static_cast<qint32>(i));
    } else {
      byte(vaInt64);
      little<qint64>(i);
    }
  }

  void smallInteger(std::int64_t i, const char *what) {
    // The reader takes child positions and item indexes only as 8-, 16- or 32-bit integers, so a
    // value outside 32 bits would come back as vaInt64 and fail to read.
    if (i < std::numeric_limits<qint32>::min() || i > std::numeric_limits<qint32>::max())
      refuse(QStringLiteral("%1 %2 does not fit in 32 bits").arg(QLatin1String(what)).arg(i));
    integer(i);
  }

  template <typename T> void floatBits(T value) {
    using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    little<Bits>(bits);
  }

  void single(double d) {
    const float f = toSingle(d);
    // A Single must survive the round trip through float: 0.5 is written, while 0.1 and 1e40 are
    // refused. NaN never compares equal to itself, so it is let through.
    if (!std::isnan(d) && static_cast<double>(f) != d)
      refuse(QStringLiteral("single value %1 has no exact 32-bit form").arg(d, 0, 'g', 17));
    byte(vaSingle);
    floatBits(f);
  }

  void wideString(const QString &text) {
    byte(vaWString);
    QByteArray units(text.size() * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
      qToLittleEndian<quint16>(text[i].unicode(), units.data() + 2 * i);
    // The count is the number of UTF-16 units; the reader multiplies it by two.
    counted(units, text.size());
  }

  // The reader decodes a String's text from its bytes, so the two must agree.
  void ansiString(const Value &v) {
    // The reader rebuilds the text from the bytes with the ANSI decoding, so a text that disagrees
    // with its bytes would come back different.
    if (FromAnsi(v.bytes) != v.text)
      refuse(QStringLiteral("string \"%1\" does not match its ANSI bytes").arg(v.text.left(40)));
    if (v.bytes.size() <= 255) {
      byte(vaString);
      shortString(v.bytes, "string");
    } else {
      byte(vaLString);
      counted(v.bytes, v.bytes.size());
    }
  }

  void value(const Value &v, int depth) {
    countItem();
    switch (v.kind) {
    case ValueKind::Null:
      return byte(vaNil);
    case ValueKind::Boolean:
      return byte(v.boolean ? vaTrue : vaFalse);
    case ValueKind::Integer:
      return integer(v.integer);
    case ValueKind::Extended:
      byte(vaExtended);
      out_.append(doubleToExtended(v.number));
      return;
    case ValueKind::Single:
      return single(v.number);
    case ValueKind::Double:
      byte(vaDouble);
      return floatBits(v.number);
    case ValueKind::Currency:
      byte(vaCurrency);
      return little<qint64>(v.integer);
    case ValueKind::Date:
      byte(vaDate);
      return floatBits(v.number);
    case ValueKind::String:
      return ansiString(v);
    case ValueKind::WideString:
      return wideString(v.text);
    case ValueKind::Ident:
      byte(vaIdent);
      return nonEmptyName(v.text, "identifier");
    case ValueKind::Set:
      byte(vaSet);
      for (const QString &element : v.set) {
        // Each element counts as one item, as in readSet, and must be non-empty because a zero
        // length byte ends the set.
        countItem();
        nonEmptyName(element, "set element");
      }
      return byte(0);
    case ValueKind::List:
      // Checked here because this is where the reader's readList checks depth + 1.
      checkDepth(depth + 1);
      byte(vaList);
      for (const Value &element : v.list)
        value(element, depth + 1);
      return byte(vaNull);
    case ValueKind::Binary:
      byte(vaBinary);
      return counted(v.bytes, v.bytes.size());
    case ValueKind::Collection:
      return collection(v.items, depth + 1);
    }
  }

  void collection(const std::vector<CollectionItem> &items, int depth) {
    checkDepth(depth);
    byte(vaCollection);
    for (const CollectionItem &item : items) {
      countItem();
      // The reader recognises an index only by its integer type tag, which smallInteger ensures is
      // one of the three it accepts.
      if (item.index)
        smallInteger(*item.index, "collection item index");
      byte(vaList);
      properties(item.properties, depth);
    }
    byte(vaNull);
  }

  void properties(const std::vector<Property> &list, int depth) {
    for (const Property &p : list) {
      countItem();
      nonEmptyShortString(p.name, "property name");
      value(p.value, depth);
    }
    byte(vaNull);
  }

  // The flags prefix is what the reader looks for first: a byte F0..FF. It is written whenever
  // there are flags, and also without them when the class name's length byte would look like one.
  void objectHeader(const Object &o) {
    if (o.flags & ~0x0F)
      refuse(QStringLiteral("object \"%1\" has flags 0x%2 beyond the four the format holds")
                 .arg(o.name)
                 .arg(o.flags, 2, 16, QLatin1Char('0')));
    if (bool(o.flags & Object::ChildPos) != o.childPos.has_value())
      refuse(QStringLiteral("object \"%1\" has a child position flag without a position, or a "
                            "position without the flag")
                 .arg(o.name));
    const QByteArray className = nameBytes(o.className, "class name");
    // For example, a 245-byte class name has the length byte 0xF5, which would read as a flags
    // prefix, so a bare 0xF0 is written first.
    if (o.flags != 0 || (className.size() & 0xF0) == kPrefixMarker)
      byte(kPrefixMarker | o.flags);
    // The reader reads the child position straight after the flags byte, so it must come before
    // the class name.
    if (o.childPos)
      smallInteger(*o.childPos, "child position");
    nonEmptyShortString(className, "class name");
    // The object name may be empty: it always follows the class name, so its zero length byte
    // cannot be taken for a marker.
    name(o.name, "object name");
  }

  void object(const Object &o, int depth) {
    // The item count comes before the header and the depth check after it, in the same order as
    // readObjectHeader and readObjectBody, so both sides reach their limits at the same object.
    countItem();
    objectHeader(o);
    checkDepth(depth);
    properties(o.properties, depth);
    for (const Object &child : o.children)
      object(child, depth + 1);
    byte(vaNull);
  }
};

} // namespace

ReadResult ReadComponentStream(const QByteArray &bytes) {
  ReadResult result;
  const std::optional<StreamSpan> span = locateStream(bytes);
  if (!span) {
    result.error = QStringLiteral("not a component stream: no \"TPF0\" signature at byte 0 or "
                                  "after a resource header");
    return result;
  }
  try {
    // A ReadFailure ends the read with the error set; result.root keeps whatever the reader had
    // built by then.
    StreamReader(bytes, *span).readRoot(result.root);
  } catch (const ReadFailure &failure) {
    result.error = failure.message;
  }
  return result;
}

QByteArray WriteComponentStream(const Object &root) {
  return StreamWriter().write(root);
}

bool LooksLikeBinaryForm(const QByteArray &bytes) {
  return locateStream(bytes).has_value();
}

QByteArray BareComponentStream(const QByteArray &bytes) {
  const std::optional<StreamSpan> span = locateStream(bytes);
  if (!span)
    return {};
  // The span's end may fall short of the input's end when the resource header gives a smaller
  // size.
  return bytes.mid(span->begin, span->end - span->begin);
}

} // namespace vexa::forms
