// The album tool's bitmap decoder and the download tools' page readers.
#include "FuzzSupport.h"

#include "update/PageMarkers.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray input = fuzz::Bytes(data, size);
  try {
    // The carried part must be strictly smaller than a non-empty input. An input that is not a
    // picture raises PictureError, which is taken as a refusal.
    if (update::CarriedPart(input).size() >= input.size() && !input.isEmpty())
      fuzz::Finding("the carried part is not smaller than its bitmap");
  } catch (const update::PictureError &) {
  }
  const QString page = QString::fromUtf8(input);
  // The page readers' results are dropped; only crashes or sanitizer reports count here.
  update::BaiduDownloadAddress(page);
  update::Find360ShareIds(page);
  update::Find360DownloadAddress(page);
  // Asked for 8 addresses, the reader must return at most 8.
  if (update::AlbumPictureAddresses(page, 8).size() > 8)
    fuzz::Finding("more album pictures than asked for");
  return 0;
}
