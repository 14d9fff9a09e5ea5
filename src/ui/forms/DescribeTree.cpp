/*
 * Turns a form tree into JSON for display or comparison. DescribeTree emits each object's class,
 * name, flags, child position, properties and children recursively. DescribeValue maps each value
 * kind to a JSON value, using strings for non-finite numbers and small objects for currency, date
 * and binary data. describeProperties builds the key set, giving repeated property names numbered
 * keys so that no value is lost.
 */
#include "ui/forms/DescribeTree.h"

#include <QHash>
#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace vexa::forms {

namespace {

// Only the first 16 bytes of a binary value are shown in hex, alongside its full size.
constexpr qsizetype kBinaryHeadBytes = 16;

QJsonValue number(double d) {
  // JSON has no NaN or infinity, so these become strings.
  if (std::isnan(d))
    return QStringLiteral("NaN");
  if (std::isinf(d))
    return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  return d;
}

// A repeated name becomes name#2, name#3, ..., stepping over keys already taken (a property
// literally named "A#2"). The next number to try is kept per name, so a name repeated n times
// costs n lookups rather than n squared. Keys are gathered in a sorted map first: QJsonObject
// keeps its keys sorted, and inserting them in order appends instead of shifting the middle.
QJsonObject describeProperties(const std::vector<Property> &properties) {
  QMap<QString, QJsonValue> described;
  QHash<QString, int> nextNumber;
  for (const Property &p : properties) {
    const QString name = QString::fromUtf8(p.name);
    QString key = name;
    // A third "Left" after "Left" and "Left#2" starts from the stored 3 and gets "Left#3"; if a
    // property literally named "Left#3" already exists, the loop moves on to "Left#4".
    if (described.contains(key)) {
      int &n = nextNumber[name];
      n = std::max(n, 2);
      do
        key = name + QLatin1Char('#') + QString::number(n++);
      while (described.contains(key));
    }
    described.insert(key, DescribeValue(p.value));
  }
  QJsonObject out;
  for (auto it = described.cbegin(); it != described.cend(); ++it)
    out.insert(it.key(), it.value());
  return out;
}

QJsonArray describeFlags(std::uint8_t flags) {
  QJsonArray out;
  if (flags & Object::Inherited)
    out.append(QStringLiteral("inherited"));
  if (flags & Object::ChildPos)
    out.append(QStringLiteral("childPos"));
  if (flags & Object::Inline)
    out.append(QStringLiteral("inline"));
  return out;
}

} // namespace

QJsonValue DescribeValue(const Value &value) {
  switch (value.kind) {
  case ValueKind::Null:
    return QJsonValue::Null;
  case ValueKind::Boolean:
    return value.boolean;
  case ValueKind::Integer:
    // qint64 is used because a JSON number is a double, which holds integers exactly only up to
    // 2^53.
    return static_cast<qint64>(value.integer);
  case ValueKind::Extended:
  case ValueKind::Single:
  case ValueKind::Double:
    return number(value.number);
  case ValueKind::Currency:
    // Currency and date are wrapped in objects so that they cannot be taken for plain numbers.
    return QJsonObject{{QStringLiteral("currency"), number(value.number)}};
  case ValueKind::Date:
    return QJsonObject{{QStringLiteral("date"), number(value.number)}};
  case ValueKind::String:
  case ValueKind::WideString:
  case ValueKind::Ident:
    return value.text;
  case ValueKind::Set:
    return QJsonArray::fromStringList(value.set);
  case ValueKind::List: {
    QJsonArray out;
    for (const Value &element : value.list)
      out.append(DescribeValue(element));
    return out;
  }
  case ValueKind::Binary:
    return QJsonObject{{QStringLiteral("binary"), static_cast<qint64>(value.bytes.size())},
                       {QStringLiteral("head"),
                        QString::fromLatin1(value.bytes.left(kBinaryHeadBytes).toHex(' '))}};
  case ValueKind::Collection: {
    QJsonArray out;
    for (const CollectionItem &item : value.items) {
      QJsonObject described = describeProperties(item.properties);
      // "@index" is added after the properties have been described, so it replaces a property that
      // has that same key.
      if (item.index)
        described.insert(QStringLiteral("@index"), static_cast<qint64>(*item.index));
      out.append(described);
    }
    return out;
  }
  }
  // Reached only if the kind holds a value outside the switch's cases.
  return QJsonValue::Null;
}

QJsonObject DescribeTree(const Object &root) {
  QJsonObject out{{QStringLiteral("class"), root.className}, {QStringLiteral("name"), root.name}};
  // "flags" and "childPos" appear only when set, so plain objects keep a short description.
  if (root.flags != 0)
    out.insert(QStringLiteral("flags"), describeFlags(root.flags));
  if (root.childPos)
    out.insert(QStringLiteral("childPos"), static_cast<qint64>(*root.childPos));
  out.insert(QStringLiteral("properties"), describeProperties(root.properties));
  QJsonArray children;
  for (const Object &child : root.children)
    children.append(DescribeTree(child));
  out.insert(QStringLiteral("children"), children);
  return out;
}

} // namespace vexa::forms
