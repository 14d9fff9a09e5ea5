#pragma once
// A component stream (the binary "TPF0" form format) as a tree of objects and properties.
// The binary reader, the text-form compiler and the binary writer all go through this tree;
// the skin loader applies it onto widgets.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vexa::forms {

class FormError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Most objects, properties, collection items, values and set elements (all counted together) one
// form may hold. Real forms hold a few thousand at most. A compressed skin of a few KiB can
// inflate into millions of one-byte values, each costing a tree node of 120 to 170 bytes; at
// this cap a hostile stream's tree stays below about 50 MB.
inline constexpr std::int64_t kMaxFormItems = 250'000;
// Deepest nesting of objects, lists and collections (counted together); designers stay far below.
inline constexpr int kMaxFormDepth = 64;

struct Value;
// One item of a collection: its optional order index and its properties.
struct CollectionItem;

enum class ValueKind {
  Null,     // nil
  Boolean,  // false / true
  Integer,  // Int8/16/32/64
  Extended, // 80-bit float, kept as double
  Single,
  Double,
  Currency,   // fixed point, value / 10000 in `number`, raw in `integer`
  Date,       // days since 1899-12-30 in `number`
  String,     // short/long ANSI string: raw bytes in `bytes`, decoded text in `text`
  WideString, // UTF-16 or UTF-8 string: `text`
  Ident,      // identifier (enum value, event handler name, clXxx colour): `text`
  Set,        // `set`
  List,       // `list`
  Binary,     // `bytes`
  Collection, // `items`
};

struct Property;

struct CollectionItem {
  std::optional<std::int64_t> index;
  std::vector<Property> properties;

  bool operator==(const CollectionItem &) const;
};

struct Value {
  ValueKind kind = ValueKind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  QString text;
  QByteArray bytes;
  QStringList set;
  std::vector<Value> list;
  std::vector<CollectionItem> items;

  static Value OfNil();
  static Value OfBoolean(bool b);
  static Value OfInteger(std::int64_t i);
  static Value OfExtended(double d);
  static Value OfSingle(float f);
  static Value OfDouble(double d);
  static Value OfCurrency(std::int64_t raw); // raw = amount * 10000
  static Value OfDate(double days);
  static Value OfAnsi(const QByteArray &ansiBytes); // String kind; text decoded from the bytes
  // String kind when the text survives the ANSI code page, WideString otherwise.
  static Value OfText(const QString &text);
  static Value OfWide(const QString &text);
  static Value OfIdent(const QString &ident);
  static Value OfSet(const QStringList &elements);
  static Value OfList(std::vector<Value> values);
  static Value OfBinary(const QByteArray &data);
  static Value OfCollection(std::vector<CollectionItem> items);
};

// Compares what the kind carries (String: bytes and text; Currency: the raw integer; ...).
bool operator==(const Value &a, const Value &b);

struct Property {
  QByteArray name; // dotted path, e.g. "Font.Name", "Picture.Data"
  Value value;

  bool operator==(const Property &) const = default;
};

struct Object {
  enum Flag : std::uint8_t { Inherited = 1, ChildPos = 2, Inline = 4 };
  std::uint8_t flags = 0;
  std::optional<std::int64_t> childPos;
  QString className;
  QString name;
  std::vector<Property> properties;
  std::vector<Object> children;

  const Property *find(const QByteArray &propertyName) const;
  // A direct child by name, or anywhere below, depth first (names compare case-insensitively).
  const Object *findChild(const QString &childName) const;
  const Object *findDescendant(const QString &descendantName) const;

  bool operator==(const Object &) const = default;
};

// What a read produced: the tree as far as it could be read, and the error that stopped it.
struct ReadResult {
  Object root;
  std::optional<QString> error;
};

} // namespace vexa::forms
