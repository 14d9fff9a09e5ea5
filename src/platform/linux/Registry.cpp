/*
 * Keeps Windows-style registry values in one text file per root. Reads load the file, parse it
 * into a hive and match keys and value names case-insensitively for ASCII letters. Writes go
 * through update(), which takes a directory-wide flock, reloads the file, applies the change and,
 * only when something changed, writes the whole hive back through replaceFile(). Reads take no
 * lock.
 */
#include "platform/linux/Registry.h"
#include "platform/linux/Escaping.h"
#include "platform/linux/PrivateFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::platform::linux_backend {
namespace {

// Far beyond what a few launchers write; a larger file is not one of ours.
constexpr std::size_t kMaxRegistryFile = 4 << 20;

const char *RootName(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Folds only ASCII a-z; lengths must match, and bytes at 0x80 and above compare exactly.
bool SameName(const std::string &a, const std::string &b) {
  const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return fold(x) == fold(y); });
}

bool HasControlCharacter(const std::string &text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// "\A\\B\" and "A\B" name the same key; nullopt for a path no key can have.
std::optional<std::string> NormalizeKey(const std::string &key) {
  if (HasControlCharacter(key))
    return std::nullopt;
  // Empty parts are dropped: "\A\\B\" splits into "", "A", "", "B" and yields "A\B". A key of only
  // backslashes yields the empty path, not nullopt.
  std::string path;
  std::istringstream parts(key);
  for (std::string part; std::getline(parts, part, '\\');)
    if (!part.empty())
      path += (path.empty() ? "" : "\\") + part;
  return path;
}

std::string Quote(const std::string &text) {
  return "\"" + BackslashEscaped(text, true) + "\"";
}

// Reads a quoted text starting at `at`; moves `at` past the closing quote.
std::optional<std::string> Unquote(const std::string &line, std::size_t &at) {
  if (at >= line.size() || line[at] != '"')
    return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      ++at;
      return out;
    }
    // A backslash keeps the next character, turning n, r and t into controls; a backslash ending
    // the line leaves the text unterminated.
    if (c == '\\' && ++at < line.size()) {
      c = line[at];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    out += c;
  }
  return std::nullopt;
}

// The pointer is into the hive vector and is invalidated by any later emplace_back.
RegistryKey *FindKey(RegistryHive &hive, const std::string &path) {
  const auto it = std::find_if(hive.begin(), hive.end(),
                               [&](const RegistryKey &k) { return SameName(k.path, path); });
  return it == hive.end() ? nullptr : &*it;
}

std::filesystem::path DefaultDirectory() {
  const char *config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // XDG_CONFIG_HOME counts only when absolute; without it and HOME the files go under /tmp.
  if (config && *config == '/')
    base = config;
  else if (const char *home = std::getenv("HOME"))
    base = std::filesystem::path(home) / ".config";
  else
    base = "/tmp";
  return base / "vexa-launcher";
}

// Serialises writers of one directory across processes; released when it goes out of scope.
class DirectoryLock {
public:
  explicit DirectoryLock(const std::filesystem::path &directory) {
    std::string whyNot;
    // When the lock file cannot be opened the writer proceeds without the lock.
    fd_ = OpenOwnRegularFile(directory / ".registry.lock", O_RDWR | O_CREAT, whyNot);
    if (fd_ >= 0)
      ::flock(fd_, LOCK_EX);
  }
  ~DirectoryLock() {
    if (fd_ >= 0)
      ::close(fd_); // releases the lock
  }
  DirectoryLock(const DirectoryLock &) = delete;
  DirectoryLock &operator=(const DirectoryLock &) = delete;

private:
  int fd_ = -1;
};

} // namespace

// A repeated section merges into the first key of that name and a repeated value name overwrites
// the earlier value; values of a malformed section or before any section are dropped, as is text
// after a value's closing quote.
RegistryHive ParseRegistryFile(const std::string &text) {
  RegistryHive hive;
  RegistryKey *current = nullptr;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Strips the carriage return of a CRLF line so the bracket and quote checks see the real end.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const auto path = NormalizeKey(line.substr(1, line.size() - 2));
      current = nullptr;
      if (path && !(current = FindKey(hive, *path)))
        current = &hive.emplace_back(RegistryKey{*path, {}});
      continue;
    }
    std::size_t at = 0;
    auto name = Unquote(line, at);
    if (!current || !name || at >= line.size() || line[at] != '=')
      continue;
    ++at;
    auto value = Unquote(line, at);
    if (!value)
      continue;
    auto &values = current->values;
    const auto old = std::find_if(values.begin(), values.end(),
                                  [&](const auto &v) { return SameName(v.first, *name); });
    if (old != values.end())
      old->second = std::move(*value);
    else
      values.emplace_back(std::move(*name), std::move(*value));
  }
  return hive;
}

std::string FormatRegistryFile(const RegistryHive &hive, const std::string &rootName) {
  // The header starts with ';', which the parser skips as neither a section nor a pair.
  std::string text = "; " + rootName + " of the Vexa launcher\n";
  for (const RegistryKey &key : hive) {
    text += "\n[" + key.path + "]\n";
    for (const auto &[name, value] : key.values)
      text += Quote(name) + "=" + Quote(value) + "\n";
  }
  return text;
}

Registry::Registry(IPrivateFiles &files, std::filesystem::path directory)
    : files_(files), directory_(std::move(directory)) {}

std::filesystem::path Registry::filePath(RegistryRoot root) const {
  return (directory_.empty() ? DefaultDirectory() : directory_) /
         (std::string(RootName(root)) + ".reg");
}

std::optional<RegistryHive> Registry::load(RegistryRoot root) {
  const auto path = filePath(root);
  std::error_code ec;
  // symlink_status does not follow links, so only an absent path means an empty hive; a link or
  // unreadable file makes load fail.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    return RegistryHive{};
  std::string whyNot;
  const auto text = files_.readOwnFile(path, kMaxRegistryFile, whyNot);
  if (!text)
    return std::nullopt;
  return ParseRegistryFile(*text);
}

template <typename Change>
bool Registry::update(RegistryRoot root, const std::string &key, Change change) {
  const auto path = NormalizeKey(key);
  if (!path)
    return false;
  const auto file = filePath(root);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path().parent_path(), ec);
  ::mkdir(file.parent_path().c_str(), 0700);
  // Locked before load so the read, change and rewrite form one step against other writers.
  const DirectoryLock lock(file.parent_path());
  // A file we may not read (a link, someone else's) is replaced, never written through.
  RegistryHive hive = load(root).value_or(RegistryHive{});
  RegistryKey *target = FindKey(hive, *path);
  // A key that had to be added counts as a change, so openKey(create) writes it out even with an
  // empty change.
  bool changed = !target;
  if (!target)
    target = &hive.emplace_back(RegistryKey{*path, {}});
  // change() runs first so it is applied even when the key is new.
  changed = change(*target) || changed;
  std::string whyNot;
  // An unchanged hive is not rewritten and counts as success.
  return !changed || files_.replaceFile(file, FormatRegistryFile(hive, RootName(root)), whyNot);
}

bool Registry::openKey(RegistryRoot root, const std::string &key, bool create) {
  if (create)
    return update(root, key, [](RegistryKey &) { return false; });
  const auto path = NormalizeKey(key);
  auto hive = load(root);
  // Without create, a bad key, an unreadable file or a missing key all give false.
  return path && hive && FindKey(*hive, *path);
}

std::optional<std::string> Registry::readString(RegistryRoot root, const std::string &key,
                                                const std::string &name) {
  const auto path = NormalizeKey(key);
  auto hive = load(root);
  RegistryKey *found = path && hive ? FindKey(*hive, *path) : nullptr;
  if (!found)
    return std::nullopt;
  for (const auto &[valueName, value] : found->values)
    if (SameName(valueName, name))
      return value;
  return std::nullopt;
}

bool Registry::writeString(RegistryRoot root, const std::string &key, const std::string &name,
                           const std::string &value) {
  return update(root, key, [&](RegistryKey &target) {
    auto &values = target.values;
    const auto old = std::find_if(values.begin(), values.end(),
                                  [&](const auto &v) { return SameName(v.first, name); });
    if (old == values.end()) {
      values.emplace_back(name, value);
      return true;
    }
    // Reports a change only when the text differs, so writing the same value leaves the file
    // alone.
    const bool changed = old->second != value;
    old->second = value;
    return changed;
  });
}

} // namespace vexa::platform::linux_backend
