#include "platform/linux/Shell.h"
#include "platform/linux/Escaping.h"
#include "platform/linux/PrivateFiles.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::platform::linux_backend {
namespace {

// A string value of a desktop entry: one line, backslashes escaped.
std::string EntryString(const std::string &text) {
  return BackslashEscaped(text, false);
}

// The program as the one quoted argument of Exec: inside the quotes ", `, $ and \ take a
// backslash, % is doubled, and the whole is then escaped as a string value.
std::string ExecArgument(const std::string &program) {
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return EntryString(quoted + "\"");
}

// The title as a file name: no separators or control characters.
std::string FileNameOf(const std::string &title) {
  std::string name = title;
  for (char &c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20)
      c = '_';
  return name == "." || name == ".." || name.empty() ? "_" + name : name;
}

} // namespace

std::string DesktopEntryText(const std::filesystem::path &target, const std::string &title) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         EntryString(title) +
         "\n"
         "Comment=" +
         EntryString(title) +
         "\n"
         "Exec=" +
         ExecArgument(target.string()) +
         "\n"
         "Path=" +
         EntryString(target.parent_path().string()) +
         "\n"
         "Terminal=false\n";
}

std::filesystem::path Shell::desktopDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
}

bool Shell::createDesktopShortcut(const std::filesystem::path &target, const std::string &title) {
  const std::filesystem::path desktop = desktopDirectory();
  const std::filesystem::path link = desktop / (FileNameOf(title) + ".desktop");
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(link, ec)))
    return false;
  std::filesystem::create_directories(desktop, ec);
  std::string whyNot;
  if (!files_.replaceFile(link, DesktopEntryText(target, title), whyNot))
    return false;
  // Desktops start only launchers that are marked executable.
  const int fd = OpenOwnRegularFile(link, O_RDONLY, whyNot);
  if (fd >= 0) {
    ::fchmod(fd, 0755);
    ::close(fd);
  }
  return true;
}

} // namespace vexa::platform::linux_backend
