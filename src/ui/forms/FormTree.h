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

struct Value;
// One item of a collection: its optional order index and its properties.
struct CollectionItem;

enum class ValueKind {
  Null,       // nil
  Boolean,    // false / true
  Integer,    // Int8/16/32/64
  Extended,   // 80-bit float, kept as double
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
};

struct Property {
  QByteArray name; // dotted path, e.g. "Font.Name", "Picture.Data"
  Value value;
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
};

// What a read produced: the tree as far as it could be read, and the error that stopped it.
struct ReadResult {
  Object root;
  std::optional<QString> error;
};

} // namespace vexa::forms
