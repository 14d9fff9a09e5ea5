/*
 * Keeps the table of files fetched on demand, keyed by the upper-cased file name, and fills it
 * from the server's update items that are enabled and marked download-if-needed. Find upper-cases
 * the name as well, so lookups ignore case.
 */
#include "update/FileDownManager.h"

namespace vexa::update {

TFileDownManager g_FileDownManager;

bool TFileDownManager::Add(const QString &fileName, const QString &url, TupDownKind kind, bool zip,
                           int flag, const QString &path) {
  const QString key = fileName.toUpper();
  // The first registration of a name wins; a later one is refused.
  if (items_.count(key) != 0)
    return false;
  auto item = std::make_unique<TFileItem>();
  item->FileName = key;
  item->Url = url;
  item->Path = path;
  item->Zip = zip;
  item->Flag = flag;
  item->DownKind = kind;
  items_.emplace(key, std::move(item));
  return true;
}

const TFileItem *TFileDownManager::Find(const QString &fileName) const {
  const auto found = items_.find(fileName.toUpper());
  return found == items_.end() ? nullptr : found->second.get();
}

void RegisterOnDemandItems(const TServerInfo &info, TFileDownManager &table) {
  for (int index = 0; index < info.UpdateItems.Count(); ++index) {
    const TUpdateItem &item = info.UpdateItems[index];
    if (item.Enable && item.DownType == dtDownIfNeed)
      table.Add(item.FileName, item.Url, item.DownKind, item.Zip, 0, item.Path);
  }
}

} // namespace vexa::update
