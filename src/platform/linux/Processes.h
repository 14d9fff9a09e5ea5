/*
 * Declares a starter that spawns a program in its own session and returns its pid, and a probe
 * telling whether a TCP port is taken.
 */
#pragma once
#include "platform/Platform.h"

namespace vexa::platform::linux_backend {

class Processes : public IProcesses {
public:
  long startDetached(const std::filesystem::path &program,
                     const std::vector<std::string> &arguments,
                     const std::filesystem::path &workingDirectory, int &errorCode) override;
};

class Ports : public IPorts {
public:
  bool isPortInUse(unsigned short port) override;
};

} // namespace vexa::platform::linux_backend
