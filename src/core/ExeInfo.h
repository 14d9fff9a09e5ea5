#pragma once
// The configuration record appended (enciphered) to every launcher executable.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vexa {

static_assert(std::endian::native == std::endian::little, "the record is little-endian");

#pragma pack(push, 1)
// Length byte followed by Capacity bytes of ANSI text.
template <std::size_t Capacity> struct ShortString {
  std::uint8_t length;
  char data[Capacity];

  // A length byte beyond the capacity (a damaged record) is cut at the capacity.
  QByteArray bytes() const {
    return QByteArray(data, static_cast<qsizetype>(std::min<std::size_t>(length, Capacity)));
  }
  QString text() const;
  // False when the ANSI bytes do not fit; the field is left unchanged then.
  bool assign(const QByteArray &ansi);
  static constexpr std::size_t capacity = Capacity;
};

struct TExeInfo {
  ShortString<100> sReserved;
  ShortString<100> sTitle;
  ShortString<255> ServerListURL;
  ShortString<255> ServerListURL2;
  ShortString<255> ServerListURL3;
  std::uint8_t padding1[2];
  std::uint32_t nSkinSize;
  std::uint32_t nSkinOffset;
  ShortString<20> sAppName;
  ShortString<100> sHomePage;
  ShortString<100> sConfigAddress;
  ShortString<100> sGameAddress;
  ShortString<100> sSignKey;
  std::uint8_t padding2[3];
  std::int32_t nGMNum;
  std::int32_t nGMChannel;
};
#pragma pack(pop)

static_assert(sizeof(TExeInfo) == 1416);
static_assert(offsetof(TExeInfo, sTitle) == 101);
static_assert(offsetof(TExeInfo, ServerListURL) == 202);
static_assert(offsetof(TExeInfo, ServerListURL2) == 458);
static_assert(offsetof(TExeInfo, ServerListURL3) == 714);
static_assert(offsetof(TExeInfo, nSkinSize) == 972);
static_assert(offsetof(TExeInfo, nSkinOffset) == 976);
static_assert(offsetof(TExeInfo, sAppName) == 980);
static_assert(offsetof(TExeInfo, sHomePage) == 1001);
static_assert(offsetof(TExeInfo, sConfigAddress) == 1102);
static_assert(offsetof(TExeInfo, sGameAddress) == 1203);
static_assert(offsetof(TExeInfo, sSignKey) == 1304);
static_assert(offsetof(TExeInfo, nGMNum) == 1408);
static_assert(offsetof(TExeInfo, nGMChannel) == 1412);

// One text member of the record: its name and where it lies.
template <std::size_t N> struct TextField {
  const char *name;
  ShortString<N> TExeInfo::*field;
  static constexpr std::size_t capacity = N;
};

// Every text member of the record, in record order.
template <typename Visit> void ForEachTextField(Visit &&visit) {
  visit(TextField<100>{"sReserved", &TExeInfo::sReserved});
  visit(TextField<100>{"sTitle", &TExeInfo::sTitle});
  visit(TextField<255>{"ServerListURL", &TExeInfo::ServerListURL});
  visit(TextField<255>{"ServerListURL2", &TExeInfo::ServerListURL2});
  visit(TextField<255>{"ServerListURL3", &TExeInfo::ServerListURL3});
  visit(TextField<20>{"sAppName", &TExeInfo::sAppName});
  visit(TextField<100>{"sHomePage", &TExeInfo::sHomePage});
  visit(TextField<100>{"sConfigAddress", &TExeInfo::sConfigAddress});
  visit(TextField<100>{"sGameAddress", &TExeInfo::sGameAddress});
  visit(TextField<100>{"sSignKey", &TExeInfo::sSignKey});
}

constexpr qint64 kConfigBlockSize = 1432;
constexpr qint64 kTrailerSize = 8;
constexpr std::uint32_t kTrailerMarker = 99999999;

class ConfigError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads the record from one file. The tail length is found by the first read and kept.
class ExeInfoReader {
public:
  explicit ExeInfoReader(QString path);
  // Throws ConfigError when the file carries no readable configuration, or a damaged one: a
  // text whose length byte exceeds its capacity (the packing tool never writes one).
  TExeInfo read();
  qint64 tailLength();
  // The stored (enciphered, compressed) skin stream the record points at.
  QByteArray readSkinStream(const TExeInfo &record);
  const QString &path() const { return path_; }

private:
  qint64 findTailLength(QFile &file);
  QString path_;
  qint64 tailLength_ = -1;
};

// The record of the running executable; on failure the record is emptied and the reason goes
// to stderr.
bool ReadExeInfo(TExeInfo &record);
// The application object's load: as ReadExeInfo with its trace lines; a failure also asks the
// application to terminate at its next event-loop turn.
bool LoadExeInfo(TExeInfo &record);
// Tail length of the running executable (bytes after the trailer).
qint64 TailLength();
// The running executable's skin stream as stored; empty when it cannot be read.
QByteArray ReadOwnSkinStream(const TExeInfo &record);
// Lets tests and tools point the process-wide reader at another file.
void SetOwnExecutablePathForTesting(const QString &path);
// The running executable's file (the one set for testing, when set).
QString OwnExecutablePath();

// Writing side, used by the packing tool: the 1432-byte enciphered block.
QByteArray EncipherConfigBlock(const TExeInfo &record);
QByteArray Trailer(std::uint32_t originalSize);

} // namespace vexa
