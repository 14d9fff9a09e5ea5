/*
 * Parses the server-list JSON into TSrvlist. The group array becomes TServerGroupItem objects, and
 * each group then receives every "serverData" element whose tag equals its own, found through an
 * index built once by tag. Texts are cut to kMaxServerListText and elements in state 5 are left
 * out. The update and micro-client members are read last, once every group is filled. The limits
 * on groups and pairings turn an oversized document into a DirectoryError instead of exhausting
 * memory.
 */
#include "directory/Srvlist.h"

#include "directory/DirectoryError.h"
#include "directory/JsonRead.h"

#include <QHash>
#include <QJsonArray>

#include <optional>
#include <string>

namespace vexa {
namespace {

QJsonArray requireArray(const QJsonObject &document, const QString &key) {
  const QJsonValue value = document.value(key);
  if (!value.isArray())
    throw DirectoryError(QString(u"server list without a \"" + key + u"\" array").toStdString());
  return value.toArray();
}

QString boundedText(const QJsonObject &object, const char *key) {
  return json::ReadText(object, QString::fromLatin1(key), kMaxServerListText);
}

// The positions of the "serverData" elements, by their 64-bit tag, in array order.
QHash<qint64, QList<qsizetype>> indexByTag(const QJsonArray &servers) {
  // A tag carried by several elements maps to all of their positions, so one group can receive
  // many servers.
  QHash<qint64, QList<qsizetype>> index;
  for (qsizetype i = 0; i < servers.size(); ++i)
    index[json::ReadInteger64(servers.at(i).toObject(), QStringLiteral("tag"))].append(i);
  return index;
}

// One "serverData" element as listed, or nothing when its state (5) keeps it off the list.
std::optional<TServerItem_JSON> readServer(const QJsonObject &server, const QString &srvRoot) {
  // The host is built before the state check. With mainsrvid 12 and srvRoot "root", the fallback
  // is "s12-root", and it is used only when "srvip" is empty.
  QString host = u's' + QString::number(json::ReadInteger64(server, QStringLiteral("mainsrvid"))) +
                 u'-' + srvRoot;
  if (json::ReadInteger(server, QStringLiteral("state")) == 5)
    return std::nullopt;
  const QString srvip = boundedText(server, "srvip");
  if (!srvip.isEmpty())
    host = srvip;
  TServerItem_JSON item;
  item.host = host;
  item.srvid = boundedText(server, "srvid");
  item.srvname = boundedText(server, "srvname");
  item.port = boundedText(server, "port");
  item.beta = boundedText(server, "beta");
  item.state = boundedText(server, "state");
  item.urlsuffix = boundedText(server, "urlsuffix");
  item.name_color = boundedText(server, "name_color");
  item.tag = json::ReadInteger(server, QStringLiteral("tag"));
  item.mainsrvid = json::ReadInteger(server, QStringLiteral("mainsrvid"));
  return item;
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
  // Empty text returns before anything is cleared, so the previous groups and members stay. Any
  // other text first clears the groups and the optional members, so text that is not JSON leaves
  // them empty.
  if (text.isEmpty())
    return;
  groups_.clear();
  updateItems.clear();
  loginVer.reset();
  enabledMini.reset();
  miniURL.clear();
  const std::optional<QJsonObject> document = json::ParseObject(text);
  if (!document)
    return;

  resURL = boundedText(*document, "resURL");
  sceneURL = boundedText(*document, "sceneURL");
  gmResURL = boundedText(*document, "gmResURL");
  resVer = boundedText(*document, "resVer");
  refer = boundedText(*document, "refer");
  srvRoot = boundedText(*document, "srvRoot");

  const QJsonArray groups = requireArray(*document, QStringLiteral("serverGroup"));
  // Checked before any group is created, so an oversized document leaves no groups behind.
  if (groups.size() > kMaxServerGroups)
    throw DirectoryError("server list holds more than " + std::to_string(kMaxServerGroups) +
                         " groups");
  for (const QJsonValue &element : groups) {
    const QJsonObject group = element.toObject();
    groups_.push_back(std::make_unique<TServerGroupItem>(
        boundedText(group, "name"), json::ReadInteger(group, QStringLiteral("tag")),
        json::ReadInteger(group, QStringLiteral("hide"))));
  }

  const QJsonValue custom = document->value(QStringLiteral("custom"));
  // Only an absent or null "custom" fails. Any other value is read as an object, and a non-object
  // reads as an empty one.
  if (custom.isUndefined() || custom.isNull())
    throw DirectoryError("server list without \"custom\"");
  hideCopyright = json::ReadInteger(custom.toObject(), QStringLiteral("hideCopyright"));

  const QJsonArray servers = requireArray(*document, QStringLiteral("serverData"));
  const QHash<qint64, QList<qsizetype>> byTag = indexByTag(servers);
  // Every group with a tag lists every server with that tag, so a short document can pair
  // millions of entries. A server listed under several groups is read once and its texts
  // are shared.
  QHash<qsizetype, std::optional<TServerItem_JSON>> read;
  int listed = 0;
  for (const auto &group : groups_) {
    const auto matches = byTag.constFind(group->tag);
    if (matches == byTag.constEnd())
      continue;
    for (const qsizetype position : *matches) {
      // The count covers pairings, not distinct servers, and it includes elements later dropped
      // for state 5. For example, two groups sharing a tag that 5001 elements carry make 10002
      // pairings, so the load fails.
      if (++listed > kMaxListedServers)
        throw DirectoryError("server list lists more than " + std::to_string(kMaxListedServers) +
                             " servers");
      // The cache keeps the result of readServer, a dropped element included, so each element is
      // parsed once however many groups list it.
      auto server = read.find(position);
      if (server == read.end())
        server = read.insert(position, readServer(servers.at(position).toObject(), srvRoot));
      if (*server)
        group->Add(**server);
    }
  }
  // Read only after all groups are filled, so a DirectoryError above leaves these members cleared.
  updateItems = ReadUpdateEntries(*document);
  loginVer = ReadLoginVer(*document);
  readMiniMembers(*document);
}

void TSrvlist::readMiniMembers(const QJsonObject &document) {
  const QJsonValue enabled = document.value(QStringLiteral("EnabledMini"));
  // Any other type, such as the text "true", leaves enabledMini empty.
  if (enabled.isBool())
    enabledMini = enabled.toBool();
  else if (enabled.isDouble())
    enabledMini = enabled.toDouble() != 0;
  // An address cut short would fetch the wrong files: a longer one is ignored.
  const QString url = json::ReadText(document.value(QStringLiteral("MiniURL")));
  // A longer "MiniURL" leaves miniURL empty, which TServerInfo::LoadSrvlist treats as absent.
  if (url.size() <= kMaxUpdateText)
    miniURL = url;
}

} // namespace vexa
