#pragma once
// The game-module information document: resource locations, versions and, above all, the
// address of the server list.
#include <QString>

namespace vexa {

// Its texts are addresses: each is cut to this many characters, the longest address that
// browsers and web servers commonly take.
inline constexpr qsizetype kMaxModinfoText = 2048;

class TModinfo {
public:
  // Parses one document into the fields. Text that is not JSON changes nothing. Throws
  // DirectoryError when "modData" is missing or no array, after the top-level fields
  // have been stored. An empty "modData" keeps the per-module fields.
  void LoadFromText(const QString &text);

  QString resURL;
  QString resVer;
  QString refer;
  qint32 urlsuffix = 0;
  qint32 currVersion = 0;
  qint32 reviewVersion = 0;
  // From the first element of "modData".
  QString id;
  QString name;
  QString logo;
  QString srvlist; // address of the server list document
  QString operid;
  QString winURL;
  QString noticeURL;
  QString homeURL;
  QString helpURL;
};

} // namespace vexa
