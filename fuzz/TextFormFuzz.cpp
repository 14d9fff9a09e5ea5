// The text-form compiler; what it compiles, the stream writer writes and the reader reads back
// the same.
#include "FuzzSupport.h"

#include "ui/forms/ComponentStream.h"
#include "ui/forms/FormTree.h"
#include "ui/forms/TextForm.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  forms::Object compiled;
  try {
    compiled = forms::CompileTextForm(forms::DecodeTextForm(fuzz::Bytes(data, size)));
  } catch (const forms::FormError &) {
    return 0;
  }
  const forms::ReadResult read = forms::ReadComponentStream(forms::WriteComponentStream(compiled));
  if (read.error)
    fuzz::Finding("a compiled form's stream does not read back");
  if (!(read.root == compiled))
    fuzz::Finding("a compiled form's stream reads back different");
  return 0;
}
