/*
 * Builds the Windows implementation of the launcher's platform services and hands them out as one
 * Platform object. Small services (temp and executable paths, debug output, version resources) are
 * defined here. The rest come from the other Windows backend headers. All of them are
 * function-local statics in platform(), so they are created on the first call, in the order
 * written, and live until program exit.
 */
#include "platform/Platform.h"
#include "platform/windows/Display.h"
#include "platform/windows/InstanceGuard.h"
#include "platform/windows/PrivateFiles.h"
#include "platform/windows/Processes.h"
#include "platform/windows/Registry.h"
#include "platform/windows/Shell.h"
#include "platform/windows/Text.h"

#include <windows.h>

namespace vexa::platform {
namespace {

using namespace windows_backend;

class SystemPaths : public ISystemPaths {
public:
  std::filesystem::path tempDirectory() override {
    wchar_t path[MAX_PATH + 1] = {};
    // The buffer holds MAX_PATH characters plus the terminator. A result of 0 means failure, and a
    // result above MAX_PATH is the size the call would have needed; both give an empty path.
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return length > 0 && length <= MAX_PATH ? std::filesystem::path(path) : std::filesystem::path();
  }
  std::filesystem::path executablePath() override {
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW truncates and returns the buffer size when the path doesn't fit, so the
    // buffer doubles until the result is shorter than it: 260, then 520, then 1040 characters, and
    // so on.
    for (;;) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length < path.size()) {
        path.resize(length);
        return path;
      }
      path.resize(path.size() * 2);
    }
  }
  // Windows keeps the running image's file from being deleted or overwritten.
  std::filesystem::path runningImagePath() override { return executablePath(); }
};

class DebugOutput : public IDebugOutput {
public:
  void write(const std::string &utf8Line) override { OutputDebugStringW(Widen(utf8Line).c_str()); }
};

class VersionResources : public IVersionResources {
public:
  // Reads one string (such as a product or file version name) from a file's version resource,
  // using the first language and code page listed under Translation. An empty string means the
  // file has no version block, no translation list or no such entry.
  std::string fileString(const std::filesystem::path &file, const std::string &name) override {
    const std::wstring path = file.wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::string block(size, '\0');
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
      return {};
    struct Translation {
      WORD language, codePage;
    } *translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&translation), &length) ||
        length < sizeof(Translation))
      return {};
    wchar_t subBlock[64];
    // Each of the two values is written as four lowercase hex digits. Language 0x0407 with code
    // page 0x04E4 gives "\StringFileInfo\040704e4\", and the requested name is appended.
    swprintf(subBlock, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language,
             translation->codePage);
    const std::wstring query = subBlock + Widen(name);
    wchar_t *text = nullptr;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&text), &length) ||
        !text)
      return {};
    // The length reported for a string value may count its terminator, so wcsnlen stops at the
    // first null within that length.
    return Narrow(std::wstring(text, wcsnlen(text, length)));
  }
};

} // namespace

// Statics used by a later constructor must be declared first: debug exists before firewall
// receives it. The same Display object is passed for two interface slots.
Platform &platform() {
  static InstanceGuard instance;
  static Display display;
  static SystemPaths paths;
  static DebugOutput debug;
  static Firewall firewall(debug);
  static Registry registry;
  static VersionResources versions;
  static Shell shell;
  static PrivateFiles files;
  static Processes processes;
  static Ports ports;
  static Platform p{instance, display,  display, paths, debug,     firewall,
                    registry, versions, shell,   files, processes, ports};
  return p;
}

} // namespace vexa::platform
