#include "platform/windows/Processes.h"

#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <cwctype>

namespace vexa::platform::windows_backend {
namespace {

std::wstring QuotedArgument(const std::wstring &word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return word;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled, and the quote escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\'); // the closing quote must stay a quote
  return quoted + L"\"";
}

bool IsBatchFile(const std::filesystem::path &program) {
  std::wstring extension = program.extension().wstring();
  std::transform(extension.begin(), extension.end(), extension.begin(), ::towlower);
  return extension == L".bat" || extension == L".cmd";
}

// The command interpreter by its full path, so that no cmd.exe in the working directory runs.
std::wstring CommandInterpreter() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"ComSpec", path, MAX_PATH);
  if (length > 0 && length < MAX_PATH)
    return path;
  const UINT system = GetSystemDirectoryW(path, MAX_PATH);
  return std::wstring(path, system < MAX_PATH ? system : 0) + L"\\cmd.exe";
}

class Winsock {
public:
  Winsock() : started_(WSAStartup(MAKEWORD(2, 2), &data_) == 0) {}
  ~Winsock() {
    if (started_)
      WSACleanup();
  }
  Winsock(const Winsock &) = delete;
  Winsock &operator=(const Winsock &) = delete;

private:
  WSADATA data_{};
  bool started_;
};

} // namespace

std::wstring CommandLine(const std::filesystem::path &program,
                         const std::vector<std::string> &arguments) {
  std::wstring line = QuotedArgument(program.wstring());
  for (const std::string &argument : arguments)
    line += L" " + QuotedArgument(std::filesystem::u8path(argument).wstring());
  return line;
}

Processes::~Processes() {
  for (const auto &[id, handle] : handles_)
    CloseHandle(handle);
}

long Processes::startDetached(const std::filesystem::path &program,
                              const std::vector<std::string> &arguments,
                              const std::filesystem::path &workingDirectory, int &errorCode) {
  const bool script = IsBatchFile(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (script) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW | IDLE_PRIORITY_CLASS;
  }
  std::wstring line = CommandLine(program, arguments);
  std::wstring interpreter;
  if (script) {
    // cmd's own rule for /c: a line that opens with a quote loses that quote and its last one.
    interpreter = CommandInterpreter();
    line = QuotedArgument(interpreter) + L" /d /c \"" + line + L"\"";
  }
  const std::wstring directory = workingDirectory.wstring();
  PROCESS_INFORMATION started{};
  // No inherited handles: our sockets and the instance mutex are not the child's to keep.
  if (!CreateProcessW(interpreter.empty() ? nullptr : interpreter.c_str(), line.data(), nullptr,
                      nullptr, FALSE, flags, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
    errorCode = static_cast<int>(GetLastError());
    return 0;
  }
  errorCode = 0;
  // Some systems (Wine among them) ignore the class given at creation; this one they keep.
  if (script)
    SetPriorityClass(started.hProcess, IDLE_PRIORITY_CLASS);
  CloseHandle(started.hThread);
  const std::lock_guard<std::mutex> guard(lock_);
  handles_[static_cast<long>(started.dwProcessId)] = started.hProcess;
  return static_cast<long>(started.dwProcessId);
}

std::optional<unsigned long> Processes::exitCode(long processId) {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto found = handles_.find(processId);
  DWORD code = 0;
  if (found == handles_.end() || !GetExitCodeProcess(found->second, &code))
    return std::nullopt;
  return code;
}

bool Ports::isPortInUse(unsigned short port) {
  static const Winsock winsock;
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool inUse = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                     WSAGetLastError() == WSAEADDRINUSE;
  closesocket(probe);
  return inUse;
}

} // namespace vexa::platform::windows_backend
