#pragma once
// Lenient reading of the directory documents: every key has a text and an integer reading.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace vexa::json {

// Nullopt when the text is not JSON. A JSON value that is not an object reads as an
// object without keys.
std::optional<QJsonObject> ParseObject(const QString &text);

// A string gives its value, a number its decimal text, true/false their names; anything
// else, and a missing key, the empty text.
QString ReadText(const QJsonValue &value);
QString ReadText(const QJsonObject &object, const QString &key);
// The same, cut to at most `limit` characters (a surrogate pair is never split); a cut is
// written to the debugger output.
QString ReadText(const QJsonObject &object, const QString &key, qsizetype limit);

// A number gives its value (a fraction rounded), true gives 1, a string holding a decimal
// integer gives that integer; anything else gives 0.
qint64 ReadInteger64(const QJsonValue &value);
qint64 ReadInteger64(const QJsonObject &object, const QString &key);
// The same, keeping the low 32 bits.
qint32 ReadInteger(const QJsonObject &object, const QString &key);

// A decimal integer (optional sign, surrounding blanks allowed) that fits 32 bits.
std::optional<qint32> ParseDecimal32(const QString &text);

} // namespace vexa::json
