#pragma once
// The resource package description: which image libraries, plain files and sounds the
// micro-client service can deliver, and the run-time state of every library part.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vexa {

enum TPartState : std::uint8_t { psEmpty = 0, psDowing = 1, PsMerge = 2, PsOk = 3, psError = 4 };

// A part's bytes in the library file: [Start, End).
struct TPartStartEnd {
  std::uint32_t Start = 0;
  std::uint32_t End = 0;
};

// The 32-bit millisecond tick count that the service's timings use; it wraps.
using TickFunction = std::function<std::uint32_t()>;
std::uint32_t SystemTickCount();

// One image library and its parts. States and ticks are atomic: the scheduler and the
// download workers read and set them from their own threads.
class TImageFilePartInfo {
public:
  TImageFilePartInfo(std::vector<std::int32_t> imageToPart, std::vector<TPartStartEnd> ranges,
                     std::uint8_t libraryKind, QString fileName, std::uint32_t fileSize);

  std::int32_t PartOfImage(std::int32_t image) const;
  TPartState GetPartState(std::int32_t part) const;
  void SetPartState(std::int32_t part, TPartState state);
  // The current tick (through Tick) when the part is out of range.
  std::uint32_t GetPartTick(std::int32_t part) const;
  void SetPartTick(std::int32_t part, std::uint32_t tick);
  // Null when the part is out of range.
  const TPartStartEnd *PartRange(std::int32_t part) const;

  const std::vector<std::int32_t> ImageToPart;
  const std::vector<TPartStartEnd> PartRanges;
  const std::int32_t PartCount;
  const std::int32_t ImageCount;
  const std::uint8_t LibraryKind; // 1: ZIL, else DATA
  const QString FileName;         // as described, e.g. "data\body.zil"
  const std::uint32_t FileSize;   // the complete library's length in bytes
  TickFunction Tick = SystemTickCount;

private:
  bool validPart(std::int32_t part) const { return part >= 0 && part < PartCount; }
  std::unique_ptr<std::atomic<std::uint8_t>[]> PartStates;
  std::unique_ptr<std::atomic<std::uint32_t>[]> PartTicks;
};

class TMiniResFilePackage {
public:
  // None when no library has that name, whatever its extension.
  TImageFilePartInfo *FindImageFile(const QString &name) const;
  bool ContainsFile(const QString &name) const;
  // 0 none, 1 WAV, 2 MP3, 3 OGG.
  int FindSound(const QString &name) const;

  QString BasePath;
  QHash<QString, std::shared_ptr<TImageFilePartInfo>> ImageFiles; // "DATA\BODY" → library
  QHash<QString, QString> Files;                                  // "MAP\A.MAP" → as listed

private:
  QString withoutBasePath(const QString &name) const;
};

class PackageDescriptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Budgets of one description document, checked over the whole document.
inline constexpr qsizetype kMaxDescriptionBytes = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxDescriptionItems = 2'000'000; // images, parts and files together
// Leaves room in a 200-byte request name for a part number or ".z".
inline constexpr qsizetype kMaxDescribedNameBytes = 190;

// Reads our JSON description document (PackageDescription.md). Throws
// PackageDescriptionError when it is malformed or over a budget.
std::unique_ptr<TMiniResFilePackage> LoadPackageDescription(const QByteArray &document);

// "data\body.zil" → "DATA\BODY": the extension of the file-name part dropped, upper case.
QString LibraryKey(const QString &name);

} // namespace vexa
