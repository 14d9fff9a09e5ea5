/*
 * Walks the source folder in sorted path order, cutting each .zil or .data library into part files
 * at the image offsets from its ".images" sidecar, and writing every other file zlib-compressed
 * with ".z" appended. Each library contributes an object with its name, size, part byte ranges and
 * the part index of each image; other files contribute their listed name. The JSON description is
 * checked with LoadPackageDescription and only then written, so a description the loader rejects
 * is never written, though parts and .z files already written remain. Every failure throws
 * PackError through Fail.
 */
#include "ResourcePack.h"

#include "minires/DownLoaderManager.h"
#include "minires/MiniResFileInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <zlib.h>

namespace vexa::pack {
namespace {

constexpr char kImagesSuffix[] = ".images";

[[noreturn]] void Fail(const QString &what) {
  throw PackError(what.toStdString());
}

bool IsLibrary(const QString &path) {
  return path.endsWith(".zil", Qt::CaseInsensitive) || path.endsWith(".data", Qt::CaseInsensitive);
}

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    Fail("cannot read " + path);
  return file.readAll();
}

// Parent folders are created first; QSaveFile writes to a temporary file and replaces the target
// only on commit, so a failed write leaves no partial file at path.
void WriteAll(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    Fail("cannot write " + path);
}

// compressBound gives the worst-case output size; compress2 overwrites length with the bytes
// actually produced, and the buffer is cut to that.
QByteArray Compress(const QByteArray &bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  QByteArray out(static_cast<qsizetype>(length), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef *>(out.data()), &length,
                reinterpret_cast<const Bytef *>(bytes.constData()),
                static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
    Fail("zlib cannot compress");
  out.truncate(static_cast<qsizetype>(length));
  return out;
}

// Blank lines are skipped. For a 100-byte library, "0 40 90" on three lines gives {0, 40, 90}; a
// first value of 10, a repeated 40 or a value of 100 fails.
std::vector<qint64> ImageOffsets(const QString &sidecar, qint64 size) {
  if (!QFile::exists(sidecar))
    Fail("the library needs its image offsets in " + sidecar);
  std::vector<qint64> offsets;
  for (const QByteArray &line : ReadAll(sidecar).split('\n')) {
    if (line.trimmed().isEmpty())
      continue;
    bool ok = false;
    const qint64 offset = line.trimmed().toLongLong(&ok);
    if (!ok || offset < 0 || offset >= size || (!offsets.empty() && offset <= offsets.back()) ||
        (offsets.empty() && offset != 0))
      Fail(sidecar + ": offsets must start at 0, ascend and lie inside the library");
    offsets.push_back(offset);
  }
  if (offsets.empty())
    Fail(sidecar + " lists no image");
  return offsets;
}

// Cuts the library at image boundaries, writes each part and describes the library.
QJsonObject PackLibrary(const QString &path, const QString &name, const PackOptions &options,
                        PackSummary &summary) {
  const QByteArray bytes = ReadAll(path);
  if (bytes.size() > 0xffffffffLL)
    Fail(path + " is larger than 4 GiB");
  const std::vector<qint64> offsets = ImageOffsets(path + kImagesSuffix, bytes.size());
  QJsonArray parts, images;
  qint64 partStart = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Image i runs from its own offset to the next image's offset, or to the end of the library
    // for the last image.
    const qint64 imageEnd = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
    // parts.size() is the index of the part still being filled, so every image maps to the part
    // that will hold it.
    images.append(parts.size());
    const bool last = i + 1 == offsets.size();
    // A part closes after the image that brings it to at least partBytes, so a part can exceed
    // partBytes by nearly one image. With partBytes 64, offsets {0, 40, 90} and size 100: part 0
    // is [0, 90), part 1 is [90, 100), and images is [0, 0, 1].
    if (last || imageEnd - partStart >= options.partBytes) {
      // Backslashes become slashes and the part number is appended without a separator:
      // "data\\Items.zil" writes "data/Items.zil0", "data/Items.zil1" and so on.
      WriteAll(options.output + '/' + QString(name).replace('\\', '/') +
                   QString::number(parts.size()),
               bytes.mid(partStart, imageEnd - partStart));
      parts.append(QJsonArray{partStart, imageEnd});
      partStart = imageEnd;
    }
  }
  ++summary.libraries;
  summary.parts += static_cast<int>(parts.size());
  return {{"name", name}, {"size", bytes.size()}, {"parts", parts}, {"images", images}};
}

// Prefix match is case-sensitive: with basePath "res\\", "res\\a.txt" lists as "a.txt" and
// "img\\b.txt" stays as is. Only plain files pass through here; libraries keep their full name.
QString ListedName(const QString &name, const QString &basePath) {
  return !basePath.isEmpty() && name.startsWith(basePath) ? name.mid(basePath.size()) : name;
}

} // namespace

PackSummary BuildResourceTree(const PackOptions &options) {
  const QDir source(options.source);
  if (!source.exists())
    Fail("no resource folder " + options.source);
  if (options.partBytes <= 0)
    Fail("the part size must be positive");
  PackSummary summary;
  QJsonArray libraries, files;
  QStringList paths;
  // All paths are collected and sorted before any work, so part numbering and listing order do not
  // depend on directory iteration order.
  QDirIterator it(options.source, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    paths << it.next();
  paths.sort();
  for (const QString &path : paths) {
    // Sidecars are never packed or listed; they are read only through their library in
    // ImageOffsets.
    if (path.endsWith(kImagesSuffix))
      continue;
    const QString name = source.relativeFilePath(path).replace('/', '\\');
    if (IsLibrary(path)) {
      libraries.append(PackLibrary(path, name, options, summary));
    } else {
      // The output path keeps forward slashes from the relative path; only the listed name uses
      // backslashes.
      WriteAll(options.output + '/' + source.relativeFilePath(path) + ".z",
               Compress(ReadAll(path)));
      files.append(ListedName(name, options.basePath));
      ++summary.files;
    }
  }
  QJsonObject document{{"format", 1}, {"libraries", libraries}, {"files", files}};
  if (!options.basePath.isEmpty())
    document["basePath"] = options.basePath;
  const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
  try {
    LoadPackageDescription(text); // what the launcher will refuse must not leave here
  } catch (const std::exception &error) {
    // The loader's own message becomes the PackError text.
    Fail(QString::fromStdString(error.what()));
  }
  WriteAll(options.output + '/' + QString::fromLatin1(kPackageDescriptionName), text);
  return summary;
}

} // namespace vexa::pack
