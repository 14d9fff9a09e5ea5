#pragma once
// The directory object: both documents' models, the selectable servers, the update entries
// and the launcher options with their fixed defaults.
#include "common/Collections.h"
#include "directory/Modinfo.h"
#include "directory/Srvlist.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vexa {

enum TupDownKind { dkHttp, dkBAIDUNetDisk, dt360NetDisk, dkFtp, dkAlbum };
enum TutDownType { dtSystem, dtBackground, dtDownIfNeed };
enum TDisplaySize { dsNormal, ds1024, ds800 };

// One selectable server. Its availability flag is the inherited enabled flag: true at
// creation, set again when the entry is selected; the server tree colours entries by it.
class TServerItem : public TuCollectionItem {
public:
  // Shown after the display name: 1 "-新服", 2 "-畅通", 3 "-爆满", 4 "-维护", else empty.
  QString StateText() const;
  bool Available() const { return Enabled; }
  void SetAvailable(bool available) { Enabled = available; }

  bool Enable = true;
  qint32 Port = 0;
  QString Host;
  QString ServerName;
  QString GroupName;
  QByteArray Key;
  QString DisplayName;
  qint32 ImageIndex = -1;
  QString Srvid;
  qint32 State = 0;
};

// One file to fetch.
class TUpdateItem : public TuCollectionItem {
public:
  bool Enable = true;
  QString Url;
  QString Code;
  bool Zip = false;
  QString FileName;
  QString Path;
  TupDownKind DownKind = dkHttp;
  TutDownType DownType = dtSystem;
};

class TSecurityFile : public TuCollectionItem {
public:
  QString FileName;
  QString Password;
};

using TServerList = TuCollection<TServerItem>;
using TUpdateItems = TuCollection<TUpdateItem>;
using TSecurityFiles = TuCollection<TSecurityFile>;

class TServerInfo : public TPersistent {
public:
  TServerInfo();
  TServerInfo(const TServerInfo &) = delete;
  TServerInfo &operator=(const TServerInfo &) = delete;

  // Clears the update entries, the servers and the four page addresses and puts the
  // display and micro-client options back to their defaults.
  void ResetDirectory();
  // Loads a module-information document and copies its page addresses. Throws as
  // TModinfo::LoadFromText does.
  void LoadModinfo(const QString &text);
  // Loads a server-list document and appends its servers to ServerList (which it does not
  // empty). Throws DirectoryError when the document is incomplete or a listed server's
  // state is no decimal integer; servers added before the fault stay. Once every server is
  // in, the document's update items are appended to UpdateItems and its "loginVer" sets the
  // LoginVer* options (absent: they keep their values).
  void LoadSrvlist(const QString &text);

  int CountSystemUpdates() const;
  int CountBackgroundUpdates() const;

  // An empty folder stands for "VexaResource\".
  const QString &ResFolder() const { return resFolder_; }
  void SetResFolder(const QString &folder);

  QString LoginURL;
  QString PayURL;
  QString HomeURL;
  QString ContactURL;
  bool EnabledMini = false;
  QString MiniURL;
  QString MiniPwd;
  TServerList ServerList{this};
  TUpdateItems UpdateItems{this};
  TSecurityFiles SecurityFiles{this};
  TDisplaySize DisplaySize = ds1024;
  bool Do3D = true;
  bool VBlank = true;
  bool CreateShortCut = true;
  bool FullScreen = false;
  bool ClassicsUI = true;
  QString LoginVerURL;
  QString LoginVerFile;
  QString LoginVerMD5;
  TupDownKind LoginVerKind = dkHttp;
  bool LoginVerZip = false;
  bool AutoClientType = true;
  std::uint8_t ClientType = 0;
  std::uint8_t MaxClient = 3;
  std::uint8_t AssistantKind = 0;
  QString ClientFileName = QStringLiteral("Corvane.exe");
  bool IDLetterNum = false;
  bool IDFirstLetter = false;
  bool IDShowName = true;
  bool IDNameReq = false;
  bool IDShowBirth = true;
  bool IDBirthReq = false;
  bool IDShowQS = true;
  bool IDQSReq = false;
  bool IDShowMail = true;
  bool IDMailReq = false;
  bool IDShowQQ = true;
  bool IDQQReq = false;
  bool IDShowID = true;
  bool IDIDReq = false;
  bool IDShowMobile = true;
  bool IDMobileReq = false;
  QString SrvListurl;
  TModinfo Modinfo;
  TSrvlist Srvlist;

private:
  QString resFolder_;
};

} // namespace vexa
