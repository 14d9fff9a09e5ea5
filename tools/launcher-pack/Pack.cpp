#include "Pack.h"

#include "common/Ansi.h"
#include "ui/skin/SkinCodec.h"

#include <QJsonArray>

#include <cstring>
#include <functional>
#include <limits>

namespace vexa::pack {
namespace {

template <std::size_t N> struct TextField {
  const char *name;
  ShortString<N> TExeInfo::*field;
};

// Every text member of the record with its capacity, in record order.
template <typename Visit> void forEachTextField(Visit &&visit) {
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

template <std::size_t N> constexpr std::size_t capacityOf(TextField<N>) {
  return N;
}

const struct {
  const char *name;
  std::int32_t TExeInfo::*field;
} kNumberFields[] = {{"nGMNum", &TExeInfo::nGMNum}, {"nGMChannel", &TExeInfo::nGMChannel}};

[[noreturn]] void fail(const QString &message) {
  throw PackError(message.toStdString());
}

std::uint32_t u32At(const QByteArray &bytes, qsizetype offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.constData() + offset, 4);
  return v;
}

// A base that ends in our trailer was packed before: keep only its original executable.
QByteArray originalExecutable(const QByteArray &base) {
  if (base.size() < kTrailerSize + kConfigBlockSize)
    return base;
  const qsizetype trailer = base.size() - kTrailerSize;
  if (u32At(base, trailer + 4) != kTrailerMarker)
    return base;
  const std::uint32_t original = u32At(base, trailer);
  return original <= static_cast<std::uint32_t>(trailer) ? base.left(original) : base;
}

} // namespace

TExeInfo RecordFromJson(const QJsonObject &config) {
  TExeInfo record{};
  forEachTextField([&](auto f) {
    const QString name = QString::fromLatin1(f.name);
    const QJsonValue value = config.value(name);
    if (value.isUndefined() && name == "sReserved")
      return;
    if (value.isUndefined())
      fail(QStringLiteral("member %1 is missing").arg(name));
    if (!value.isString())
      fail(QStringLiteral("member %1 must be a string").arg(name));
    const QByteArray ansi = ToAnsi(value.toString());
    if (!(record.*(f.field)).assign(ansi))
      fail(QStringLiteral("member %1 is %2 bytes in the ANSI code page; at most %3 fit")
               .arg(name)
               .arg(ansi.size())
               .arg(capacityOf(f)));
  });
  for (const auto &f : kNumberFields) {
    const QJsonValue value = config.value(QString::fromLatin1(f.name));
    if (value.isUndefined())
      fail(QStringLiteral("member %1 is missing").arg(f.name));
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!value.isDouble() || number != static_cast<double>(static_cast<std::int64_t>(number)) ||
        number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
      fail(QStringLiteral("member %1 must be a 32-bit integer").arg(f.name));
    record.*(f.field) = static_cast<std::int32_t>(number);
  }
  return record;
}

QJsonObject RecordToJson(const TExeInfo &record) {
  QJsonObject json;
  forEachTextField([&](auto f) { json.insert(f.name, (record.*(f.field)).text()); });
  for (const auto &f : kNumberFields)
    json.insert(f.name, record.*(f.field));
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
  if (executable.size() > std::numeric_limits<std::uint32_t>::max() - storedSkin.size())
    fail("the launcher is too large to pack");
  record.nSkinOffset = static_cast<std::uint32_t>(executable.size());
  record.nSkinSize = static_cast<std::uint32_t>(storedSkin.size());
  return executable + storedSkin + EncipherConfigBlock(record) +
         Trailer(static_cast<std::uint32_t>(executable.size()));
}

} // namespace vexa::pack
