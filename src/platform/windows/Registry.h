#pragma once
#include "platform/Platform.h"

namespace vexa::platform::windows_backend {

// The system registry in the program's own view (a 32-bit launcher shares the 32-bit view
// with the game client).
class Registry : public IRegistry {
public:
  bool openKey(RegistryRoot root, const std::string &key, bool create) override;
  std::optional<std::string> readString(RegistryRoot root, const std::string &key,
                                        const std::string &name) override;
  bool writeString(RegistryRoot root, const std::string &key, const std::string &name,
                   const std::string &value) override;
};

} // namespace vexa::platform::windows_backend
