#pragma once
#include "platform/Platform.h"

#include <filesystem>
#include <string>

namespace vexa::platform::linux_backend {

// Opens a regular file owned by this user, never through a link at the path (O_NOFOLLOW);
// O_CREAT in flags creates it private (0600). -1 with the reason when refused.
int OpenOwnRegularFile(const std::filesystem::path &path, int flags, std::string &whyNot);

// A directory, not a link, owned by this user and closed to everyone else (mode 0700).
bool IsPrivateDirectory(const std::filesystem::path &path, std::string &whyNot);

std::string ErrnoText(int error);

class PrivateFiles : public IPrivateFiles {
public:
  std::optional<std::string> readOwnFile(const std::filesystem::path &path, std::size_t maxBytes,
                                         std::string &whyNot) override;
  bool replaceFile(const std::filesystem::path &path, const std::string &bytes,
                   std::string &whyNot) override;
};

} // namespace vexa::platform::linux_backend
