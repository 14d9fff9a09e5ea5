/*
 * Finds and deciphers the configuration record at the end of the launcher executable. A reader
 * first measures the tail after the launcher data, using the certificate entry of the PE data
 * directory, then reads the 8-byte trailer (original size, marker) before that tail and the
 * 1432-byte block before the trailer. It deciphers the block twice with two build passwords and
 * copies the leading sizeof(TExeInfo) bytes into the record after checking every text length. The
 * process-wide functions share one cached reader for the running image. The writing side builds
 * the block and trailer with the ciphers in reverse order.
 */
#include "core/ExeInfo.h"

#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "common/StringCipher.h"
#include "core/Trace.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace vexa {

template <std::size_t Capacity> QString ShortString<Capacity>::text() const {
  return FromAnsi(bytes());
}

template <std::size_t Capacity> bool ShortString<Capacity>::assign(const QByteArray &ansi) {
  if (static_cast<std::size_t>(ansi.size()) > Capacity)
    return false;
  length = static_cast<std::uint8_t>(ansi.size());
  // The whole field is zeroed first, so no earlier contents remain past the new text.
  std::memset(data, 0, Capacity);
  std::memcpy(data, ansi.constData(), static_cast<std::size_t>(ansi.size()));
  return true;
}

// The three capacities TExeInfo uses; text and assign are defined only in this file.
template struct ShortString<20>;
template struct ShortString<100>;
template struct ShortString<255>;

namespace {

// The caller must provide at least four bytes from offset; the word is read in host order, which
// the header asserts is little-endian.
std::uint32_t u32At(const QByteArray &bytes, qsizetype offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.constData() + offset, sizeof v);
  return v;
}

QByteArray readAt(QFile &file, qint64 offset, qint64 size) {
  // A negative offset or a failed seek gives an empty array, and a short read gives fewer bytes,
  // so every caller checks the size it got.
  if (offset < 0 || !file.seek(offset))
    return {};
  return file.read(size);
}

// File offset of the certificate-table entry of a PE image's data directory, or -1 when the
// file is no PE image.
qint64 certificateEntryOffset(QFile &file) {
  const QByteArray dos = readAt(file, 0, 64);
  if (dos.size() < 64 || !dos.startsWith("MZ"))
    return -1;
  // The DOS header's word at 0x3C holds the offset of the PE signature.
  const qint64 peOffset = u32At(dos, 0x3C);
  const QByteArray pe = readAt(file, peOffset, 26);
  if (pe.size() < 26 || !pe.startsWith(QByteArray("PE\0\0", 4)))
    return -1;
  // The optional-header magic lies after the 4-byte signature and the 20-byte file header; 0x20B
  // marks PE32+.
  const auto magic = static_cast<std::uint16_t>(static_cast<unsigned char>(pe[24]) |
                                                static_cast<unsigned char>(pe[25]) << 8);
  // The data directory starts 112 bytes into a PE32+ optional header and 96 bytes into a PE32 one,
  // at 8 bytes per entry: with peOffset 0x80 and PE32 the entry lies at 0x80 + 24 + 96 + 32 =
  // 0x118.
  const qint64 dataDirectory = peOffset + 24 + (magic == 0x20B ? 112 : 96);
  return dataDirectory + 4 * 8; // entry 4: the certificate table
}

QString hex8(std::uint32_t v) {
  return QStringLiteral("%1").arg(v, 8, 16, QChar('0'));
}

QString &ownPathOverride() {
  // Empty means no override is set.
  static QString path;
  return path;
}

// The executable's name, for messages.
QString ownExecutablePath() {
  // Messages name the executable path, while ownReader reads the running image path.
  return ownPathOverride().isEmpty()
             ? QString::fromStdString(platform::platform().paths.executablePath())
             : ownPathOverride();
}

// Reads the image that was started, not whatever file now has its name.
ExeInfoReader &ownReader() {
  static std::unique_ptr<ExeInfoReader> reader;
  const QString path = ownPathOverride().isEmpty()
                           ? QString::fromStdString(platform::platform().paths.runningImagePath())
                           : ownPathOverride();
  // A new path replaces the reader, which also drops its cached tail length.
  if (!reader || reader->path() != path)
    reader = std::make_unique<ExeInfoReader>(path);
  return *reader;
}

// The record carries no checksum. A length byte beyond its field is the one sign of damage
// that no record from the packing tool shows; the numbers and the bytes past each text may
// hold anything, so they tell nothing.
void checkTextLengths(const TExeInfo &record) {
  ForEachTextField([&record](auto f) {
    const std::size_t length = (record.*(f.field)).length;
    if (length > f.capacity)
      throw ConfigError(QStringLiteral("the configuration block is damaged: %1 claims %2 bytes, "
                                       "its field holds %3")
                            .arg(QLatin1String(f.name))
                            .arg(length)
                            .arg(f.capacity)
                            .toStdString());
  });
}

void requestTermination() {
  // Exit is posted for the event loop's next turn; without an application object nothing is
  // requested.
  if (QCoreApplication *app = QCoreApplication::instance())
    QTimer::singleShot(0, app, [] { QCoreApplication::exit(1); });
}

} // namespace

ExeInfoReader::ExeInfoReader(QString path) : path_(std::move(path)) {}

qint64 ExeInfoReader::findTailLength(QFile &file) {
  const qint64 entry = certificateEntryOffset(file);
  if (entry < 0)
    return 0;
  const QByteArray cert = readAt(file, entry, 8);
  if (cert.size() < 8)
    return 0;
  // Read signed, so values of 2^31 or more turn negative and are refused below.
  const auto certOffset = static_cast<std::int32_t>(u32At(cert, 0));
  const auto certSize = static_cast<std::int32_t>(u32At(cert, 4));
  Log(QStringLiteral("证书偏移 %1").arg(hex8(static_cast<std::uint32_t>(certOffset))));
  Log(QStringLiteral("证书大小 %1").arg(hex8(static_cast<std::uint32_t>(certSize))));
  if (certOffset <= 0 || certSize <= 0)
    return 0;
  const qint64 fileSize = file.size();
  Log(QStringLiteral("原始程序大小 %1").arg(hex8(static_cast<std::uint32_t>(fileSize - certSize))));
  // The trailer's marker word is searched for in the 100 positions just before the certificate:
  // with a file of 0x1200 bytes, certificate at 0x1000 and 0x200 bytes long, i = 0 reads at 0xFFC,
  // after is 0x1004 and the tail is 0x1200 - 0x1004 = 0x1FC.
  for (int i = 0; i < 100; ++i) {
    const qint64 position = fileSize - certSize - 4 - i;
    const QByteArray pair = readAt(file, position, 8);
    if (pair.size() < 8)
      continue;
    const qint64 after = position + 8;
    Log(QStringLiteral("I %1  %2  FileSize:%3  Flag:%4")
            .arg(i)
            .arg(hex8(static_cast<std::uint32_t>(after)), hex8(u32At(pair, 0)),
                 hex8(u32At(pair, 4))));
    if (u32At(pair, 4) == kTrailerMarker)
      return static_cast<qint64>(certOffset) + certSize - after;
  }
  return 0;
}

qint64 ExeInfoReader::tailLength() {
  // -1 means not yet measured; 0 is cached like any other result, while a failed open throws and
  // leaves the length unmeasured for the next call.
  if (tailLength_ < 0) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
      throw ConfigError(QStringLiteral("cannot open %1").arg(path_).toStdString());
    tailLength_ = findTailLength(file);
  }
  return tailLength_;
}

TExeInfo ExeInfoReader::read() {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly))
    throw ConfigError(QStringLiteral("cannot open %1").arg(path_).toStdString());
  const qint64 tail = tailLength();
  const qint64 end = file.size() - tail;
  const QByteArray trailer = readAt(file, end - kTrailerSize, kTrailerSize);
  // Only the marker is checked here; the original-size word is not used.
  if (trailer.size() != kTrailerSize || u32At(trailer, 4) != kTrailerMarker)
    throw ConfigError("the executable carries no launcher configuration");
  const QByteArray block = readAt(file, end - kTrailerSize - kConfigBlockSize, kConfigBlockSize);
  if (block.size() != kConfigBlockSize)
    throw ConfigError("the configuration block is truncated");
  QByteArray plain;
  try {
    // The outer layer comes off with the first password and the inner with the second, the reverse
    // of EncipherConfigBlock.
    plain = DecipherBytes(DecipherBytes(block, keys::configPassword1), keys::configPassword2);
  } catch (const CipherError &e) {
    // Cipher failures become ConfigError, so callers handle one exception type.
    throw ConfigError(std::string("the configuration block cannot be deciphered: ") + e.what());
  }
  // Only the first sizeof(TExeInfo) bytes are used; any further deciphered bytes are ignored.
  if (plain.size() < static_cast<qsizetype>(sizeof(TExeInfo)))
    throw ConfigError("the configuration block is too short");
  TExeInfo record{};
  std::memcpy(&record, plain.constData(), sizeof record);
  checkTextLengths(record);
  return record;
}

QByteArray ExeInfoReader::readSkinStream(const TExeInfo &record) {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  // The record carries no checksum: a damaged one must not make us allocate its sizes.
  const qint64 end = static_cast<qint64>(record.nSkinOffset) + record.nSkinSize;
  if (record.nSkinSize == 0 || end > file.size())
    return {};
  return readAt(file, record.nSkinOffset, record.nSkinSize);
}

bool ReadExeInfo(TExeInfo &record) {
  try {
    record = ownReader().read();
    return true;
  } catch (const ConfigError &e) {
    // The record is emptied, so callers never see part of a failed read.
    record = TExeInfo{};
    std::fprintf(stderr,
                 "launcher: %s (%s).\nPack a configuration into it with: launcher-pack --base "
                 "LAUNCHER --config CONFIG.json [--skin SKIN] --out OUTPUT\n",
                 e.what(), qPrintable(ownExecutablePath()));
    return false;
  }
}

bool LoadExeInfo(TExeInfo &record) {
  Log(QStringLiteral("LoadExeInfo %1").arg(ownExecutablePath()));
  if (!ReadExeInfo(record)) {
    requestTermination();
    return false;
  }
  Log(QStringLiteral("sAppName %1").arg(record.sAppName.text()));
  Log(QStringLiteral("sHomePage %1").arg(record.sHomePage.text()));
  Log(QStringLiteral("sConfigAddress %1").arg(record.sConfigAddress.text()));
  Log(QStringLiteral("sGameAddress %1").arg(record.sGameAddress.text()));
  Log(QStringLiteral("nGMNum %1").arg(record.nGMNum));
  Log(QStringLiteral("nGMChannel %1").arg(record.nGMChannel));
  return true;
}

qint64 TailLength() {
  try {
    // ConfigError reaches this point only when the file cannot be opened, and a tail of 0 stands
    // for that case.
    return ownReader().tailLength();
  } catch (const ConfigError &) {
    return 0;
  }
}

QByteArray ReadOwnSkinStream(const TExeInfo &record) {
  return ownReader().readSkinStream(record);
}

void SetOwnExecutablePathForTesting(const QString &path) {
  ownPathOverride() = path;
}

QString OwnExecutablePath() {
  return ownExecutablePath();
}

QByteArray EncipherConfigBlock(const TExeInfo &record) {
  const QByteArray plain(reinterpret_cast<const char *>(&record), sizeof record);
  // The second password forms the inner layer and the first the outer layer, so read can remove
  // them in its own order.
  return EncipherBytes(EncipherBytes(plain, keys::configPassword2), keys::configPassword1);
}

QByteArray Trailer(std::uint32_t originalSize) {
  QByteArray trailer(kTrailerSize, '\0');
  // The original size comes first, then the marker, both in host order, which the header asserts
  // is little-endian.
  std::memcpy(trailer.data(), &originalSize, 4);
  std::memcpy(trailer.data() + 4, &kTrailerMarker, 4);
  return trailer;
}

} // namespace vexa
