#pragma once
// Where the resource service's downloads come from and go to. Names come from game clients and
// the description document, so every one is checked before it becomes a path.
#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace vexa {

class ResourceFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "data\body.zil3" → "data/body.zil3" with every segment percent-encoded.
QString ResourceUrlPath(const QString &name);

// The name ("data\body.zil", "res/map/a.map") as a path under gameDirectory (which ends with a
// separator); nothing when it is absolute, has a drive, an empty, "." or ".." segment.
std::optional<QString> PathInGameDirectory(const QString &gameDirectory, const QString &name);

// Replaces the file with bytes through a temporary file and a rename, creating the folders.
// Throws ResourceFileError when the file is a link or its folder resolves outside the game
// directory, or the write fails.
void WriteFileAtomically(const QString &gameDirectory, const QString &path,
                         const QByteArray &bytes);

// Writes bytes at offset into a copy of the file (created, or extended to fileSize, when
// shorter) that then replaces it. Throws as WriteFileAtomically does.
void PatchFileAtomically(const QString &gameDirectory, const QString &path, qint64 offset,
                         const QByteArray &bytes, qint64 fileSize);

} // namespace vexa
