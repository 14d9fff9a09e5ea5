/*
 * Turns a skin file into a binary component stream for packing, and reads a packed launcher back
 * as JSON. Inspect reads the configuration record through ExeInfoReader. When the record gives a
 * skin size, Inspect unpacks the stored stream and describes its component tree. Configuration
 * errors become PackError, while skin errors are placed in the JSON so that the configuration is
 * still shown.
 */
#include "Pack.h"

#include "ui/forms/ComponentStream.h"
#include "ui/forms/DescribeTree.h"
#include "ui/forms/TextForm.h"
#include "ui/skin/SkinCodec.h"

#include <QFile>

namespace vexa::pack {

QByteArray SkinComponentStream(const QByteArray &skinFile) {
  if (forms::LooksLikeBinaryForm(skinFile)) {
    const QByteArray stream = forms::BareComponentStream(skinFile);
    // A binary form is only checked by parsing it; the stream returned is the one
    // BareComponentStream produced, not a rewritten one.
    if (const forms::ReadResult read = forms::ReadComponentStream(stream); read.error)
      throw PackError("skin: " + read.error->toStdString());
    return stream;
  }
  try {
    return forms::WriteComponentStream(forms::CompileTextForm(forms::DecodeTextForm(skinFile)));
  } catch (const forms::FormError &e) {
    throw PackError(std::string("skin: ") + e.what());
  }
}

QJsonObject Inspect(const QString &path) {
  ExeInfoReader reader(path);
  TExeInfo record{};
  try {
    record = reader.read();
  } catch (const ConfigError &e) {
    throw PackError(e.what());
  }
  QJsonObject result{{"config", RecordToJson(record)}, {"tailLength", reader.tailLength()}};
  QJsonObject skin{{"offset", static_cast<qint64>(record.nSkinOffset)},
                   {"size", static_cast<qint64>(record.nSkinSize)}};
  // A partial tree is still described when reading stops with an error, and the error is reported
  // next to it.
  if (record.nSkinSize > 0) {
    try {
      const forms::ReadResult tree =
          forms::ReadComponentStream(UnpackStoredSkin(reader.readSkinStream(record)));
      skin.insert("tree", forms::DescribeTree(tree.root));
      if (tree.error)
        skin.insert("error", *tree.error);
    } catch (const SkinError &e) {
      skin.insert("error", QString::fromUtf8(e.what()));
    }
  }
  result.insert("skin", skin);
  return result;
}

} // namespace vexa::pack
