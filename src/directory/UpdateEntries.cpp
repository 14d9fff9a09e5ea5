/*
 * Checks the optional "updateItems" and "loginVer" members of a server-list document. Each field
 * reader throws the file-local Malformed at the first wrong type, range or path. ReadUpdateEntries
 * catches it for each element and ReadLoginVer for the whole member, so a fault drops only that
 * element or the login entry and writes a DebugOut line. Neither public function throws Malformed
 * to its caller.
 */
#include "directory/UpdateEntries.h"

#include "core/Trace.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace vexa {
namespace {

// Must equal the number of enumerators in TupDownKind and TutDownType, because
// TServerInfo::LoadSrvlist casts the read numbers straight to those enums.
constexpr int kDownKinds = 5; // TupDownKind
constexpr int kDownTypes = 3; // TutDownType

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &why) {
  throw Malformed(why.toStdString());
}

// Only an absent key takes the fallback; null, a number or text all make the entry malformed.
bool readBool(const QJsonObject &object, const QString &key, bool fallback) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined())
    return fallback;
  if (!value.isBool())
    fail(u'"' + key + QStringLiteral("\" is no Boolean"));
  return value.toBool();
}

// An absent optional key gives empty text. A required one falls through to the type check and
// fails as "no text". An over-long text fails instead of being cut.
QString readText(const QJsonObject &object, const QString &key, bool required) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() && !required)
    return {};
  if (!value.isString())
    fail(u'"' + key + QStringLiteral("\" is no text"));
  const QString text = value.toString();
  if (required && text.isEmpty())
    fail(u'"' + key + QStringLiteral("\" is empty"));
  if (text.size() > kMaxUpdateText)
    fail(u'"' + key + QStringLiteral("\" is longer than %1 characters").arg(kMaxUpdateText));
  return text;
}

int readKind(const QJsonObject &object, const QString &key, int count) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined())
    return 0;
  const double number = value.toDouble(-1);
  if (!value.isDouble() || number != std::floor(number) || number < 0 || number >= count)
    fail(u'"' + key + QStringLiteral("\" is no whole number from 0 to %1").arg(count - 1));
  return static_cast<int>(number);
}

QString readMd5(const QJsonObject &object, const QString &key) {
  const QString code = readText(object, key, false);
  static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
  // An empty code is accepted, so an entry or login entry may carry no checksum.
  if (!code.isEmpty() && !hex.match(code).hasMatch())
    fail(u'"' + key + QStringLiteral("\" is no MD5 (32 hexadecimal digits)"));
  return code;
}

// A relative path that stays below its base: no root, no drive letter, no "..".
void requireContained(const QString &key, const QString &path) {
  QString unified = path;
  unified.replace(u'\\', u'/');
  // Backslashes are unified first, so a leading slash or backslash and a drive such as "C:" count
  // as rooted. "a\..\b" fails on its ".." component, while "a..b" and ".\x" pass. An empty path
  // also passes, which keeps Path optional.
  const bool rooted = unified.startsWith(u'/') ||
                      (unified.size() >= 2 && unified[1] == u':' && unified[0].isLetter());
  if (rooted || unified.split(u'/').contains(QStringLiteral("..")) || unified.contains(QChar()))
    fail(u'"' + key + QStringLiteral("\" leaves its base directory"));
}

// "$" stands for the resource folder and ".\" for the base directory itself.
void requireContainedTarget(const QString &path) {
  QString rest = path;
  // Only one leading "$" is removed, and the rest must pass the same test, so "$..\x" still fails.
  if (rest.startsWith(u'$'))
    rest.remove(0, 1);
  requireContained(QStringLiteral("Path"), rest);
}

TUpdateEntry readEntry(const QJsonValue &element) {
  if (!element.isObject())
    fail(QStringLiteral("no object"));
  const QJsonObject object = element.toObject();
  TUpdateEntry entry;
  entry.Enable = readBool(object, QStringLiteral("Enable"), true);
  entry.Url = readText(object, QStringLiteral("Url"), true);
  entry.Code = readMd5(object, QStringLiteral("Code"));
  entry.FileName = readText(object, QStringLiteral("FileName"), true);
  entry.Path = readText(object, QStringLiteral("Path"), false);
  entry.Zip = readBool(object, QStringLiteral("Zip"), false);
  entry.DownKind = readKind(object, QStringLiteral("DownKind"), kDownKinds);
  entry.DownType = readKind(object, QStringLiteral("DownType"), kDownTypes);
  requireContained(QStringLiteral("FileName"), entry.FileName);
  requireContainedTarget(entry.Path);
  return entry;
}

} // namespace

std::vector<TUpdateEntry> ReadUpdateEntries(const QJsonObject &document) {
  const QJsonValue member = document.value(QStringLiteral("updateItems"));
  if (member.isUndefined())
    return {};
  if (!member.isArray()) {
    DebugOut(QStringLiteral("server list: \"updateItems\" is no array; no update items taken"));
    return {};
  }
  const QJsonArray elements = member.toArray();
  std::vector<TUpdateEntry> entries;
  for (qsizetype i = 0; i < elements.size(); ++i) {
    // The limit counts positions, skipped elements included. Of 1005 elements, indices 0 to 999
    // are tried and the rest are dropped with one trace line.
    if (i >= kMaxUpdateEntries) {
      DebugOut(QStringLiteral("server list: update items after the first %1 skipped (%2 listed)")
                   .arg(kMaxUpdateEntries)
                   .arg(elements.size()));
      break;
    }
    try {
      // A malformed element is logged with its array index and skipped, so the returned entries
      // need not line up with array positions.
      entries.push_back(readEntry(elements.at(i)));
    } catch (const Malformed &why) {
      DebugOut(QStringLiteral("server list: update item %1 skipped: %2")
                   .arg(i)
                   .arg(QString::fromStdString(why.what())));
    }
  }
  return entries;
}

std::optional<TLoginVerEntry> ReadLoginVer(const QJsonObject &document) {
  const QJsonValue member = document.value(QStringLiteral("loginVer"));
  if (member.isUndefined())
    return std::nullopt;
  // One bad field drops the whole login entry, and TServerInfo::LoadSrvlist then keeps its current
  // LoginVer* values.
  try {
    if (!member.isObject())
      fail(QStringLiteral("no object"));
    const QJsonObject object = member.toObject();
    TLoginVerEntry entry;
    entry.LoginVerURL = readText(object, QStringLiteral("LoginVerURL"), true);
    entry.LoginVerFile = readText(object, QStringLiteral("LoginVerFile"), true);
    entry.LoginVerMD5 = readMd5(object, QStringLiteral("LoginVerMD5"));
    entry.LoginVerKind = readKind(object, QStringLiteral("LoginVerKind"), kDownKinds);
    entry.LoginVerZip = readBool(object, QStringLiteral("LoginVerZip"), false);
    requireContained(QStringLiteral("LoginVerFile"), entry.LoginVerFile);
    return entry;
  } catch (const Malformed &why) {
    DebugOut(QStringLiteral("server list: \"loginVer\" skipped: ") +
             QString::fromStdString(why.what()));
    return std::nullopt;
  }
}

} // namespace vexa
