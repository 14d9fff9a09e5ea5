#pragma once
#include "platform/Platform.h"

#include <map>
#include <mutex>
#include <optional>

namespace vexa::platform::windows_backend {

// The command line that the C runtime's argument parser (and CommandLineToArgvW) splits back
// into exactly these words.
std::wstring CommandLine(const std::filesystem::path &program,
                         const std::vector<std::string> &arguments);

// Programs started through CreateProcessW. A batch file (.bat, .cmd) is a replacement script:
// it runs through cmd /c, hidden, without a console window, at idle priority (cmd expands
// %...% in its arguments). Every start keeps its process
// handle, so the id stays the process's and its exit code can be read after it ends.
class Processes : public IProcesses {
public:
  Processes() = default;
  ~Processes() override;
  Processes(const Processes &) = delete;
  Processes &operator=(const Processes &) = delete;

  long startDetached(const std::filesystem::path &program,
                     const std::vector<std::string> &arguments,
                     const std::filesystem::path &workingDirectory, int &errorCode) override;
  // STILL_ACTIVE (259) while the process runs; nullopt for an id this object did not start.
  std::optional<unsigned long> exitCode(long processId);

private:
  std::mutex lock_;
  std::map<long, void *> handles_;
};

class Ports : public IPorts {
public:
  bool isPortInUse(unsigned short port) override;
};

} // namespace vexa::platform::windows_backend
