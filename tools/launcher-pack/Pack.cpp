/*
 * Converts configuration JSON to and from the TExeInfo record, and assembles the bytes of a packed
 * launcher. RecordFromJson checks each text against the ANSI code page and each number against the
 * 32-bit range before storing it. PackLauncher lays out the executable, the stored skin, the
 * enciphered record and the trailer, and fills the record's skin offset and size from that layout.
 * Because originalExecutable strips an earlier packing, repacking a packed launcher replaces its
 * appended parts instead of stacking new ones after them.
 */
#include "Pack.h"

#include "common/Ansi.h"
#include "ui/skin/SkinCodec.h"

#include <QJsonArray>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace vexa::pack {
namespace {

// The numeric members, given as pointers to members so that a single loop reads and writes both of
// them by name.
const struct {
  const char *name;
  std::int32_t TExeInfo::*field;
} kNumberFields[] = {{"nGMNum", &TExeInfo::nGMNum}, {"nGMChannel", &TExeInfo::nGMChannel}};

[[noreturn]] void fail(const QString &message) {
  throw PackError(message.toStdString());
}

// Reads four bytes in host byte order; memcpy avoids an unaligned read. The caller must make sure
// offset + 4 lies within bytes.
std::uint32_t u32At(const QByteArray &bytes, qsizetype offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.constData() + offset, 4);
  return v;
}

// The characters of the text that do not come back from the ANSI code page.
QString charactersLost(const QString &text) {
  QString lost;
  // Each code point is round-tripped on its own, so the message lists only the characters that
  // fail.
  for (const char32_t codePoint : text.toUcs4()) {
    const QString one = QString::fromUcs4(&codePoint, 1);
    if (FromAnsi(ToAnsi(one)) != one)
      lost += one;
  }
  return lost;
}

// A text the launcher turns into a title, file names and addresses: it must come back from the
// ANSI code page unchanged (not as '?'), hold no control characters, and a title not be empty.
void checkText(const QString &member, const QString &text) {
  if (member == QLatin1String("sTitle") && text.isEmpty())
    fail(QStringLiteral("member sTitle must not be empty"));
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control)
      fail(QStringLiteral("member %1 holds the control character U+%2")
               .arg(member, QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0')));
  // A character the code page lacks does not come back unchanged from the round trip, so the
  // comparison fails.
  if (FromAnsi(ToAnsi(text)) != text)
    fail(QStringLiteral("member %1 holds characters that the ANSI code page %2 cannot hold: %3")
             .arg(member, QLatin1String(AnsiCodePageName()), charactersLost(text)));
}

// A base that ends in our trailer was packed before: keep only its original executable.
QByteArray originalExecutable(const QByteArray &base) {
  // A base too short to hold a configuration block and a trailer cannot have been packed, so it is
  // returned whole.
  if (base.size() < kTrailerSize + kConfigBlockSize)
    return base;
  const qsizetype trailer = base.size() - kTrailerSize;
  // The trailer's second word marks a packed base; its first word holds the length of the original
  // executable.
  if (u32At(base, trailer + 4) != kTrailerMarker)
    return base;
  const std::uint32_t original = u32At(base, trailer);
  // A recorded length beyond the trailer's start cannot be right, so the base is then used whole.
  return original <= static_cast<std::uint32_t>(trailer) ? base.left(original) : base;
}

} // namespace

TExeInfo RecordFromJson(const QJsonObject &config) {
  TExeInfo record{};
  ForEachTextField([&](auto f) {
    const QString name = QString::fromLatin1(f.name);
    const QJsonValue value = config.value(name);
    // Only sReserved may be absent; it then keeps its zero-initialised value.
    if (value.isUndefined() && name == "sReserved")
      return;
    if (value.isUndefined())
      fail(QStringLiteral("member %1 is missing").arg(name));
    if (!value.isString())
      fail(QStringLiteral("member %1 must be a string").arg(name));
    const QString text = value.toString();
    checkText(name, text);
    const QByteArray ansi = ToAnsi(text);
    // The limit is counted in ANSI bytes, so a text that fits by characters can still be too long.
    if (!(record.*(f.field)).assign(ansi))
      fail(QStringLiteral("member %1 is %2 bytes in the ANSI code page; at most %3 fit")
               .arg(name)
               .arg(ansi.size())
               .arg(f.capacity));
  });
  for (const auto &f : kNumberFields) {
    const QJsonValue value = config.value(QString::fromLatin1(f.name));
    if (value.isUndefined())
      fail(QStringLiteral("member %1 is missing").arg(f.name));
    // In range before any conversion: converting a double beyond the target is undefined.
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    // For example, 3.5 fails the trunc test and 2147483648.0 fails the upper bound.
    if (!value.isDouble() || !(number >= std::numeric_limits<std::int32_t>::min()) ||
        !(number <= std::numeric_limits<std::int32_t>::max()) || std::trunc(number) != number)
      fail(QStringLiteral("member %1 must be a 32-bit integer").arg(f.name));
    record.*(f.field) = static_cast<std::int32_t>(number);
  }
  return record;
}

QJsonObject RecordToJson(const TExeInfo &record) {
  QJsonObject json;
  ForEachTextField([&](auto f) { json.insert(f.name, (record.*(f.field)).text()); });
  for (const auto &f : kNumberFields)
    json.insert(f.name, record.*(f.field));
  // The skin offset and size are shown, but RecordFromJson never reads them back; PackLauncher
  // computes them.
  json.insert("nSkinOffset", static_cast<qint64>(record.nSkinOffset));
  json.insert("nSkinSize", static_cast<qint64>(record.nSkinSize));
  return json;
}

QByteArray PackLauncher(const QByteArray &base, TExeInfo record, const QByteArray &skinStream) {
  if (skinStream.size() > kMaxSkinStreamSize)
    fail(QStringLiteral("the skin is %1 bytes; a launcher reads at most %2")
             .arg(skinStream.size())
             .arg(kMaxSkinStreamSize));
  const QByteArray executable = originalExecutable(base);
  const QByteArray storedSkin = skinStream.isEmpty() ? QByteArray() : PackSkinStream(skinStream);
  // Written as a subtraction so that the test cannot overflow itself: the skin offset plus its
  // size must fit in 32 bits.
  if (executable.size() > std::numeric_limits<std::uint32_t>::max() - storedSkin.size())
    fail("the launcher is too large to pack");
  record.nSkinOffset = static_cast<std::uint32_t>(executable.size());
  record.nSkinSize = static_cast<std::uint32_t>(storedSkin.size());
  // The trailer records the executable's length, which originalExecutable reads to cut the
  // appended parts off again.
  return executable + storedSkin + EncipherConfigBlock(record) +
         Trailer(static_cast<std::uint32_t>(executable.size()));
}

} // namespace vexa::pack
