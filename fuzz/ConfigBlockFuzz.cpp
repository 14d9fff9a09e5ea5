// The configuration block at the end of the launcher's own executable.
#include "FuzzSupport.h"

#include "core/ExeInfo.h"
#include "ui/skin/SkinCodec.h"

#include <QFile>

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The reader takes a path, so the input is written out as a file. The same path is overwritten
  // on each run.
  const QString path = fuzz::ScratchDirectory() + QStringLiteral("/packed");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) !=
          static_cast<qint64>(size))
    fuzz::Finding("cannot write the input file");
  file.close();
  ExeInfoReader reader(path);
  try {
    const TExeInfo record = reader.read();
    // Both texts are converted so that their decoding runs; the results are dropped.
    for (const QString &text : {record.sTitle.text(), record.ServerListURL.text()})
      (void)text;
    // The skin stream is read using the record and then unpacked. ConfigError and SkinError are
    // both refusals.
    UnpackStoredSkin(reader.readSkinStream(record));
  } catch (const ConfigError &) {
  } catch (const SkinError &) {
  }
  return 0;
}
