/*
 * Reads and writes string values under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. OpenKey strips
 * leading backslashes from the key path, then opens or creates the key with the access that each
 * caller asks for. It closes the key when it goes out of scope. A failed open leaves a null key,
 * which every method checks first. readString learns the type and size before it reads, and
 * writeString always stores REG_SZ with a terminating zero.
 */
#include "platform/windows/Registry.h"
#include "platform/windows/Text.h"

#include <windows.h>

namespace vexa::platform::windows_backend {
namespace {

// String values longer than this are not ours; reading stops there.
constexpr DWORD kMaxValueBytes = 64 * 1024;

class OpenKey {
public:
  OpenKey(RegistryRoot root, const std::string &key, bool create, REGSAM access) {
    // Any root other than LocalMachine means the current user.
    const HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::string path = key;
    // \Software\X and Software\X open the same subkey.
    while (!path.empty() && path.front() == '\\')
      path.erase(path.begin());
    const std::wstring subKey = Widen(path);
    const LSTATUS status =
        create ? RegCreateKeyExW(base, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                 nullptr, &key_, nullptr)
               : RegOpenKeyExW(base, subKey.c_str(), 0, access, &key_);
    if (status != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~OpenKey() {
    if (key_)
      RegCloseKey(key_);
  }
  OpenKey(const OpenKey &) = delete;
  OpenKey &operator=(const OpenKey &) = delete;
  HKEY get() const { return key_; }

private:
  HKEY key_ = nullptr;
};

} // namespace

bool Registry::openKey(RegistryRoot root, const std::string &key, bool create) {
  // Only tests that the key opens, or that it can be created when create is true; the key is
  // closed again at once.
  return OpenKey(root, key, create, KEY_READ).get() != nullptr;
}

std::optional<std::string> Registry::readString(RegistryRoot root, const std::string &key,
                                                const std::string &name) {
  const OpenKey opened(root, key, false, KEY_QUERY_VALUE);
  if (!opened.get())
    return std::nullopt;
  const std::wstring valueName = Widen(name);
  DWORD type = 0, size = 0;
  // The first query passes no buffer and so learns only the type and the size in bytes. Types
  // other than REG_SZ and REG_EXPAND_SZ are refused, as are sizes over 64 KiB. REG_EXPAND_SZ text
  // comes back unexpanded.
  if (RegQueryValueExW(opened.get(), valueName.c_str(), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxValueBytes)
    return std::nullopt;
  // One extra wchar_t leaves room for a terminator; a 10-byte value gives a 6-character buffer.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(opened.get(), valueName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE *>(text.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The stored value may or may not carry its terminating zero.
  text.resize(size / sizeof(wchar_t));
  // Cutting at the first zero drops a stored terminator and anything after it.
  if (const auto end = text.find(L'\0'); end != std::wstring::npos)
    text.resize(end);
  return Narrow(text);
}

bool Registry::writeString(RegistryRoot root, const std::string &key, const std::string &name,
                           const std::string &value) {
  const OpenKey opened(root, key, true, KEY_SET_VALUE);
  if (!opened.get())
    return false;
  const std::wstring valueName = Widen(name), text = Widen(value);
  // The size in bytes includes the terminator, so "abc" stores (3 + 1) * 2 = 8 bytes.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(opened.get(), valueName.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE *>(text.c_str()), bytes) == ERROR_SUCCESS;
}

} // namespace vexa::platform::windows_backend
