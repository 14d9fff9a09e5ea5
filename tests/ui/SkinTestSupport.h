#pragma once
// Building skins in code, and an application object that records the commands it gets.
#include "core/Application.h"
#include "ui/forms/FormTree.h"

#include <QImage>
#include <QStringList>

#include <functional>
#include <memory>

namespace vexa::test {

forms::Property Prop(const char *name, forms::Value value);
forms::Value Int(std::int64_t n);
forms::Value Text(const QString &text);
forms::Value Ident(const QString &ident);
forms::Value Bool(bool b);
forms::Value Binary(const QByteArray &bytes);

forms::Object Component(const QString &className, const QString &name,
                        std::vector<forms::Property> properties = {},
                        std::vector<forms::Object> children = {});
// The root object of a launcher skin.
forms::Object MainFormTree(std::vector<forms::Object> children,
                           std::vector<forms::Property> properties = {});
// A tree as the executable stores it: component stream, compressed and enciphered.
QByteArray StoredSkin(const forms::Object &root);

// Image file bytes in a format Qt can write ("PNG", "JPEG", "BMP").
QByteArray ImageFile(const QImage &image, const char *format);
// Picture data as a stream carries it: the graphic class as a short string, then `file`.
QByteArray PictureData(const char *graphicClass, const QByteArray &file);
// A two-frame animated GIF (1 x 1, black then white).
QByteArray AnimatedGif();
// An ARGB image whose left half is opaque red and right half fully transparent.
QImage HalfTransparent(int width, int height);

class RecordingApplication : public IuApplication {
public:
  QStringList calls;
  // Runs inside every command, after it has been recorded.
  std::function<void(const QString &command)> during;

  void StartGame() override { record(QStringLiteral("StartGame")); }
  void CloseLauncher() override { record(QStringLiteral("CloseLauncher")); }
  void ShowNewAccount() override { record(QStringLiteral("ShowNewAccount")); }
  void ShowChangePassword() override { record(QStringLiteral("ShowChangePassword")); }
  void ShowGetBackPassword() override { record(QStringLiteral("ShowGetBackPassword")); }
  void OpenURL(const QString &url) override { record(QStringLiteral("OpenURL ") + url); }
  void ShowSettings() override { record(QStringLiteral("ShowSettings")); }
  void ShowRepair() override { record(QStringLiteral("ShowRepair")); }
  void DropDownResolution() override { record(QStringLiteral("DropDownResolution")); }

private:
  void record(const QString &command) {
    calls << command;
    if (during)
      during(command);
  }
};

} // namespace vexa::test
