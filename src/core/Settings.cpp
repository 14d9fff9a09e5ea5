#include "core/Settings.h"

#include "common/TempFiles.h"
#include "core/Globals.h"
#include "core/IniFile.h"
#include "core/Trace.h"
#include "platform/Platform.h"

#include <QFile>

namespace vexa {
namespace {

const QString kSection = QStringLiteral("客户端");
const QString kDefaultServer = QStringLiteral("默认服务器");
const QString kResolution = QStringLiteral("分辨率");
const QString kFullScreen = QStringLiteral("窗口化");
const QString kVSync = QStringLiteral("垂直同步");
const QString k3D = QStringLiteral("3D加速");
const QString kHighQuality = QStringLiteral("高画质");

// Six keys take about a hundred bytes; a larger file is no settings file of ours.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

std::filesystem::path fsPath(const QString &path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The document, or nullopt with the reason when the file cannot be used.
std::optional<IniFile> readDocument(const QString &path, QString &whyNot) {
  std::string error;
  const auto bytes = platform::platform().files.readOwnFile(fsPath(path), kMaxSettingsBytes, error);
  if (!bytes) {
    whyNot = QString::fromStdString(error);
    return std::nullopt;
  }
  IniFile ini;
  if (!ini.parse(QByteArray::fromStdString(*bytes))) {
    whyNot = QStringLiteral("not UTF-8 or not an INI document");
    return std::nullopt;
  }
  return ini;
}

void readInt(const IniFile &ini, const QString &key, int &variable, int fallback) {
  if (ini.value(kSection, key))
    variable = ini.intValue(kSection, key).value_or(fallback);
}

void readBool(const IniFile &ini, const QString &key, bool &variable, bool fallback) {
  if (ini.value(kSection, key))
    variable = ini.boolValue(kSection, key).value_or(fallback);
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
  QString whyNot;
  const auto ini = readDocument(path, whyNot);
  if (!ini) {
    Log(QStringLiteral("读取配置文件失败 %1").arg(path));
    Log(QStringLiteral("settings file not read: %1").arg(whyNot));
    return;
  }
  Log(QStringLiteral("读取配置文件成功 %1").arg(path));
  readInt(*ini, kDefaultServer, g_nDefaultServer, 0);
  readInt(*ini, kResolution, g_nResolution, 7);
  readBool(*ini, kFullScreen, g_boFullScreen, true);
  readBool(*ini, kVSync, g_boVSync, true);
  readBool(*ini, k3D, g_bo3D, true);
  readBool(*ini, kHighQuality, g_boHighQuality, true);
}

bool SaveSettings() {
  const QString path = SettingsFileName();
  Log(QStringLiteral("保存配置文件 %1").arg(path));
  QString unreadable;
  IniFile ini = readDocument(path, unreadable).value_or(IniFile{});
  ini.setInt(kSection, kDefaultServer, g_nDefaultServer);
  ini.setInt(kSection, kResolution, g_nResolution);
  ini.setBool(kSection, kFullScreen, g_boFullScreen);
  ini.setBool(kSection, kVSync, g_boVSync);
  ini.setBool(kSection, k3D, g_bo3D);
  ini.setBool(kSection, kHighQuality, g_boHighQuality);
  std::string error;
  if (platform::platform().files.replaceFile(fsPath(path), ini.toBytes().toStdString(), error))
    return true;
  Log(QStringLiteral("保存配置文件失败 %1: %2").arg(path, QString::fromStdString(error)));
  return false;
}

} // namespace vexa
