// The component-stream reader; what it reads whole and the writer writes (the writer refuses
// names the stream decoded lossily, such as invalid ANSI sequences, which is a refusal), the
// reader reads back the same.
#include "FuzzSupport.h"

#include "ui/forms/ComponentStream.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray input = fuzz::Bytes(data, size);
  forms::LooksLikeBinaryForm(input);
  const forms::ReadResult read = forms::ReadComponentStream(forms::BareComponentStream(input));
  if (read.error)
    return 0;
  QByteArray written;
  try {
    written = forms::WriteComponentStream(read.root);
  } catch (const forms::FormError &) {
    return 0;
  }
  const forms::ReadResult again = forms::ReadComponentStream(written);
  if (again.error)
    fuzz::Finding("a written stream does not read back");
  if (!(again.root == read.root))
    fuzz::Finding("a written stream reads back different");
  if (forms::WriteComponentStream(again.root) != written)
    fuzz::Finding("writing the same tree twice gives different bytes");
  return 0;
}
