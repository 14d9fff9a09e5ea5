#pragma once
// The server list document: server groups and the game servers listed under them.
#include "directory/UpdateEntries.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vexa {

// Far above any real server list; a document that pairs more servers with groups than this,
// or holds more groups, would only exhaust memory. Such a document fails to load.
inline constexpr int kMaxListedServers = 10000;
inline constexpr int kMaxServerGroups = kMaxListedServers;
// Every text of the document is cut to this many characters: that holds any host name (DNS
// allows 253) and any number, so only absurdly long display texts lose their tail.
inline constexpr qsizetype kMaxServerListText = 256;

// One listed server as the document gives it.
class TServerItem_JSON {
public:
  QString name_color;
  QString host; // "srvip", or built as "s<mainsrvid>-<srvRoot>" when that is empty
  QString srvid;
  QString srvname;
  QString port;
  QString beta;
  QString state; // the state as text
  QString urlsuffix;
  qint32 mainsrvid = 0;
  qint32 tag = 0;
};

class TServerGroupItem {
public:
  TServerGroupItem(QString name, qint32 tag, qint32 hide)
      : name(std::move(name)), tag(tag), hide(hide) {}

  int Count() const { return static_cast<int>(items_.size()); }
  // Null when the index is outside the group.
  const TServerItem_JSON *Item(int index) const;
  TServerItem_JSON &Add(TServerItem_JSON item);

  QString name;
  qint32 tag = 0;
  qint32 hide = 0;

private:
  std::vector<TServerItem_JSON> items_;
};

class TSrvlist {
public:
  // Parses one document, replacing all groups. Text that is not JSON leaves no groups.
  // Throws DirectoryError when "serverGroup" or "serverData" is missing or no array, or
  // "custom" is missing, when it holds more than kMaxServerGroups groups (before any is
  // created), or when its groups list more than kMaxListedServers servers; groups and
  // entries created before the fault stay.
  void LoadFromText(const QString &text);

  int GroupCount() const { return static_cast<int>(groups_.size()); }
  // Null when the index is outside the list.
  const TServerGroupItem *Group(int index) const;

  QString resURL;
  QString sceneURL;
  QString gmResURL;
  QString resVer;
  QString refer;
  QString srvRoot;
  qint32 hideCopyright = 0;
  // The optional update members, read once the servers are; empty when absent.
  std::vector<TUpdateEntry> updateItems;
  std::optional<TLoginVerEntry> loginVer;
  // The optional micro-client members "EnabledMini" (true or a non-zero number) and "MiniURL";
  // nothing when absent.
  std::optional<bool> enabledMini;
  QString miniURL;

private:
  void readMiniMembers(const QJsonObject &document);
  std::vector<std::unique_ptr<TServerGroupItem>> groups_;
};

} // namespace vexa
