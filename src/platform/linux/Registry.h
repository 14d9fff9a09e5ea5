#pragma once
#include "platform/Platform.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vexa::platform::linux_backend {

// One registry root held in memory: keys in file order, each with its values in file order.
struct RegistryKey {
  std::string path;
  std::vector<std::pair<std::string, std::string>> values;
};
using RegistryHive = std::vector<RegistryKey>;

// The file form, close to an exported registry file:
//   [SOFTWARE\Vendor\Key]
//   "Name"="Value"
// with \\, \", \n, \r and \t escaped inside the quotes. Lines of any other form are skipped.
RegistryHive ParseRegistryFile(const std::string &text);
std::string FormatRegistryFile(const RegistryHive &hive, const std::string &rootName);

// Each root is one file, <directory>/HKEY_LOCAL_MACHINE.reg and HKEY_CURRENT_USER.reg; every
// change rewrites its file by temporary file and rename under an exclusive lock.
class Registry : public IRegistry {
public:
  // Empty: $XDG_CONFIG_HOME/vexa-launcher (~/.config/vexa-launcher without it), looked up at
  // each call so that a changed environment is followed.
  explicit Registry(IPrivateFiles &files, std::filesystem::path directory = {});
  bool openKey(RegistryRoot root, const std::string &key, bool create) override;
  std::optional<std::string> readString(RegistryRoot root, const std::string &key,
                                        const std::string &name) override;
  bool writeString(RegistryRoot root, const std::string &key, const std::string &name,
                   const std::string &value) override;

  std::filesystem::path filePath(RegistryRoot root) const;

private:
  template <typename Change> bool update(RegistryRoot root, const std::string &key, Change change);
  std::optional<RegistryHive> load(RegistryRoot root);

  IPrivateFiles &files_;
  std::filesystem::path directory_;
};

} // namespace vexa::platform::linux_backend
