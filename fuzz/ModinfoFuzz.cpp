// The module-information document.
#include "FuzzSupport.h"

#include "directory/DirectoryError.h"
#include "directory/Modinfo.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  TModinfo modinfo;
  try {
    // DirectoryError is a refusal. The fields are still checked afterwards, so text kept before
    // the throw must also be within kMaxModinfoText.
    modinfo.LoadFromText(QString::fromUtf8(fuzz::Bytes(data, size)));
  } catch (const DirectoryError &) {
  }
  for (const QString *text : {&modinfo.resURL, &modinfo.srvlist, &modinfo.winURL, &modinfo.name})
    if (text->size() > kMaxModinfoText)
      fuzz::Finding("a module-information text beyond its limit was kept");
  return 0;
}
