#pragma once
// The two fixed-size records of the local game-client channel and their frames.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <bit>
#include <cstdint>

namespace vexa {

static_assert(std::endian::native == std::endian::little, "records are laid out little-endian");

enum TMiniResKind : std::uint8_t { mrImagePart = 0, mrFile = 1, mrSound = 2, mrRefreshed = 3 };

inline constexpr int kRecordSize = 213;
inline constexpr int kRecordTextMax = 200;

#pragma pack(push, 1)
// One length byte, then up to 200 bytes of ANSI text.
struct TRecordText {
  std::uint8_t Length;
  char Text[kRecordTextMax];
};

// Game client to launcher.
struct TMiniResRequest {
  std::uint8_t Kind;
  std::uint8_t Urgent;
  TRecordText FileName;
  std::int32_t ImageIndex;
  std::uint8_t Unused[2];
  // The id of the connection the record came from; a pointer does not fit in 4 bytes.
  std::uint32_t Sender;
};

// Launcher to every connected game client.
struct TMiniResNotice {
  std::int32_t Ident;
  TRecordText FileName;
  std::uint8_t Unused[8];
};
#pragma pack(pop)

static_assert(sizeof(TMiniResRequest) == kRecordSize);
static_assert(sizeof(TMiniResNotice) == kRecordSize);

// Notice identifiers.
inline constexpr std::int32_t kNoticeReload = 10006;

// The text converted to the ANSI code page and cut at 200 bytes; the rest of the field zero.
void SetRecordText(TRecordText &field, const QString &text);
QString RecordText(const TRecordText &field);

// "#" + Encode64(the record's bytes) + "!".
QByteArray RecordFrame(const void *record);
// Character length of an encoded record, worked out by encoding one.
int EncodedRecordLength();

} // namespace vexa
