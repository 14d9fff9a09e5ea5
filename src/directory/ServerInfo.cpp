/*
 * Turns the parsed documents into the directory object's state. LoadModinfo copies the module
 * document's page addresses. LoadSrvlist flattens every group's entries into ServerList and copies
 * the update and micro-client members. ResetDirectory empties the lists between loads, so a new
 * load does not append to the old one. The document models Modinfo and Srvlist keep their parsed
 * contents alongside.
 */
#include "directory/ServerInfo.h"

#include "core/Trace.h"
#include "directory/DirectoryError.h"
#include "directory/JsonRead.h"

namespace vexa {
namespace {
constexpr qint32 kDefaultLoginPort = 7000;
constexpr qint32 kServerImageIndex = 1;
} // namespace

QString TServerItem::StateText() const {
  switch (State) {
  case 1:
    return QStringLiteral("-新服");
  case 2:
    return QStringLiteral("-畅通");
  case 3:
    return QStringLiteral("-爆满");
  case 4:
    return QStringLiteral("-维护");
  default:
    return {};
  }
}

TServerInfo::TServerInfo() = default;

// LoginVer*, SecurityFiles and the two document models are left as they are; only the lists, the
// page addresses and the display and micro-client options go back to their starting values.
void TServerInfo::ResetDirectory() {
  UpdateItems.Clear();
  ServerList.Clear();
  LoginURL.clear();
  PayURL.clear();
  HomeURL.clear();
  ContactURL.clear();
  ClassicsUI = true;
  FullScreen = false;
  VBlank = true;
  Do3D = true;
  DisplaySize = ds1024;
  MiniPwd.clear();
  MiniURL.clear();
  EnabledMini = false;
  AssistantKind = 0;
}

void TServerInfo::LoadModinfo(const QString &text) {
  DebugOut(QStringLiteral("ModInfo ") + text);
  Modinfo.LoadFromText(text);
  LoginURL = Modinfo.noticeURL;
  PayURL = Modinfo.homeURL;
  HomeURL = Modinfo.homeURL;
  ContactURL = Modinfo.helpURL;
}

void TServerInfo::LoadSrvlist(const QString &text) {
  Srvlist.LoadFromText(text);
  for (int g = 0; g < Srvlist.GroupCount(); ++g) {
    const TServerGroupItem &group = *Srvlist.Group(g);
    for (int i = 0; i < group.Count(); ++i) {
      const TServerItem_JSON &entry = *group.Item(i);
      // The state is checked before its server is added. A fault therefore leaves the servers of
      // earlier entries in ServerList, and it takes no update items, since those are copied only
      // after both loops.
      const std::optional<qint32> state = json::ParseDecimal32(entry.state);
      if (!state)
        throw DirectoryError(QString(u"server \"" + entry.srvname + "\" has the state \"" +
                                     entry.state + "\", which is no integer")
                                 .toStdString());
      TServerItem &server = ServerList.Add();
      server.GroupName = group.name;
      server.DisplayName = entry.srvname;
      server.Host = entry.host;
      // A port that is not a decimal integer, an empty one included, falls back to 7000 instead of
      // failing the load.
      server.Port = json::ParseDecimal32(entry.port).value_or(kDefaultLoginPort);
      server.Srvid = entry.srvid;
      server.State = *state;
      server.ImageIndex = kServerImageIndex;
    }
  }
  for (const TUpdateEntry &entry : Srvlist.updateItems) {
    TUpdateItem &item = UpdateItems.Add();
    item.Enable = entry.Enable;
    item.Url = entry.Url;
    item.Code = entry.Code;
    item.Zip = entry.Zip;
    item.FileName = entry.FileName;
    item.Path = entry.Path;
    // These casts stay inside the enums because ReadUpdateEntries rejects kinds outside 0 to 4 and
    // types outside 0 to 2; ReadLoginVer bounds LoginVerKind the same way.
    item.DownKind = static_cast<TupDownKind>(entry.DownKind);
    item.DownType = static_cast<TutDownType>(entry.DownType);
  }
  // Both micro-client members overwrite only when the document gave them: an absent "EnabledMini"
  // or an empty "MiniURL" keeps the current value, such as the one ResetDirectory set.
  if (Srvlist.enabledMini)
    EnabledMini = *Srvlist.enabledMini;
  if (!Srvlist.miniURL.isEmpty())
    MiniURL = Srvlist.miniURL;
  if (const auto &loginVer = Srvlist.loginVer) {
    LoginVerURL = loginVer->LoginVerURL;
    LoginVerFile = loginVer->LoginVerFile;
    LoginVerMD5 = loginVer->LoginVerMD5;
    LoginVerKind = static_cast<TupDownKind>(loginVer->LoginVerKind);
    LoginVerZip = loginVer->LoginVerZip;
  }
}

int TServerInfo::CountSystemUpdates() const {
  // Disabled entries are counted too; only the download type decides.
  return UpdateItems.CountIf([](const TUpdateItem &item) { return item.DownType == dtSystem; });
}

int TServerInfo::CountBackgroundUpdates() const {
  return UpdateItems.CountIf([](const TUpdateItem &item) { return item.DownType == dtBackground; });
}

void TServerInfo::SetResFolder(const QString &folder) {
  resFolder_ = folder.isEmpty() ? QStringLiteral("VexaResource\\") : folder;
}

} // namespace vexa
