// The server-list document, with its update members.
#include "FuzzSupport.h"

#include "directory/DirectoryError.h"
#include "directory/Srvlist.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  TSrvlist list;
  try {
    // The limits are also checked after a refusal, on whatever the list holds.
    list.LoadFromText(QString::fromUtf8(fuzz::Bytes(data, size)));
  } catch (const DirectoryError &) {
  }
  int servers = 0;
  // Servers are counted across all groups, so the total limit holds however they are spread.
  for (int g = 0; g < list.GroupCount(); ++g)
    servers += list.Group(g)->Count();
  if (list.GroupCount() > kMaxServerGroups || servers > kMaxListedServers)
    fuzz::Finding("a server list beyond its limits was kept");
  // At most 1000 update items may be kept.
  if (list.updateItems.size() > 1000)
    fuzz::Finding("more update items than the limit were kept");
  return 0;
}
