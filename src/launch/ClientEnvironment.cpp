/*
 * Handles the launcher's dealings with the outside world through platform::platform(): the
 * env.json the game client reads, string values under the local machine registry root, version
 * resources, directory listings, the desktop link and the firewall entry. env.json is always
 * written through WriteEncryptedFile, which converts the text to UTF-8, has EncryptTextFile join
 * the build's prefix and the cipher text, and replaces the file whole; ReadEncryptedFile reverses
 * these steps. WriteEnvJson builds the seven-member form from the globals g_ExeInfo, g_nSrvID,
 * g_sResolution and g_sGamePath, while RefreshEnvJson overwrites an existing file with only three
 * members. Every stage is traced through DebugOut.
 */
#include "launch/ClientEnvironment.h"

#include "common/BuildKeys.h"
#include "common/Xxtea.h"
#include "core/Globals.h"
#include "core/Trace.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <filesystem>
#include <fnmatch.h>

namespace vexa {
namespace {

// env.json holds a handful of short members; nothing the launcher writes comes near this.
constexpr std::size_t kMaxEncryptedFile = 1 << 20;

std::filesystem::path FsPath(const QString &path) {
  // toStdString yields the QString's UTF-8 bytes, which become the path's narrow string.
  return std::filesystem::path(path.toStdString());
}

void ReplaceFileOrThrow(const QString &path, const std::string &bytes) {
  std::string whyNot;
  // whyNot receives the platform's reason, and the EnvFileError message carries it along with the
  // path in native separators, so the caller can report both.
  if (!platform::platform().files.replaceFile(FsPath(path), bytes, whyNot))
    throw EnvFileError(QStringLiteral("无法写入文件“%1”：%2")
                           .arg(QDir::toNativeSeparators(path), QString::fromStdString(whyNot))
                           .toStdString());
}

QString ResolutionText() {
  // An unset resolution falls back to 1024*768. The value keeps its '*' here; callers that write
  // it for the game swap it for 'x'.
  return g_sResolution.isEmpty() ? QStringLiteral("1024*768") : g_sResolution;
}

// A Windows file pattern as fnmatch reads it: only * and ? are wildcards.
std::string WildcardPattern(const std::string &pattern) {
  if (pattern == "*.*")
    return "*"; // Windows lets "*.*" match names without a dot too
  std::string out;
  // Each bracket and backslash is escaped so that fnmatch matches it literally. For example,
  // 'log[1].txt' becomes 'log\[1\].txt', which matches that exact name instead of forming a
  // character class.
  for (const char c : pattern) {
    if (c == '[' || c == ']' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

} // namespace

void WriteEncryptedFile(const QString &path, const QString &text) {
  DebugOut(QStringLiteral("写入文件 ") + path);
  DebugOut(QStringLiteral("原始内容 ") + text);
  const QByteArray utf8 = text.toUtf8();
  DebugOut(QString::asprintf("UTF8Encode(%d)  ", static_cast<int>(utf8.size())) +
           QString::fromUtf8(utf8));
  // The key itself is a build constant and stays out of every trace.
  DebugOut(QString::asprintf("Key(%d)", static_cast<int>(std::strlen(keys::envFileKey))));
  const std::string file =
      EncryptTextFile(utf8.toStdString(), keys::envFilePrefix, keys::envFileKey);
  // cipherBytes counts only what follows the build prefix in the file bytes.
  const auto cipherBytes = static_cast<int>(file.size() - std::strlen(keys::envFilePrefix));
  DebugOut(QString::asprintf("Encrypt(%d)", cipherBytes - 1));
  DebugOut(QStringLiteral("写入内容 (%1 字节) ").arg(file.size()) +
           QString::fromLatin1(QByteArray::fromStdString(file)
                                   .mid(static_cast<qsizetype>(std::strlen(keys::envFilePrefix)))
                                   .toHex()));
  // The trace lines above are already out before the write; a failure still leaves as
  // EnvFileError.
  ReplaceFileOrThrow(path, file);
}

std::optional<QString> ReadEncryptedFile(const QString &path) {
  std::string whyNot;
  const auto bytes =
      platform::platform().files.readOwnFile(FsPath(path), kMaxEncryptedFile, whyNot);
  if (!bytes)
    return std::nullopt;
  const auto text = DecryptTextFile(*bytes, keys::envFilePrefix, keys::envFileKey);
  if (!text)
    return std::nullopt;
  // The decrypted bytes are read as UTF-8, the inverse of the toUtf8 in WriteEncryptedFile.
  return QString::fromUtf8(QByteArray::fromStdString(*text));
}

QString EnvJsonPath() {
  // No separator is added, so g_sGamePath must already end with one.
  return g_sGamePath + QStringLiteral("env.json");
}

QString FullEnvJsonText() {
  QJsonObject env;
  // Members come from g_ExeInfo and g_nSrvID, and oper_mode is always 1. Compact output keeps the
  // whole object on one line.
  env.insert(QStringLiteral("channel"), g_ExeInfo.nGMChannel);
  env.insert(QStringLiteral("gm"), g_ExeInfo.nGMNum);
  // replace acts on the copy that ResolutionText returns, so g_sResolution keeps its '*'. For
  // example, '1280*720' is written as '1280x720'.
  env.insert(QStringLiteral("resolution"), ResolutionText().replace('*', 'x'));
  env.insert(QStringLiteral("serverId"), g_nSrvID);
  env.insert(QStringLiteral("oper_mode"), 1);
  env.insert(QStringLiteral("modlist"), g_ExeInfo.sGameAddress.text());
  env.insert(QStringLiteral("signkey"), g_ExeInfo.sSignKey.text());
  return QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact));
}

void WriteEnvJson() {
  const QString resolution = ResolutionText();
  DebugOut(QStringLiteral("初始化游戏 ") + resolution);
  const QString path = EnvJsonPath();
  DebugOut(QStringLiteral("文件 ") + path);
  DebugOut(QStringLiteral(" Resolution ") + QString(resolution).replace('*', 'x'));
  DebugOut(QStringLiteral(" jsfn ") + path);
  // A missing env.json is first created empty through replaceFile, with its error discarded.
  if (!QFileInfo::exists(path)) {
    std::string whyNot;
    platform::platform().files.replaceFile(FsPath(path), {}, whyNot);
  }
  // If the file still does not exist, the write is skipped without any error. Only a later failure
  // inside WriteEncryptedFile throws.
  if (!QFileInfo::exists(path))
    return;
  const QString text = FullEnvJsonText();
  // The text is parsed back only so each member can be traced; the file receives the same text
  // unchanged.
  const QJsonObject env = QJsonDocument::fromJson(text.toUtf8()).object();
  // oper_mode is left out of the trace. Numbers are traced through toInt and strings as they are.
  for (const char *name : {"channel", "gm", "resolution", "serverId", "modlist", "signkey"}) {
    const QJsonValue value = env.value(QLatin1String(name));
    DebugOut(QStringLiteral(" %1 %2").arg(QString::fromLatin1(name).toLower(),
                                          value.isString() ? value.toString()
                                                           : QString::number(value.toInt())));
  }
  WriteEncryptedFile(path, text);
}

void RefreshEnvJson() {
  const QString path = EnvJsonPath();
  // Only an existing env.json is rewritten. The new file holds just channel, gm and oper_mode, so
  // resolution, serverId, modlist and signkey are no longer in it.
  if (!QFileInfo::exists(path))
    return;
  QJsonObject env;
  env.insert(QStringLiteral("channel"), g_ExeInfo.nGMChannel);
  env.insert(QStringLiteral("gm"), g_ExeInfo.nGMNum);
  env.insert(QStringLiteral("oper_mode"), 1);
  DebugOut(QStringLiteral(" StartInOne channel %1").arg(g_ExeInfo.nGMChannel));
  DebugOut(QStringLiteral(" StartInOne gm %1").arg(g_ExeInfo.nGMNum));
  DebugOut(QStringLiteral(" signkey ") + g_ExeInfo.sSignKey.text());
  WriteEncryptedFile(path, QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact)));
}

bool ReadRegValue(const QString &key, const QString &name, QString &text) {
  auto &registry = platform::platform().registry;
  const auto root = platform::RegistryRoot::LocalMachine;
  text.clear();
  // openKey is called with true before the read. If it fails, text stays empty and the result is
  // false.
  if (registry.openKey(root, key.toStdString(), true))
    text = QString::fromStdString(
               registry.readString(root, key.toStdString(), name.toStdString()).value_or(""))
               .trimmed();
  DebugOut(QStringLiteral("读取注册表路径 %1 %2 (%3)").arg(key, name, text));
  return !text.isEmpty();
}

bool WriteRegValue(const QString &key, const QString &name, const QString &text) {
  // The result is whatever writeString returns; the trace is written either way.
  const bool opened = platform::platform().registry.writeString(
      platform::RegistryRoot::LocalMachine, key.toStdString(), name.toStdString(),
      text.toStdString());
  DebugOut(QStringLiteral("写入注册表路径 %1 %2 (%3)").arg(key, name, text));
  return opened;
}

QString GamePathValueName() {
  // For example, channel 7 gives the value name 'Path7'.
  return QStringLiteral("Path%1").arg(g_ExeInfo.nGMChannel);
}

QString GetFileDescription(const QString &path) {
  return QString::fromStdString(
      platform::platform().versions.fileString(FsPath(path), "FileDescription"));
}

QString GetFileVersion(const QString &path) {
  return QString::fromStdString(
      platform::platform().versions.fileString(FsPath(path), "FileVersion"));
}

int CompareVersion(const QString &a, const QString &b) {
  const QStringList left = a.split('.');
  const QStringList right = b.split('.');
  if (left.size() != right.size())
    return -2;
  // Parts are compared left to right and the first difference decides. For example, '1.2.10'
  // against '1.2.9' compares 10 with 9 and gives 1. '1.2' against '1.2.0' gives -2 before any part
  // is compared.
  for (qsizetype i = 0; i < left.size(); ++i) {
    bool ok = false;
    const int l = left[i].toInt(&ok);
    // ok is read here, before the right part's toInt overwrites it, so each side gets its own
    // flag. A non-numeric part becomes -1, which puts 'a.1' below '0.1'.
    const int x = ok ? l : -1;
    const int r = right[i].toInt(&ok);
    const int y = ok ? r : -1;
    if (x != y)
      return x > y ? 1 : -1;
  }
  return 0;
}

bool IsGameClientDir(const QString &dir) {
  // dir is joined as given, so it needs a trailing separator for these checks to look inside it.
  return QFileInfo(dir + QStringLiteral("mod_launcher")).isDir() &&
         QFileInfo(dir + QStringLiteral("mod_tarn")).isDir() &&
         QFileInfo(dir + QStringLiteral("libcocos2d.dll")).isFile();
}

QStringList ListFiles(const QString &pattern) {
  const std::filesystem::path full = FsPath(pattern);
  // A bare pattern such as '*.ini' has no parent, so the current directory is searched.
  const std::filesystem::path folder = full.has_parent_path() ? full.parent_path() : ".";
  const std::string wildcard = WildcardPattern(full.filename().string());
  QStringList files;
  std::error_code ec;
  // A folder that is missing or not a directory gives an empty list.
  if (!std::filesystem::is_directory(folder, ec))
    return files;
  // An iteration error ends the loop, and the files found so far are returned.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code statusError;
    // is_directory with an error code returns false when the entry's status cannot be read, so
    // such an entry still goes to the name match. FNM_CASEFOLD makes '*.TXT' match 'a.txt'.
    if (it->is_directory(statusError) ||
        ::fnmatch(wildcard.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
      continue;
    // Each result is rebuilt as folder/name, so it keeps the pattern's folder form, relative or
    // absolute.
    files.append(QString::fromStdString((folder / name).string()));
  }
  return files;
}

void CreateDesktopShortcut(const QString &target, const QString &title) {
  platform::platform().shell.createDesktopShortcut(FsPath(target), title.toStdString());
}

void AddFirewallException(const QString &name, const QString &exePath) {
  try {
    platform::platform().firewall.addException(name.toStdString(), FsPath(exePath));
  } catch (...) {
    // The firewall entry is a convenience; nothing about it is ever reported.
  }
}

} // namespace vexa
