#pragma once
// The server list's optional update members: "updateItems" (files to fetch) and "loginVer"
// (where the launcher's own newer version lives). Read strictly: an entry with a wrong type,
// an out-of-range kind or a path that leaves its base directory is skipped with a trace line,
// since fetching the wrong file or writing outside the game is worse than fetching nothing.
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace vexa {

// Far above any real list; entries after this many are skipped.
inline constexpr int kMaxUpdateEntries = 1000;
// Addresses of the cloud stores run long; a cut address or path would fetch or write the
// wrong file, so a longer text makes its entry malformed instead of being cut.
inline constexpr qsizetype kMaxUpdateText = 2048;

// One "updateItems" element; the kinds are checked against TupDownKind / TutDownType.
struct TUpdateEntry {
  bool Enable = true;
  QString Url;
  QString Code;
  QString FileName;
  QString Path;
  bool Zip = false;
  int DownKind = 0;
  int DownType = 0;
};

struct TLoginVerEntry {
  QString LoginVerURL;
  QString LoginVerFile;
  QString LoginVerMD5;
  int LoginVerKind = 0;
  bool LoginVerZip = false;
};

// The well-formed elements of the document's "updateItems", in order; none when it is absent.
std::vector<TUpdateEntry> ReadUpdateEntries(const QJsonObject &document);
// The document's "loginVer"; nothing when it is absent or malformed.
std::optional<TLoginVerEntry> ReadLoginVer(const QJsonObject &document);

} // namespace vexa
