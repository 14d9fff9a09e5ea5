#pragma once
// What the game client reads from outside: the encrypted env.json, the registry entry of the
// game directory, version resources, the game-client directory test, the desktop link and the
// firewall entry.
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace vexa {

// An encrypted file that could not be written; the message names the file and the reason.
class EnvFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Replaces the file with the build's file prefix and the XXTEA cipher text of the text's UTF-8
// bytes, by temporary file and rename. Throws EnvFileError when it cannot be written.
void WriteEncryptedFile(const QString &path, const QString &text);
// The text of a file WriteEncryptedFile wrote; nullopt when it is missing, larger than any
// such file, or not enciphered with this build's prefix and key.
std::optional<QString> ReadEncryptedFile(const QString &path);

// g_sGamePath + "env.json".
QString EnvJsonPath();
// The full form (seven members) from the launcher's configuration, selection and resolution.
QString FullEnvJsonText();
// Writes the full form into the game directory. When env.json cannot even be created it is
// skipped silently; when it cannot be written, EnvFileError.
void WriteEnvJson();
// Rewrites env.json in its short form ("channel", "gm", "oper_mode") when it exists.
void RefreshEnvJson();

// String values under HKEY_LOCAL_MACHINE. Reading opens (and so creates) the key; the found
// flag is the result, the text is trimmed.
bool ReadRegValue(const QString &key, const QString &name, QString &text);
// True when the key could be opened (and the value written).
bool WriteRegValue(const QString &key, const QString &name, const QString &text);

// The game directory's registry entry: kGamePathKey, value "Path" + decimal nGMChannel.
inline constexpr const char *kGamePathKey = "\\SOFTWARE\\DEDivivo\\ExePath";
QString GamePathValueName();

// "FileDescription" / "FileVersion" of the file's version resource; empty when it has none.
QString GetFileDescription(const QString &path);
QString GetFileVersion(const QString &path);
inline constexpr const char *kGameModuleDescription = "game Module";
inline constexpr const char *kLauncherDescription = "游戏登陆器";

// 1 when a is newer, -1 when older, 0 when equal, -2 when the number of parts differs. A part
// that is not a number counts as -1.
int CompareVersion(const QString &a, const QString &b);

// The directory (with a trailing separator) holds "mod_launcher", "mod_tarn" and
// "libcocos2d.dll".
bool IsGameClientDir(const QString &dir);

// Full paths of the files (not directories) in the pattern's directory whose names match its
// last part, with * and ? as wildcards compared without regard to case, as Windows does.
QStringList ListFiles(const QString &pattern);

// A desktop link named after the title that starts target in its own directory; an existing
// link of that name is left alone.
void CreateDesktopShortcut(const QString &target, const QString &title);

// Lets the program through the system firewall; any failure is swallowed.
void AddFirewallException(const QString &name, const QString &exePath);

} // namespace vexa
