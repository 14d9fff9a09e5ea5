// The settings file; a document that parses writes back to bytes that parse the same.
#include "FuzzSupport.h"

#include "core/IniFile.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  IniFile document;
  // Input that does not parse is a refusal, not a finding.
  if (!document.parse(fuzz::Bytes(data, size)))
    return 0;
  const QByteArray written = document.toBytes();
  IniFile again;
  if (!again.parse(written))
    fuzz::Finding("a written settings file does not parse");
  // Compared as parsed documents, not as bytes. The first write may normalise the input, but a
  // second write must reproduce the first byte for byte.
  if (!(again == document))
    fuzz::Finding("a written settings file parses different");
  if (again.toBytes() != written)
    fuzz::Finding("writing the same settings twice gives different bytes");
  // A section name outside ASCII exercises how the writer encodes non-Latin text.
  const QString section = QStringLiteral("客户端");
  // The whole input becomes a value. setValue may refuse it; a value it takes must come back the
  // same after a write and a reparse.
  if (document.setValue(section, QStringLiteral("Key"),
                        QString::fromUtf8(fuzz::Bytes(data, size)))) {
    IniFile edited;
    if (!edited.parse(document.toBytes()) || edited.value(section, QStringLiteral("Key")) !=
                                                 document.value(section, QStringLiteral("Key")))
      fuzz::Finding("a value the document took does not read back");
  }
  return 0;
}
