#pragma once
// The game client's side of the start record: reads the fields the launcher fills, by their
// offsets, and lists every other byte that is not zero.
#include <QByteArray>
#include <QJsonObject>

namespace vexa::standin {

inline constexpr int kRecordBytes = 764;

// Deciphers the base64 argument under the launch key; throws std::exception on failure.
QByteArray DecipherStartRecord(const QString &argument);
QJsonObject DescribeStartRecord(const QByteArray &record);

} // namespace vexa::standin
