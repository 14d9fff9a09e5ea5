#include "directory/Srvlist.h"

#include "directory/DirectoryError.h"
#include "directory/JsonRead.h"

#include <QHash>
#include <QJsonArray>

#include <string>

namespace vexa {
namespace {

QJsonArray requireArray(const QJsonObject &document, const QString &key) {
  const QJsonValue value = document.value(key);
  if (!value.isArray())
    throw DirectoryError(QString(u"server list without a \"" + key + u"\" array").toStdString());
  return value.toArray();
}

// The positions of the "serverData" elements, by their 64-bit tag, in array order.
QHash<qint64, QList<qsizetype>> indexByTag(const QJsonArray &servers) {
  QHash<qint64, QList<qsizetype>> index;
  for (qsizetype i = 0; i < servers.size(); ++i)
    index[json::ReadInteger64(servers.at(i).toObject(), QStringLiteral("tag"))].append(i);
  return index;
}

} // namespace

const TServerItem_JSON *TServerGroupItem::Item(int index) const {
  return index >= 0 && index < Count() ? &items_[static_cast<size_t>(index)] : nullptr;
}

TServerItem_JSON &TServerGroupItem::Add(TServerItem_JSON item) {
  return items_.emplace_back(std::move(item));
}

const TServerGroupItem *TSrvlist::Group(int index) const {
  return index >= 0 && index < GroupCount() ? groups_[static_cast<size_t>(index)].get() : nullptr;
}

void TSrvlist::LoadFromText(const QString &text) {
  if (text.isEmpty())
    return;
  groups_.clear();
  const std::optional<QJsonObject> document = json::ParseObject(text);
  if (!document)
    return;

  resURL = json::ReadText(*document, QStringLiteral("resURL"));
  sceneURL = json::ReadText(*document, QStringLiteral("sceneURL"));
  gmResURL = json::ReadText(*document, QStringLiteral("gmResURL"));
  resVer = json::ReadText(*document, QStringLiteral("resVer"));
  refer = json::ReadText(*document, QStringLiteral("refer"));
  srvRoot = json::ReadText(*document, QStringLiteral("srvRoot"));

  for (const QJsonValue &element : requireArray(*document, QStringLiteral("serverGroup"))) {
    const QJsonObject group = element.toObject();
    groups_.push_back(
        std::make_unique<TServerGroupItem>(json::ReadText(group, QStringLiteral("name")),
                                           json::ReadInteger(group, QStringLiteral("tag")),
                                           json::ReadInteger(group, QStringLiteral("hide"))));
  }

  const QJsonValue custom = document->value(QStringLiteral("custom"));
  if (custom.isUndefined() || custom.isNull())
    throw DirectoryError("server list without \"custom\"");
  hideCopyright = json::ReadInteger(custom.toObject(), QStringLiteral("hideCopyright"));

  const QJsonArray servers = requireArray(*document, QStringLiteral("serverData"));
  const QHash<qint64, QList<qsizetype>> byTag = indexByTag(servers);
  // Every group with a tag lists every server with that tag, so a short document can pair
  // millions of entries.
  int listed = 0;
  for (const auto &group : groups_) {
    const auto matches = byTag.constFind(group->tag);
    if (matches == byTag.constEnd())
      continue;
    for (const qsizetype position : *matches) {
      if (++listed > kMaxListedServers)
        throw DirectoryError("server list lists more than " + std::to_string(kMaxListedServers) +
                             " servers");
      const QJsonObject server = servers.at(position).toObject();
      QString host = u's' +
                     QString::number(json::ReadInteger64(server, QStringLiteral("mainsrvid"))) +
                     u'-' + srvRoot;
      if (json::ReadInteger(server, QStringLiteral("state")) == 5)
        continue;
      const QString srvip = json::ReadText(server, QStringLiteral("srvip"));
      if (!srvip.isEmpty())
        host = srvip;
      TServerItem_JSON item;
      item.host = host;
      item.srvid = json::ReadText(server, QStringLiteral("srvid"));
      item.srvname = json::ReadText(server, QStringLiteral("srvname"));
      item.port = json::ReadText(server, QStringLiteral("port"));
      item.beta = json::ReadText(server, QStringLiteral("beta"));
      item.state = json::ReadText(server, QStringLiteral("state"));
      item.urlsuffix = json::ReadText(server, QStringLiteral("urlsuffix"));
      item.name_color = json::ReadText(server, QStringLiteral("name_color"));
      item.tag = json::ReadInteger(server, QStringLiteral("tag"));
      item.mainsrvid = json::ReadInteger(server, QStringLiteral("mainsrvid"));
      group->Add(std::move(item));
    }
  }
}

} // namespace vexa
