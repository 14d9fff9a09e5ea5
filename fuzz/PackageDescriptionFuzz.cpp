// The micro-client resource package description. A document the loader accepts must hold what
// the scheduler relies on: parts within their library, images pointing at listed parts, names
// that leave room for a part number in a request, the whole document within its item budget.
#include "FuzzSupport.h"

#include "common/Ansi.h"
#include "minires/MiniResFileInfo.h"

using namespace vexa;

namespace {

void CheckLibrary(const TMiniResFilePackage &package, const TImageFilePartInfo &library) {
  if (library.PartCount != static_cast<std::int32_t>(library.PartRanges.size()) ||
      library.ImageCount != static_cast<std::int32_t>(library.ImageToPart.size()))
    fuzz::Finding("a library's counts differ from its lists");
  for (const TPartStartEnd &range : library.PartRanges)
    if (range.Start >= range.End || range.End > library.FileSize)
      fuzz::Finding("an empty part or one beyond its library was kept");
  for (std::int32_t image = 0; image < library.ImageCount; ++image) {
    const std::int32_t part = library.PartOfImage(image);
    // -1 marks an image with no part; any other value must index PartRanges.
    if (part < -1 || part >= library.PartCount)
      fuzz::Finding("an image points at no listed part");
    if (part >= 0 && library.PartRange(part) == nullptr)
      fuzz::Finding("a listed part has no range");
  }
  // The length is counted in ANSI bytes, the form a name takes in a request, not in UTF-16
  // characters.
  if (ToAnsi(library.FileName).size() > kMaxDescribedNameBytes)
    fuzz::Finding("a library name beyond its limit was kept");
  // Compared by pointer: if two libraries share a name and the lookup returns the other one, that
  // is a finding.
  if (package.FindImageFile(library.FileName) != &library)
    fuzz::Finding("a library is not found by its own name");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // Creates the process's one application object before any input runs.
  fuzz::StartCoreApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_ptr<TMiniResFilePackage> package;
  try {
    package = LoadPackageDescription(fuzz::Bytes(data, size));
  } catch (const PackageDescriptionError &) {
    return 0;
  }
  // Each library and each file counts as one item, and each library also adds its parts and
  // images. One library with 3 parts and 4 images plus 2 files makes 1 + 2 + 3 + 4 = 10.
  qsizetype items = package->ImageFiles.size() + package->Files.size();
  for (const auto &library : std::as_const(package->ImageFiles)) {
    CheckLibrary(*package, *library);
    items += library->PartCount + library->ImageCount;
  }
  if (items > kMaxDescriptionItems)
    fuzz::Finding("a document beyond the item budget was accepted");
  // The base path and every file name are held to the same byte limit as library names.
  if (ToAnsi(package->BasePath).size() > kMaxDescribedNameBytes)
    fuzz::Finding("a base path beyond its limit was kept");
  for (const QString &name : std::as_const(package->Files))
    if (ToAnsi(name).size() > kMaxDescribedNameBytes)
      fuzz::Finding("a file name beyond its limit was kept");
  return 0;
}
