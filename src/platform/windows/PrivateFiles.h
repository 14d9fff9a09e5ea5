#pragma once
#include "platform/Platform.h"

namespace vexa::platform::windows_backend {

// Links here are reparse points: they are opened as themselves and refused, never followed.
// Files in the user's own profile folders are the user's by their ACLs; no owner is compared.
class PrivateFiles : public IPrivateFiles {
public:
  std::optional<std::string> readOwnFile(const std::filesystem::path &path, std::size_t maxBytes,
                                         std::string &whyNot) override;
  bool replaceFile(const std::filesystem::path &path, const std::string &bytes,
                   std::string &whyNot) override;
};

} // namespace vexa::platform::windows_backend
