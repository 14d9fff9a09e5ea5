/*
 * Builds skin object trees in code with Component and Prop over the Value makers, wraps them under
 * a TMainForm root with MainFormTree, and turns a root into stored-skin bytes with StoredSkin, the
 * same pipeline the preview uses on a text skin. ImageFile, PictureData, AnimatedGif and
 * HalfTransparent supply picture bytes to put in Binary properties. A typical image property nests
 * them: Binary(PictureData("TPngImage", ImageFile(image, "PNG"))).
 */
#include "SkinTestSupport.h"

#include "ui/skin/SkinCodec.h"
#include "ui/forms/ComponentStream.h"

#include <QBuffer>

namespace vexa::test {

forms::Property Prop(const char *name, forms::Value value) {
  return {name, std::move(value)};
}
forms::Value Int(std::int64_t n) {
  return forms::Value::OfInteger(n);
}
forms::Value Text(const QString &text) {
  return forms::Value::OfText(text);
}
forms::Value Ident(const QString &ident) {
  return forms::Value::OfIdent(ident);
}
forms::Value Bool(bool b) {
  return forms::Value::OfBoolean(b);
}
forms::Value Binary(const QByteArray &bytes) {
  return forms::Value::OfBinary(bytes);
}

// Both vectors are moved in, so the caller's vectors end up in a moved-from state.
forms::Object Component(const QString &className, const QString &name,
                        std::vector<forms::Property> properties,
                        std::vector<forms::Object> children) {
  forms::Object object;
  object.className = className;
  object.name = name;
  object.properties = std::move(properties);
  object.children = std::move(children);
  return object;
}

forms::Object MainFormTree(std::vector<forms::Object> children,
                           std::vector<forms::Property> properties) {
  // Takes children first, unlike Component, since a skin root is mostly described by its controls;
  // the class and object names are fixed.
  return Component(QStringLiteral("TMainForm"), QStringLiteral("MainForm"), std::move(properties),
                   std::move(children));
}

QByteArray StoredSkin(const forms::Object &root) {
  return PackSkinStream(forms::WriteComponentStream(root));
}

// The buffer writes straight into `bytes`; a format Qt cannot write leaves the array empty.
QByteArray ImageFile(const QImage &image, const char *format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

QByteArray PictureData(const char *graphicClass, const QByteArray &file) {
  QByteArray data;
  // One length byte precedes the name, so a class name must be shorter than 256 characters;
  // "TPngImage" gives 0x09, its nine characters, then the file bytes.
  data.append(char(qstrlen(graphicClass)));
  data.append(graphicClass);
  data.append(file);
  return data;
}

QByteArray AnimatedGif() {
  // Header, 1 x 1 screen with a two-colour global table, a looping extension, then two frames
  // (index 0, then index 1) of 10 ms each; LZW code size 2.
  return QByteArray::fromHex("47494638396101000100800000000000ffffff"
                             "21ff0b4e45545343415045322e300301000000"
                             "21f9040001000000"
                             "2c000000000100010000"
                             "0202440100"
                             "21f9040001000000"
                             "2c000000000100010000"
                             "02024c0100"
                             "3b");
}

QImage HalfTransparent(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // Integer halving puts an odd width's middle column on the transparent side; width 40 makes
  // columns 0 to 19 opaque.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / 2; ++x)
      image.setPixel(x, y, qRgba(255, 0, 0, 255));
  return image;
}

} // namespace vexa::test
