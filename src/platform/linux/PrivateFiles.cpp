/*
 * Opens, reads and replaces files only when they belong to this user, and checks that a folder is
 * private. readOwnFile() goes through OpenOwnRegularFile(), which refuses links, non-regular files
 * and other owners; replaceFile() writes a private temporary file beside the target and renames it
 * over the target. Failures come back as text in whyNot, with ELOOP, which O_NOFOLLOW gives for a
 * link, reported as "a symbolic link".
 */
#include "platform/linux/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::platform::linux_backend {
namespace {

// Closes the descriptor on every return path of readOwnFile().
class FdCloser {
public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser &) = delete;
  FdCloser &operator=(const FdCloser &) = delete;

private:
  int fd_;
};

bool writeAll(int fd, const std::string &bytes) {
  std::size_t done = 0;
  // Loops over short writes; a write of zero bytes counts as failure so the loop cannot spin.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads at most limit + 1 bytes, so that a longer file shows itself.
std::optional<std::string> readUpTo(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[8192];
  // Reads in 8 KiB chunks, so the result may exceed limit + 1: with limit 10 and a 20-byte file
  // one read returns all 20, and the caller sees size > limit.
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

} // namespace

std::string ErrnoText(int error) {
  return error == ELOOP ? std::string("a symbolic link") : std::string(std::strerror(error));
}

int OpenOwnRegularFile(const std::filesystem::path &path, int flags, std::string &whyNot) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the open.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    whyNot = ErrnoText(errno);
    return -1;
  }
  struct stat st {};
  // fstat on the open descriptor checks the file actually opened, not whatever the path names
  // afterwards.
  if (::fstat(fd, &st) != 0)
    whyNot = ErrnoText(errno);
  else if (!S_ISREG(st.st_mode))
    whyNot = "not a regular file";
  else if (st.st_uid != ::geteuid())
    whyNot = "owned by another user";
  else
    return fd;
  ::close(fd);
  return -1;
}

// lstat does not follow a link. Masking with 07777 keeps the setuid, setgid and sticky bits, so
// any of them also refuses the folder.
bool IsPrivateDirectory(const std::filesystem::path &path, std::string &whyNot) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    whyNot = ErrnoText(errno);
  else if (!S_ISDIR(st.st_mode))
    whyNot = S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory";
  else if (st.st_uid != ::geteuid())
    whyNot = "owned by another user";
  else if ((st.st_mode & 07777) != 0700)
    whyNot = "open to other users (mode is not 0700)";
  else
    return true;
  return false;
}

std::optional<std::string> PrivateFiles::readOwnFile(const std::filesystem::path &path,
                                                     std::size_t maxBytes, std::string &whyNot) {
  const int fd = OpenOwnRegularFile(path, O_RDONLY, whyNot);
  if (fd < 0)
    return std::nullopt;
  const FdCloser closer(fd);
  auto bytes = readUpTo(fd, maxBytes);
  if (!bytes)
    whyNot = ErrnoText(errno);
  else if (bytes->size() > maxBytes)
    whyNot = "longer than " + std::to_string(maxBytes) + " bytes";
  else
    return bytes;
  return std::nullopt;
}

bool PrivateFiles::replaceFile(const std::filesystem::path &path, const std::string &bytes,
                               std::string &whyNot) {
  // The temporary file sits in the target's folder so that rename() stays on one file system and
  // replaces the target in one step.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // exclusive create, mode 0600
  if (fd < 0) {
    whyNot = ErrnoText(errno);
    return false;
  }
  bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  int error = errno;
  // A close() failure is reported only when writing succeeded, so the first error is kept.
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  if (written)
    error = errno;
  whyNot = ErrnoText(error);
  ::unlink(temporary.c_str());
  return false;
}

} // namespace vexa::platform::linux_backend
