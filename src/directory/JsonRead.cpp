/*
 * Turns loosely typed JSON values into text and integers. ReadText and ReadInteger64 switch on the
 * value's type, and the helpers decide whether a number is integral, round fractions with
 * saturation and accept only plain decimal strings. The object overloads read object[key], so a
 * missing key gives the empty text or 0.
 */
#include "directory/JsonRead.h"

#include "core/Trace.h"

#include <QJsonDocument>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <limits>

namespace vexa::json {
namespace {

std::optional<qint64> parseDecimal64(const QString &text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    const QChar c = trimmed[i];
    // A sign is allowed only first and not alone: "+5" parses, while "-" and "1-2" do not.
    const bool sign = i == 0 && (c == u'+' || c == u'-') && trimmed.size() > 1;
    if (!sign && (c < u'0' || c > u'9'))
      return std::nullopt;
  }
  bool ok = false;
  // A 64-bit overflow such as "9223372036854775808" makes toLongLong fail, giving nullopt.
  const qint64 value = trimmed.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool holdsInteger(const QJsonValue &value, qint64 &integer) {
  const QVariant variant = value.toVariant();
  // An integral number comes back as Int or LongLong, so its exact digits are used instead of a
  // double's.
  if (variant.typeId() != QMetaType::LongLong && variant.typeId() != QMetaType::Int)
    return false;
  integer = variant.toLongLong();
  return true;
}

qint64 roundToInteger(double number) {
  // As a double this literal is 2^63. Both comparisons saturate before the cast, and llround
  // rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
  constexpr double limit = 9223372036854775807.0;
  if (number >= limit)
    return std::numeric_limits<qint64>::max();
  if (number <= -limit)
    return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(std::llround(number));
}

} // namespace

std::optional<QJsonObject> ParseObject(const QString &text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError)
    return std::nullopt;
  // A syntax error gives nullopt. An array or scalar document gives an empty object.
  return document.isObject() ? document.object() : QJsonObject();
}

QString ReadText(const QJsonValue &value) {
  switch (value.type()) {
  case QJsonValue::String:
    return value.toString();
  case QJsonValue::Double: {
    qint64 integer = 0;
    if (holdsInteger(value, integer))
      return QString::number(integer);
    // The shortest text that reads back to the same double: 0.1 gives "0.1".
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
  }
  case QJsonValue::Bool:
    return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  default:
    return {};
  }
}

QString ReadText(const QJsonObject &object, const QString &key) {
  return ReadText(object[key]);
}

QString ReadText(const QJsonObject &object, const QString &key, qsizetype limit) {
  QString text = ReadText(object, key);
  if (text.size() <= limit)
    return text;
  const qsizetype length = text.size();
  qsizetype kept = limit;
  // The cut is made one unit shorter when it would split a pair. With limit 3 and "ab" plus one
  // emoji (four units), kept becomes 2.
  if (kept > 0 && text.at(kept - 1).isHighSurrogate() && text.at(kept).isLowSurrogate())
    --kept;
  DebugOut(QStringLiteral("\"%1\" cut from %2 to %3 characters").arg(key).arg(length).arg(kept));
  return text.left(kept);
}

qint64 ReadInteger64(const QJsonValue &value) {
  switch (value.type()) {
  case QJsonValue::Double: {
    qint64 integer = 0;
    return holdsInteger(value, integer) ? integer : roundToInteger(value.toDouble());
  }
  case QJsonValue::Bool:
    return value.toBool() ? 1 : 0;
  case QJsonValue::String:
    return parseDecimal64(value.toString()).value_or(0);
  default:
    return 0;
  }
}

qint64 ReadInteger64(const QJsonObject &object, const QString &key) {
  return ReadInteger64(object[key]);
}

qint32 ReadInteger(const QJsonObject &object, const QString &key) {
  // Going through quint32 keeps the low 32 bits: 4294967297 gives 1, 4294967295 gives -1.
  return static_cast<qint32>(static_cast<quint32>(ReadInteger64(object, key)));
}

std::optional<qint32> ParseDecimal32(const QString &text) {
  const std::optional<qint64> value = parseDecimal64(text);
  // Unlike ReadInteger, out-of-range text is refused instead of wrapped.
  if (!value || *value < std::numeric_limits<qint32>::min() ||
      *value > std::numeric_limits<qint32>::max())
    return std::nullopt;
  return static_cast<qint32>(*value);
}

} // namespace vexa::json
