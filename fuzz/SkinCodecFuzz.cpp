// The stored skin: decipher and inflate, and packing read back.
#include "FuzzSupport.h"

#include "ui/skin/SkinCodec.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray input = fuzz::Bytes(data, size);
  try {
    UnpackStoredSkin(input);
  } catch (const SkinError &) {
  }
  try {
    // Inflation is also tried on the raw input, with 1 << 20 as its second argument.
    InflateSkinData(input, 1 << 20);
  } catch (const SkinError &) {
  }
  // Unpacking must undo packing for every non-empty input; the empty input is skipped.
  if (!input.isEmpty() && UnpackStoredSkin(PackSkinStream(input)) != input)
    fuzz::Finding("a packed skin unpacks different");
  return 0;
}
