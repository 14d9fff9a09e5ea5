/*
 * Builds the tagged Value records of the form tree, compares them, and searches objects by name.
 * Each Of* factory starts from a default Value, sets the kind and fills only the fields that kind
 * uses. operator== then compares only those fields, so values built by different paths compare by
 * content. Object's lookups scan properties and children linearly with case-insensitive names.
 * They return pointers into the vectors, which stay valid only while those vectors are not
 * changed.
 */
#include "ui/forms/FormTree.h"

#include "common/Ansi.h"

namespace vexa::forms {

namespace {
// Shared start of every factory: a default Value with only the kind set, so unused fields keep
// their zero or empty defaults.
Value ofKind(ValueKind kind) {
  Value v;
  v.kind = kind;
  return v;
}
} // namespace

// A default Value already has kind Null.
Value Value::OfNil() {
  return {};
}

Value Value::OfBoolean(bool b) {
  Value v = ofKind(ValueKind::Boolean);
  v.boolean = b;
  return v;
}

Value Value::OfInteger(std::int64_t i) {
  Value v = ofKind(ValueKind::Integer);
  v.integer = i;
  return v;
}

Value Value::OfExtended(double d) {
  Value v = ofKind(ValueKind::Extended);
  v.number = d;
  return v;
}

Value Value::OfSingle(float f) {
  Value v = ofKind(ValueKind::Single);
  v.number = f;
  return v;
}

Value Value::OfDouble(double d) {
  Value v = ofKind(ValueKind::Double);
  v.number = d;
  return v;
}

Value Value::OfCurrency(std::int64_t raw) {
  Value v = ofKind(ValueKind::Currency);
  v.integer = raw;
  // Keeps the raw fixed-point integer and a derived amount: raw 12345 gives number 1.2345.
  // Equality looks only at the raw integer.
  v.number = static_cast<double>(raw) / 10000.0;
  return v;
}

Value Value::OfDate(double days) {
  Value v = ofKind(ValueKind::Date);
  v.number = days;
  return v;
}

Value Value::OfAnsi(const QByteArray &ansiBytes) {
  Value v = ofKind(ValueKind::String);
  v.bytes = ansiBytes;
  v.text = FromAnsi(ansiBytes);
  return v;
}

Value Value::OfText(const QString &text) {
  const QByteArray ansi = ToAnsi(text);
  // Round-trip test: the text stays a String only when converting it to ANSI bytes and back yields
  // the same characters; otherwise it becomes a WideString.
  if (FromAnsi(ansi) == text) {
    Value v = ofKind(ValueKind::String);
    v.bytes = ansi;
    v.text = text;
    return v;
  }
  return OfWide(text);
}

Value Value::OfWide(const QString &text) {
  Value v = ofKind(ValueKind::WideString);
  v.text = text;
  return v;
}

Value Value::OfIdent(const QString &ident) {
  Value v = ofKind(ValueKind::Ident);
  v.text = ident;
  return v;
}

Value Value::OfSet(const QStringList &elements) {
  Value v = ofKind(ValueKind::Set);
  v.set = elements;
  return v;
}

Value Value::OfList(std::vector<Value> values) {
  Value v = ofKind(ValueKind::List);
  v.list = std::move(values);
  return v;
}

Value Value::OfBinary(const QByteArray &data) {
  Value v = ofKind(ValueKind::Binary);
  v.bytes = data;
  return v;
}

Value Value::OfCollection(std::vector<CollectionItem> items) {
  Value v = ofKind(ValueKind::Collection);
  v.items = std::move(items);
  return v;
}

bool operator==(const Value &a, const Value &b) {
  if (a.kind != b.kind)
    return false;
  switch (a.kind) {
  case ValueKind::Null:
    return true;
  case ValueKind::Boolean:
    return a.boolean == b.boolean;
  case ValueKind::Integer:
  case ValueKind::Currency:
    return a.integer == b.integer;
  case ValueKind::Extended:
  case ValueKind::Single:
  case ValueKind::Double:
  case ValueKind::Date:
    // Bitwise-minded: NaN equals NaN so that a round trip of a NaN compares equal.
    return a.number == b.number || (a.number != a.number && b.number != b.number);
  case ValueKind::String:
    // Two Strings with equal text but different raw bytes compare unequal.
    return a.bytes == b.bytes && a.text == b.text;
  case ValueKind::WideString:
  case ValueKind::Ident:
    return a.text == b.text;
  case ValueKind::Set:
    return a.set == b.set;
  case ValueKind::List:
    return a.list == b.list;
  case ValueKind::Binary:
    return a.bytes == b.bytes;
  case ValueKind::Collection:
    return a.items == b.items;
  }
  // Reached only for a kind outside the enumerators.
  return false;
}

bool CollectionItem::operator==(const CollectionItem &) const = default;

// With duplicate names, the first property in order wins.
const Property *Object::find(const QByteArray &propertyName) const {
  for (const Property &p : properties)
    if (p.name.compare(propertyName, Qt::CaseInsensitive) == 0)
      return &p;
  return nullptr;
}

const Object *Object::findChild(const QString &childName) const {
  for (const Object &child : children)
    if (child.name.compare(childName, Qt::CaseInsensitive) == 0)
      return &child;
  return nullptr;
}

// Pre-order search: a grandchild named Panel1 under the first child is returned before a later
// direct child also named Panel1 is checked.
const Object *Object::findDescendant(const QString &descendantName) const {
  for (const Object &child : children) {
    if (child.name.compare(descendantName, Qt::CaseInsensitive) == 0)
      return &child;
    if (const Object *found = child.findDescendant(descendantName))
      return found;
  }
  return nullptr;
}

} // namespace vexa::forms
