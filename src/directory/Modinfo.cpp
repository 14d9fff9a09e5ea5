/*
 * Fills a TModinfo from one JSON document. Top-level texts and numbers come first, then nine
 * per-module texts from the first element of "modData". Each is read leniently through the json
 * helpers and echoed to the debugger output.
 */
#include "directory/Modinfo.h"

#include "core/Trace.h"
#include "directory/DirectoryError.h"
#include "directory/JsonRead.h"

#include <QJsonArray>

#include <utility>

namespace vexa {

void TModinfo::LoadFromText(const QString &text) {
  if (text.isEmpty())
    return;
  // The raw text is echoed before parsing, so even text that is not JSON appears in the debugger
  // output.
  DebugOut(text);
  const std::optional<QJsonObject> document = json::ParseObject(text);
  if (!document)
    return;

  resURL = json::ReadText(*document, QStringLiteral("resURL"), kMaxModinfoText);
  resVer = json::ReadText(*document, QStringLiteral("resVer"), kMaxModinfoText);
  refer = json::ReadText(*document, QStringLiteral("refer"), kMaxModinfoText);
  urlsuffix = json::ReadInteger(*document, QStringLiteral("urlsuffix"));
  currVersion = json::ReadInteger(*document, QStringLiteral("currVersion"));
  reviewVersion = json::ReadInteger(*document, QStringLiteral("reviewVersion"));
  DebugOut(QStringLiteral("resURL ") + resURL);
  DebugOut(QStringLiteral("resVer ") + resVer);
  DebugOut(QStringLiteral("refer ") + refer);

  const QJsonValue modData = document->value(QStringLiteral("modData"));
  // resURL, resVer, refer and the three numbers are already assigned when this throws.
  if (!modData.isArray())
    throw DirectoryError("module information without a \"modData\" array");
  const QJsonArray modules = modData.toArray();
  if (modules.isEmpty())
    return;

  // Only the first module is read. An element that is not an object reads as an empty object and
  // empties all nine fields.
  const QJsonObject first = modules.first().toObject();
  // One table binds each key to its member, so reading and logging walk the same list.
  const std::pair<const char *, QString *> fields[] = {
      {"id", &id},          {"name", &name},     {"logo", &logo},           {"srvlist", &srvlist},
      {"operid", &operid},  {"winURL", &winURL}, {"noticeURL", &noticeURL}, {"homeURL", &homeURL},
      {"helpURL", &helpURL}};
  for (const auto &[key, field] : fields)
    *field = json::ReadText(first, QString::fromLatin1(key), kMaxModinfoText);
  for (const auto &[key, field] : fields)
    DebugOut(QStringLiteral("ModeItemAray.") + QLatin1String(key) + u' ' + *field);
}

} // namespace vexa
