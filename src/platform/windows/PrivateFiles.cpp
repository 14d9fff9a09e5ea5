/*
 * Reads files and replaces them without following links. readOwnFile opens the path itself, checks
 * through WhyNotRegular that it is a plain disk file, then reads up to a byte cap. replaceFile
 * writes the bytes to a fresh temporary name beside the target, flushes and closes it, then
 * renames it over the target. On failure it reports the system error text and deletes the
 * temporary file. Handle closes its handle on every exit path.
 */
#include "platform/windows/PrivateFiles.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <atomic>

namespace vexa::platform::windows_backend {
namespace {

class Handle {
public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // An already invalid handle counts as closed, and the handle is left invalid so the destructor
  // never closes it twice.
  bool close() {
    const bool closed = !valid() || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

private:
  HANDLE handle_;
};

std::string WhyNotRegular(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes, consoles and other non-disk handles are refused by their type before any attributes are
  // read.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
    return "not a regular file";
  // Because the file was opened with FILE_FLAG_OPEN_REPARSE_POINT, a link shows here as a reparse
  // point instead of as its target.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return "a symbolic link";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return "not a regular file";
  return {};
}

bool WriteAll(HANDLE file, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Chunks are at most 1 MiB (1 << 20), so each size fits a DWORD; a 3 MiB string takes three
    // writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  // Success also needs the data flushed out of the system cache.
  return FlushFileBuffers(file) != 0;
}

// A name beside the path that no other writer uses: the process id and a counter.
std::filesystem::path TemporaryBeside(const std::filesystem::path &path) {
  static std::atomic<unsigned> counter{0};
  const std::wstring suffix =
      L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
  return path.parent_path() / (L"." + path.filename().wstring() + suffix);
}

} // namespace

std::optional<std::string> PrivateFiles::readOwnFile(const std::filesystem::path &path,
                                                     std::size_t maxBytes, std::string &whyNot) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open as well, so WhyNotRegular refuses it with its
  // own message instead of an open error.
  Handle file(CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  if (!file.valid()) {
    whyNot = ErrorText(GetLastError());
    return std::nullopt;
  }
  if (whyNot = WhyNotRegular(file.get()); !whyNot.empty())
    return std::nullopt;
  std::string bytes;
  char buffer[8192];
  DWORD got = 0;
  // Reads at most maxBytes + 1, so that a longer file shows itself.
  while (bytes.size() <= maxBytes && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) &&
         got > 0)
    bytes.append(buffer, got);
  // With maxBytes 10 and a 20-byte file, one read of up to 8192 bytes yields 20, and the file is
  // refused.
  if (bytes.size() > maxBytes) {
    whyNot = "longer than " + std::to_string(maxBytes) + " bytes";
    return std::nullopt;
  }
  return bytes;
}

bool PrivateFiles::replaceFile(const std::filesystem::path &path, const std::string &bytes,
                               std::string &whyNot) {
  const std::filesystem::path temporary = TemporaryBeside(path);
  // CREATE_NEW fails when the temporary name already exists, and share mode 0 keeps other openers
  // out during the write.
  Handle file(CreateFileW(temporary.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    whyNot = ErrorText(GetLastError());
    return false;
  }
  // The temporary is closed before the rename, so that the move happens on a closed file.
  const bool written = WriteAll(file.get(), bytes) && file.close();
  // The rename replaces whatever stands at the path, a link itself rather than its target.
  if (written && MoveFileExW(temporary.wstring().c_str(), path.wstring().c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  whyNot = ErrorText(GetLastError());
  // Closing again is harmless when the close above already ran.
  file.close();
  DeleteFileW(temporary.wstring().c_str());
  return false;
}

} // namespace vexa::platform::windows_backend
