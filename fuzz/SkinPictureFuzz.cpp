// Picture decoding as skins carry pictures: streamed (class name + file) and bare files.
#include "FuzzSupport.h"

#include "ui/skin/SkinPicture.h"

using namespace vexa;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The offscreen platform lets pictures decode without a display.
  fuzz::StartGuiApplication(argc, argv);
  return 0;
}

namespace {
// A null picture is a refusal. A picture that is taken must be at most 4096 by 4096, and its
// opaque region is computed so that path runs too.
void Check(const SkinPicture &picture) {
  if (picture.isNull())
    return;
  const QSize size = picture.size();
  if (size.width() > 4096 || size.height() > 4096)
    fuzz::Finding("a picture beyond the size limit was taken");
  picture.opaqueRegion(128);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray input = fuzz::Bytes(data, size);
  PictureBudget budget;
  SkinPicture streamed;
  streamed.loadStreamed(input);
  Check(streamed);
  SkinPicture file;
  // The same bytes are tried both as a streamed picture and as a bare file.
  file.loadFile(input);
  Check(file);
  return 0;
}
