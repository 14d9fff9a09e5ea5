#pragma once
// The on-demand table: update items fetched only when something asks for them, keyed by
// their upper-cased file name.
#include "directory/ServerInfo.h"

#include <QString>

#include <map>
#include <memory>

namespace vexa::update {

struct TFileItem {
  QString FileName; // upper case
  int State = 0;
  QString Url;
  QString Path;
  bool Zip = false;
  int Flag = 0;
  TupDownKind DownKind = dkHttp;
};

class TFileDownManager {
public:
  // Adds an item under the upper-cased file name; a name already present keeps its item.
  // Answers whether the item was added.
  bool Add(const QString &fileName, const QString &url, TupDownKind kind, bool zip, int flag,
           const QString &path);
  // The item of that file name (any case); null when there is none.
  const TFileItem *Find(const QString &fileName) const;
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }

private:
  std::map<QString, std::unique_ptr<TFileItem>> items_;
};

extern TFileDownManager g_FileDownManager;

// Adds every enabled dtDownIfNeed item of the server information to the table. Nothing is
// downloaded.
void RegisterOnDemandItems(const TServerInfo &info, TFileDownManager &table);

} // namespace vexa::update
