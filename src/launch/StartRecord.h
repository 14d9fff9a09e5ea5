#pragma once
// The 764-byte start record handed to the game client on its command line.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vexa {

class TServerInfo;

inline constexpr int kStartRecordSize = 764;

struct TStartRecordInput {
  QString serverName;
  QString serverAddress;
  QByteArray serverKey;
  QString resFolder;
  std::int32_t serverPort = 0;
  bool fullScreen = false;
  bool vSync = true;
  bool accel3D = true;
  bool enabledMini = false;
  std::int32_t screenWidth = 1024;
  std::int32_t screenHeight = 768;
  bool nonClassicUI = false;
  quint16 channelPort = 0;
  std::uint8_t clientType = 0;
  bool autoClientType = true;
  std::uint8_t assistantKind = 0;
};

// The selected server, the display settings and the directory's client options.
TStartRecordInput StartRecordInput(const TServerInfo &info, quint16 channelPort);
QByteArray BuildStartRecord(const TStartRecordInput &input);
// The record enciphered under the launch key, as standard base64.
QString EncodeStartRecord(const QByteArray &record);

} // namespace vexa
