/*
 * Reads the JSON package description into a TMiniResFilePackage: libraries, each a
 * TImageFilePartInfo mapping image numbers to byte ranges (parts) of the library file, and plain
 * files, both keyed by upper-cased names. LoadPackageDescription checks size, format and every
 * name, offset and part against fixed limits, throwing PackageDescriptionError at the first value
 * out of bounds, so a returned package has only parts inside their library and image entries that
 * are -1 or a listed part. Each library carries per-part state and tick arrays of atomics, with
 * part numbers validPart rejects answered by fixed defaults.
 */
#include "minires/MiniResFileInfo.h"

#include "common/Ansi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <string>

namespace vexa {

// steady_clock milliseconds cut to 32 bits, so the count wraps about every 49.7 days; differences
// taken as uint32 stay right across the wrap.
std::uint32_t SystemTickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Every part starts as psEmpty with tick 0; each atomic array has one slot per range.
TImageFilePartInfo::TImageFilePartInfo(std::vector<std::int32_t> imageToPart,
                                       std::vector<TPartStartEnd> ranges, std::uint8_t libraryKind,
                                       QString fileName, std::uint32_t fileSize)
    : ImageToPart(std::move(imageToPart)), PartRanges(std::move(ranges)),
      PartCount(static_cast<std::int32_t>(PartRanges.size())),
      ImageCount(static_cast<std::int32_t>(ImageToPart.size())), LibraryKind(libraryKind),
      FileName(std::move(fileName)), FileSize(fileSize),
      PartStates(new std::atomic<std::uint8_t>[PartRanges.size()]),
      PartTicks(new std::atomic<std::uint32_t>[PartRanges.size()]) {
  for (std::int32_t p = 0; p < PartCount; ++p) {
    PartStates[static_cast<size_t>(p)] = psEmpty;
    PartTicks[static_cast<size_t>(p)] = 0;
  }
}

// An image outside 0..ImageCount-1 maps to part 0; a -1 from the description passes through for
// images no part holds.
std::int32_t TImageFilePartInfo::PartOfImage(std::int32_t image) const {
  return image >= 0 && image < ImageCount ? ImageToPart[static_cast<size_t>(image)] : 0;
}

// A part validPart rejects reads as psError instead of indexing the array.
TPartState TImageFilePartInfo::GetPartState(std::int32_t part) const {
  return validPart(part) ? static_cast<TPartState>(PartStates[static_cast<size_t>(part)].load())
                         : psError;
}

void TImageFilePartInfo::SetPartState(std::int32_t part, TPartState state) {
  if (validPart(part))
    PartStates[static_cast<size_t>(part)] = state;
}

// A part validPart rejects reports Tick() rather than a stored value.
std::uint32_t TImageFilePartInfo::GetPartTick(std::int32_t part) const {
  return validPart(part) ? PartTicks[static_cast<size_t>(part)].load() : Tick();
}

void TImageFilePartInfo::SetPartTick(std::int32_t part, std::uint32_t tick) {
  if (validPart(part))
    PartTicks[static_cast<size_t>(part)] = tick;
}

// Null for a rejected part, so callers must check it.
const TPartStartEnd *TImageFilePartInfo::PartRange(std::int32_t part) const {
  return validPart(part) ? &PartRanges[static_cast<size_t>(part)] : nullptr;
}

// The extension goes only when the last dot follows the last slash or backslash: "data\Items.wil"
// gives "DATA\ITEMS", "dir.v2/Items" gives "DIR.V2/ITEMS". A .wil and a .zil of the same stem
// therefore share a key.
QString LibraryKey(const QString &name) {
  const qsizetype separator = std::max(name.lastIndexOf('\\'), name.lastIndexOf('/'));
  const qsizetype dot = name.lastIndexOf('.');
  return (dot > separator ? name.left(dot) : name).toUpper();
}

TImageFilePartInfo *TMiniResFilePackage::FindImageFile(const QString &name) const {
  const auto it = ImageFiles.constFind(LibraryKey(name));
  return it == ImageFiles.constEnd() ? nullptr : it->get();
}

// Removes every case-sensitive occurrence of BasePath, wherever it stands in the name.
QString TMiniResFilePackage::withoutBasePath(const QString &name) const {
  if (BasePath.isEmpty())
    return name;
  return QString(name).remove(BasePath, Qt::CaseSensitive);
}

// Files is keyed by upper-cased names, so the lookup ignores case once the base path is gone.
bool TMiniResFilePackage::ContainsFile(const QString &name) const {
  return Files.contains(withoutBasePath(name).toUpper());
}

// The name's own extension is ignored; .WAV, .MP3 and .OGG are tried in that order for 1, 2 or 3,
// 0 for none. Example: "snd/Hit.mp3" returns 1 when "SND/HIT.WAV" is listed.
int TMiniResFilePackage::FindSound(const QString &name) const {
  QString stem = withoutBasePath(name);
  const qsizetype separator = std::max(stem.lastIndexOf('\\'), stem.lastIndexOf('/'));
  const qsizetype dot = stem.lastIndexOf('.');
  if (dot > separator)
    stem.truncate(dot);
  stem = stem.toUpper();
  const char *const extensions[] = {".WAV", ".MP3", ".OGG"};
  for (int kind = 1; kind <= 3; ++kind)
    if (Files.contains(stem + QLatin1String(extensions[kind - 1])))
      return kind;
  return 0;
}

namespace {

[[noreturn]] void Fail(const QString &what) {
  throw PackageDescriptionError("package description: " + what.toStdString());
}

// Counts every image, part and file against the document's budget.
class ItemBudget {
public:
  // Only going below zero fails, so exactly kMaxDescriptionItems items still pass.
  void take(qsizetype count) {
    left_ -= count;
    if (left_ < 0)
      Fail(QStringLiteral("more than %1 images, parts and files").arg(kMaxDescriptionItems));
  }

private:
  qsizetype left_ = kMaxDescriptionItems;
};

// The limit counts ANSI bytes, not characters, so multi-byte names reach it sooner.
QString DescribedName(const QJsonValue &value, const QString &where) {
  const QString name = value.toString();
  if (!value.isString() || name.isEmpty())
    Fail(where + QStringLiteral(": a name must be a non-empty text"));
  if (ToAnsi(name).size() > kMaxDescribedNameBytes)
    Fail(where + QStringLiteral(": name longer than %1 bytes").arg(kMaxDescribedNameBytes));
  return name;
}

// A non-number reads as -1 and fails the range test; the round trip through uint64 rejects
// fractions, as 12.5 becomes 12 and no longer equals itself.
std::uint32_t Offset(const QJsonValue &value, const QString &where) {
  const double number = value.toDouble(-1);
  if (!value.isDouble() || number < 0 || number > 4294967295.0 ||
      number != static_cast<double>(static_cast<std::uint64_t>(number)))
    Fail(where + QStringLiteral(": byte offsets are whole numbers from 0 to 4294967295"));
  return static_cast<std::uint32_t>(number);
}

std::vector<TPartStartEnd> ReadParts(const QJsonArray &parts, std::uint32_t size,
                                     const QString &where) {
  std::vector<TPartStartEnd> ranges;
  ranges.reserve(static_cast<size_t>(parts.size()));
  for (const QJsonValue &part : parts) {
    const QJsonArray pair = part.toArray();
    if (pair.size() != 2)
      Fail(where + QStringLiteral(": a part is [start, end]"));
    const TPartStartEnd range{Offset(pair[0], where), Offset(pair[1], where)};
    // Parts are half-open: in a 100-byte library [0, 100] passes, while [50, 50] and [90, 101]
    // fail.
    if (range.Start >= range.End || range.End > size)
      Fail(where + QStringLiteral(": part [%1, %2) is empty or beyond the library's %3 bytes")
                       .arg(range.Start)
                       .arg(range.End)
                       .arg(size));
    ranges.push_back(range);
  }
  return ranges;
}

std::vector<std::int32_t> ReadImageParts(const QJsonArray &images, std::int32_t partCount,
                                         const QString &where) {
  std::vector<std::int32_t> imageToPart;
  imageToPart.reserve(static_cast<size_t>(images.size()));
  for (const QJsonValue &image : images) {
    // -1 marks an image that no part holds; requests for it are dropped.
    const int part = image.toInt(-2);
    // A fraction or a non-number yields -2 and fails; with no parts only -1 is allowed.
    if (!image.isDouble() || part < -1 || part >= partCount)
      Fail(where + QStringLiteral(": image parts are -1 or numbers of listed parts"));
    imageToPart.push_back(part);
  }
  return imageToPart;
}

std::shared_ptr<TImageFilePartInfo> ReadLibrary(const QJsonObject &library, ItemBudget &budget) {
  const QString name = DescribedName(library.value("name"), QStringLiteral("library"));
  const QString where = QStringLiteral("library \"%1\"").arg(name);
  const QJsonArray parts = library.value("parts").toArray();
  const QJsonArray images = library.value("images").toArray();
  // Parts and images are charged before being read, so an oversized array fails before any range
  // is built.
  budget.take(parts.size() + images.size());
  const std::uint32_t size = Offset(library.value("size"), where);
  std::vector<TPartStartEnd> ranges = ReadParts(parts, size, where);
  std::vector<std::int32_t> imageToPart =
      ReadImageParts(images, static_cast<std::int32_t>(ranges.size()), where);
  // A name ending in .zil, in any case, gets library kind 1, others 0.
  const bool zil = name.endsWith(QLatin1String(".zil"), Qt::CaseInsensitive);
  return std::make_shared<TImageFilePartInfo>(std::move(imageToPart), std::move(ranges),
                                              zil ? 1 : 0, name, size);
}

} // namespace

std::unique_ptr<TMiniResFilePackage> LoadPackageDescription(const QByteArray &document) {
  if (document.size() > kMaxDescriptionBytes)
    Fail(QStringLiteral("longer than %1 bytes").arg(kMaxDescriptionBytes));
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(document, &error);
  // A parse error and a document that is not an object both fail here with the parser's message.
  if (!json.isObject())
    Fail(QStringLiteral("not a JSON object: ") + error.errorString());
  const QJsonObject root = json.object();
  // A missing or non-numeric "format" reads as 0 and fails.
  if (root.value("format").toInt() != 1)
    Fail(QStringLiteral("\"format\" is not 1"));
  auto package = std::make_unique<TMiniResFilePackage>();
  const QJsonValue basePath = root.value("basePath");
  if (!basePath.isUndefined() && !basePath.isString())
    Fail(QStringLiteral("\"basePath\" is not a text"));
  package->BasePath = basePath.toString();
  if (ToAnsi(package->BasePath).size() > kMaxDescribedNameBytes)
    Fail(QStringLiteral("\"basePath\" is too long"));

  ItemBudget budget;
  const QJsonArray libraries = root.value("libraries").toArray();
  const QJsonArray files = root.value("files").toArray();
  budget.take(libraries.size() + files.size());
  for (const QJsonValue &value : libraries) {
    std::shared_ptr<TImageFilePartInfo> library = ReadLibrary(value.toObject(), budget);
    const QString key = LibraryKey(library->FileName);
    // Two libraries with the same LibraryKey fail, even when their extensions differ.
    if (package->ImageFiles.contains(key))
      Fail(QStringLiteral("library \"%1\" is listed twice").arg(key));
    package->ImageFiles.insert(key, std::move(library));
  }
  for (const QJsonValue &value : files) {
    const QString name = DescribedName(value, QStringLiteral("files"));
    package->Files.insert(name.toUpper(), name);
  }
  return package;
}

} // namespace vexa
