#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vexa {
// The user's temporary directory, without a trailing separator.
QString UserTempDirectory();
// A new GUID as 32 upper-case hexadecimal digits (unpack directories, script names).
QString NewGuidHex();
// Creates a new empty file "tmpXXXX.tmp" in the user's temporary directory and returns its path.
QString CreateTempFileName();

// Notes a file or directory this process made in the user's temporary directory (a download,
// an unpack directory, a replacement script), so that a later start can tell it is ours.
// CreateTempFileName notes its own files.
void RecordTempName(const QString &path);

// The template of a copy written beside `target` and renamed over it: "." NAME ".vexa-XXXXXX",
// six random letters and digits in place of the X (QTemporaryFile, mktemp).
QString PartialCopyTemplate(const QString &target);

// What a launcher killed in the middle of an update leaves behind: partial copies beside the
// targets in `writtenDirs` (and their folders), and the noted names in the temporary directory.
struct StaleTempSweep {
  QStringList writtenDirs;
  QDateTime processStart; // nothing modified since then is touched
  // A name in the temporary directory also has to be this quiet: another launcher (another
  // game's) may be running and share the directory.
  qint64 tempQuietSeconds = 600;
  // Bounds that keep a start quick when a launcher sits in a large folder.
  int maxDepth = 4;        // folders below each written directory
  int maxEntries = 20'000; // directory entries looked at, over the whole sweep
};
// Removes what is stale and returns the paths removed.
QStringList RemoveStaleTempFiles(const StaleTempSweep &sweep);
} // namespace vexa
