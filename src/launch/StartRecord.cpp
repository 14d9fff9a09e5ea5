/*
 * Packs the launch settings into the fixed 764-byte record the game client receives.
 * StartRecordInput copies the selected server and display settings from the globals, and the
 * client options from TServerInfo. BuildStartRecord writes them at fixed offsets into a zeroed
 * buffer: each text as a length byte followed by its ANSI bytes, and each integer in little-endian
 * order. EncodeStartRecord then enciphers the record for the command line.
 */
#include "launch/StartRecord.h"

#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "common/StringCipher.h"
#include "core/Globals.h"
#include "directory/ServerInfo.h"

#include <QtEndian>

#include <cstring>

namespace vexa {
namespace {

// One length byte, then the text's ANSI bytes cut at capacity; the rest stays zero.
void PutText(QByteArray &record, int offset, int capacity, const QByteArray &bytes) {
  // A text longer than capacity is cut, so the length byte never exceeds it. For example, a
  // 40-byte name at capacity 30 stores length 30 and then 30 bytes, filling offsets 0 through 30.
  const QByteArray cut = bytes.left(capacity);
  record[offset] = static_cast<char>(cut.size());
  std::memcpy(record.data() + offset + 1, cut.constData(), static_cast<size_t>(cut.size()));
}

void PutInt32(QByteArray &record, int offset, std::int32_t value) {
  // Writes four bytes, low byte first. For example, port 7000 (0x1B58) is stored as 58 1B 00 00.
  qToLittleEndian(value, record.data() + offset);
}

void PutByte(QByteArray &record, int offset, int value) {
  record[offset] = static_cast<char>(value);
}

QString WithTrailingBackslash(const QString &folder) {
  // A folder that already ends with a backslash is kept as is, so it never gets two.
  return folder.endsWith(u'\\') ? folder : folder + u'\\';
}

} // namespace

TStartRecordInput StartRecordInput(const TServerInfo &info, quint16 channelPort) {
  TStartRecordInput input;
  input.serverName = g_sSelServerName;
  input.serverAddress = g_sSelServerAddr;
  input.serverKey = g_sSelServerKey;
  input.resFolder = WithTrailingBackslash(info.ResFolder());
  input.serverPort = g_nSelServerPort;
  input.fullScreen = g_boFullScreen;
  input.vSync = g_boVSync;
  input.accel3D = g_bo3D;
  input.enabledMini = info.EnabledMini;
  input.screenWidth = g_nScreenWidth;
  input.screenHeight = g_nScreenHeight;
  input.nonClassicUI = g_boNonClassicUI;
  input.channelPort = channelPort;
  input.clientType = info.ClientType;
  input.autoClientType = info.AutoClientType;
  input.assistantKind = info.AssistantKind;
  return input;
}

QByteArray BuildStartRecord(const TStartRecordInput &input) {
  // Every offset not written below stays zero from this constructor.
  QByteArray record(kStartRecordSize, '\0');
  PutText(record, 0, 30, ToAnsi(input.serverName));
  PutText(record, 31, 30, ToAnsi(input.serverAddress));
  // serverKey is already bytes, so it goes in without ANSI conversion.
  PutText(record, 62, 100, input.serverKey);
  PutByte(record, 196, 0x01);
  PutByte(record, 197, 0x42);
  PutText(record, 297, 50, ToAnsi(input.resFolder));
  PutInt32(record, 348, input.serverPort);
  PutByte(record, 352, input.fullScreen);
  PutByte(record, 353, input.vSync);
  PutByte(record, 354, input.accel3D);
  PutByte(record, 355, input.enabledMini);
  PutInt32(record, 356, input.screenWidth);
  PutInt32(record, 360, input.screenHeight);
  PutByte(record, 364, input.nonClassicUI);
  // The 16-bit port is widened to fill a 32-bit field.
  PutInt32(record, 368, static_cast<std::int32_t>(input.channelPort));
  PutByte(record, 372, input.clientType);
  PutByte(record, 374, input.autoClientType);
  PutByte(record, 375, 9);
  PutByte(record, 376, 0);
  PutByte(record, 632, input.assistantKind);
  // An empty text writes a zero length byte at 634, and the 127 bytes after it stay zero.
  PutText(record, 634, 127, {});
  return record;
}

QString EncodeStartRecord(const QByteArray &record) {
  return EncipherBlockToBase64(record, QString::fromLatin1(keys::launchKey));
}

} // namespace vexa
