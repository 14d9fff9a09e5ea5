#include "core/Settings.h"

#include "common/TempFiles.h"
#include "core/Globals.h"
#include "core/IniFile.h"
#include "core/Trace.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace vexa {
namespace {

const QString kSection = QStringLiteral("客户端");
const QString kDefaultServer = QStringLiteral("默认服务器");
const QString kResolution = QStringLiteral("分辨率");
const QString kFullScreen = QStringLiteral("窗口化");
const QString kVSync = QStringLiteral("垂直同步");
const QString k3D = QStringLiteral("3D加速");
const QString kHighQuality = QStringLiteral("高画质");

// A readable document, or nullopt when the file is missing, not UTF-8 or malformed.
std::optional<IniFile> readDocument(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(file.readAll());
  IniFile ini;
  if (utf8.hasError() || !ini.parse(text))
    return std::nullopt;
  return ini;
}

template <typename T, typename Read>
void readInto(const IniFile &ini, const QString &key, T &variable, Read read) {
  if (const auto v = (ini.*read)(kSection, key))
    variable = *v;
}

} // namespace

QString SettingsFileName() {
  // The title is one file name here, never a path: separators and control characters (a NUL
  // would cut the name short) become '_', and an empty title must not give a hidden ".ini".
  QString name = g_sTitle.isEmpty() ? QStringLiteral("_") : g_sTitle;
  for (QChar &c : name)
    if (c == u'/' || c.category() == QChar::Other_Control)
      c = u'_';
  return UserTempDirectory() + '/' + name + ".ini";
}

void LoadSettings() {
  const QString path = SettingsFileName();
  if (!QFile::exists(path)) {
    Log(QStringLiteral("读取配置文件失败 %1").arg(path));
    return;
  }
  Log(QStringLiteral("读取配置文件成功 %1").arg(path));
  const auto ini = readDocument(path);
  if (!ini)
    return;
  readInto(*ini, kDefaultServer, g_nDefaultServer, &IniFile::intValue);
  readInto(*ini, kResolution, g_nResolution, &IniFile::intValue);
  readInto(*ini, kFullScreen, g_boFullScreen, &IniFile::boolValue);
  readInto(*ini, kVSync, g_boVSync, &IniFile::boolValue);
  readInto(*ini, k3D, g_bo3D, &IniFile::boolValue);
  readInto(*ini, kHighQuality, g_boHighQuality, &IniFile::boolValue);
}

bool SaveSettings() {
  const QString path = SettingsFileName();
  Log(QStringLiteral("保存配置文件 %1").arg(path));
  IniFile ini = readDocument(path).value_or(IniFile{});
  ini.setInt(kSection, kDefaultServer, g_nDefaultServer);
  ini.setInt(kSection, kResolution, g_nResolution);
  ini.setBool(kSection, kFullScreen, g_boFullScreen);
  ini.setBool(kSection, kVSync, g_boVSync);
  ini.setBool(kSection, k3D, g_bo3D);
  ini.setBool(kSection, kHighQuality, g_boHighQuality);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  file.write(ini.toText().toUtf8());
  return file.commit();
}

} // namespace vexa
