/*
 * Turns request and description names into URL paths and checked paths under the game directory,
 * and writes downloads there. Both writers first go through PrepareTarget, which refuses a link as
 * the target and any folder that resolves outside the game directory. WriteFileAtomically replaces
 * a whole file through QSaveFile. PatchFileAtomically copies the current file to a temporary file
 * beside it, patches the copy and renames it over the original. Every failure throws
 * ResourceFileError.
 */
#include "minires/MiniResPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>

#include <filesystem>

namespace vexa {
namespace {

// Splits on both backslash and slash and keeps empty pieces, so "\data\x" gives "", "data", "x",
// and PathInGameDirectory refuses the empty segment.
QStringList Segments(const QString &name) {
  return name.split(QRegularExpression(QStringLiteral("[\\\\/]")));
}

[[noreturn]] void RefuseFile(const QString &what) {
  throw ResourceFileError(what.toStdString());
}

// Creates the file's folder and checks that it and the file stay inside the game directory.
void PrepareTarget(const QString &gameDirectory, const QString &path) {
  const QFileInfo target(path);
  // Only the file itself is tested for a link here; its folder is checked through its canonical
  // path below.
  if (target.isSymLink())
    RefuseFile(QStringLiteral("refusing to write through the link ") + path);
  // The folder has to exist before canonicalFilePath is read, because that gives an empty string
  // for a path that does not exist.
  if (!QDir().mkpath(target.absolutePath()))
    RefuseFile(QStringLiteral("cannot create the folder of ") + path);
  const QString root = QFileInfo(gameDirectory).canonicalFilePath();
  const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
  // An empty root means the game directory cannot be resolved, so the write is refused. The added
  // '/' keeps a folder such as "/game2" from passing for the root "/game".
  if (root.isEmpty() || (folder != root && !folder.startsWith(root + '/')))
    RefuseFile(path + QStringLiteral(" lies outside the game directory"));
}

void CopyInto(QFile &source, QFile &target) {
  while (!source.atEnd()) {
    const QByteArray chunk = source.read(1024 * 1024);
    // An empty read before atEnd counts as a failure, so the loop cannot spin on a read that makes
    // no progress.
    if (chunk.isEmpty() || target.write(chunk) != chunk.size())
      RefuseFile(QStringLiteral("cannot copy ") + source.fileName());
  }
}

} // namespace

QString ResourceUrlPath(const QString &name) {
  QStringList encoded;
  // Each segment is encoded on its own, so "a b\c" becomes "a%20b/c" and an encoded name cannot
  // bring in a '/'.
  for (const QString &segment : Segments(name))
    encoded << QString::fromLatin1(QUrl::toPercentEncoding(segment));
  return encoded.join('/');
}

std::optional<QString> PathInGameDirectory(const QString &gameDirectory, const QString &name) {
  const QStringList segments = Segments(name);
  for (const QString &segment : segments)
    if (segment.isEmpty() || segment == "." || segment == ".." || segment.contains(':'))
      return std::nullopt;
  // Relies on gameDirectory ending in a separator: "data\body.zil" becomes gameDirectory +
  // "data/body.zil".
  return gameDirectory + segments.join('/');
}

void WriteFileAtomically(const QString &gameDirectory, const QString &path,
                         const QByteArray &bytes) {
  PrepareTarget(gameDirectory, path);
  QSaveFile file(path);
  // Without the direct-write fallback, a folder where no temporary file can be made fails the
  // commit instead of writing over the file in place.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    RefuseFile(QStringLiteral("cannot write ") + path + ": " + file.errorString());
}

void PatchFileAtomically(const QString &gameDirectory, const QString &path, qint64 offset,
                         const QByteArray &bytes, qint64 fileSize) {
  PrepareTarget(gameDirectory, path);
  // The copy is made in the target's own folder so that the rename below stays on one file system.
  QTemporaryFile copy(path + QStringLiteral(".XXXXXX.tmp"));
  if (!copy.open())
    RefuseFile(QStringLiteral("cannot create a copy of ") + path);
  QFile original(path);
  if (original.exists()) {
    if (!original.open(QIODevice::ReadOnly))
      RefuseFile(QStringLiteral("cannot read ") + path);
    CopyInto(original, copy);
  }
  // The copy takes the original's permissions, or owner read-write and read for everyone else when
  // there was no original.
  copy.setPermissions(original.exists() ? original.permissions()
                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
  // The file only grows, never shrinks. With fileSize 10,000 and an existing 4,000-byte file, the
  // copy is zero-extended to 10,000 before a part is written at offset 8,000. With no original,
  // the whole file starts as zeros.
  if (copy.size() < fileSize && !copy.resize(fileSize))
    RefuseFile(QStringLiteral("cannot extend ") + path);
  if (!copy.seek(offset) || copy.write(bytes) != bytes.size() || !copy.flush())
    RefuseFile(QStringLiteral("cannot write into ") + path);
  copy.close();
  std::error_code error;
  // std::filesystem::rename replaces an existing target. If any earlier step throws, the
  // QTemporaryFile destructor deletes the copy.
  std::filesystem::rename(copy.fileName().toStdString(), path.toStdString(), error);
  if (error)
    RefuseFile(QStringLiteral("cannot replace ") + path + ": " +
               QString::fromStdString(error.message()));
  // After the rename the temporary name no longer exists, so automatic removal is switched off.
  copy.setAutoRemove(false);
}

} // namespace vexa
