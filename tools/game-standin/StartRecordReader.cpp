#include "StartRecordReader.h"

#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "common/StringCipher.h"

#include <QJsonArray>
#include <QtEndian>

#include <set>
#include <stdexcept>

namespace vexa::standin {
namespace {

class Reader {
public:
  explicit Reader(const QByteArray &record) : record_(record) {}

  quint8 byte(int offset) {
    used_.insert(offset);
    return static_cast<quint8>(record_[offset]);
  }
  qint32 int32(int offset) {
    for (int i = 0; i < 4; ++i)
      used_.insert(offset + i);
    return qFromLittleEndian<qint32>(record_.constData() + offset);
  }
  // Length byte and used text; the bytes after the text stay "other" and must be zero.
  QByteArray text(int offset, int capacity) {
    const int length = byte(offset);
    if (length > capacity)
      throw std::runtime_error("text field at " + std::to_string(offset) + " claims " +
                               std::to_string(length) + " bytes");
    for (int i = 1; i <= length; ++i)
      used_.insert(offset + i);
    return record_.mid(offset + 1, length);
  }
  QJsonArray strayBytes() const {
    QJsonArray stray;
    for (int i = 0; i < record_.size(); ++i)
      if (!used_.count(i) && record_[i] != '\0')
        stray.append(i);
    return stray;
  }

private:
  const QByteArray &record_;
  std::set<int> used_;
};

void PutText(QJsonObject &out, const char *name, const QByteArray &bytes) {
  out[QLatin1String(name)] = FromAnsi(bytes);
  out[QLatin1String(name) + QLatin1String("Hex")] = QString::fromLatin1(bytes.toHex());
}

} // namespace

QByteArray DecipherStartRecord(const QString &argument) {
  auto decoded =
      QByteArray::fromBase64Encoding(argument.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    throw std::runtime_error("the argument is not base64");
  return DecipherBytes(*decoded, QString::fromLatin1(keys::launchKey));
}

QJsonObject DescribeStartRecord(const QByteArray &record) {
  if (record.size() != kRecordBytes)
    throw std::runtime_error("the start record has " + std::to_string(record.size()) +
                             " bytes, not 764");
  Reader read(record);
  QJsonObject out;
  PutText(out, "serverName", read.text(0, 30));
  PutText(out, "serverAddress", read.text(31, 30));
  PutText(out, "serverKey", read.text(62, 100));
  QByteArray marker;
  marker += static_cast<char>(read.byte(196));
  marker += static_cast<char>(read.byte(197));
  out["marker196"] = QString::fromLatin1(marker.toHex());
  PutText(out, "resFolder", read.text(297, 50));
  out["serverPort"] = read.int32(348);
  out["fullScreen"] = read.byte(352);
  out["vSync"] = read.byte(353);
  out["accel3D"] = read.byte(354);
  out["enabledMini"] = read.byte(355);
  out["screenWidth"] = read.int32(356);
  out["screenHeight"] = read.int32(360);
  out["nonClassicUI"] = read.byte(364);
  out["channelPort"] = static_cast<qint64>(static_cast<quint32>(read.int32(368)));
  out["clientType"] = read.byte(372);
  out["autoClientType"] = read.byte(374);
  out["byte375"] = read.byte(375);
  out["byte376"] = read.byte(376);
  out["assistantKind"] = read.byte(632);
  PutText(out, "text634", read.text(634, 127));
  out["strayBytes"] = read.strayBytes();
  return out;
}

} // namespace vexa::standin
