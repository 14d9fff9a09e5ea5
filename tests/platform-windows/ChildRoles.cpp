/*
 * Lets the test program act as the other processes its tests start, with the role chosen by the
 * argument after the program path. RunChildRole matches the role and the exact argument count it
 * needs, and returns nullopt otherwise so that main goes on to the tests. ProcessArguments
 * supplies the arguments as UTF-8, converted from the wide command line. The roles that are
 * watched from outside signal their progress by writing small marker files at paths given as
 * arguments, and they report their outcome through the exit code.
 */
#include "ChildRoles.h"

#include "platform/Platform.h"
#include "platform/windows/InstanceGuard.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>

namespace vexa::platform::wintest {
namespace {

using windows_backend::Narrow;
using windows_backend::Widen;

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(std::filesystem::path(Widen(path)), std::ios::binary) << text;
}

// Writes every argument after the output path and the working directory, one a line.
int EchoArguments(const std::vector<std::string> &arguments) {
  std::string text;
  // Index 0 is the program, 1 is the role and 2 is the output file, so the echoed arguments start
  // at 3.
  for (std::size_t i = 3; i < arguments.size(); ++i)
    text += arguments[i] + "\n";
  text += "cwd=" + Narrow(std::filesystem::current_path().wstring()) + "\n";
  WriteText(arguments[2], text);
  return kEchoExitCode;
}

// Claims the instance name, says so, and waits in a message loop for an activation request.
int HoldInstance(const std::vector<std::string> &arguments) {
  windows_backend::InstanceGuard guard;
  // Exit code 3 means another process already holds this name.
  if (!guard.claim(arguments[2]))
    return 3;
  guard.setActivationHandler([&arguments] {
    WriteText(arguments[4], "activated");
    PostQuitMessage(kActivatedExitCode);
  });
  WriteText(arguments[3], "ready");
  // A timer with no window posts WM_TIMER to this thread's queue after 30 seconds. Exit code 4
  // then means that no activation arrived.
  SetTimer(nullptr, 0, 30000, nullptr); // gives up when no request comes
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER)
      return 4;
    DispatchMessageW(&message);
  }
  // After PostQuitMessage, GetMessageW returns 0 and wParam carries kActivatedExitCode.
  return static_cast<int>(message.wParam);
}

// Keeps the file open without sharing, so that nobody can delete or replace it meanwhile.
int HoldFile(const std::vector<std::string> &arguments) {
  const std::wstring path = std::filesystem::path(Widen(arguments[2])).wstring();
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 3;
  WriteText(arguments[3], "ready");
  // The hold time in milliseconds is the last argument; std::stoul throws on text that is not a
  // number.
  Sleep(static_cast<DWORD>(std::stoul(arguments[4])));
  CloseHandle(file);
  return 0;
}

} // namespace

std::vector<std::string> ProcessArguments() {
  int count = 0;
  wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(Narrow(words[i]));
  LocalFree(words);
  return arguments;
}

std::optional<int> RunChildRole(const std::vector<std::string> &arguments) {
  if (arguments.size() < 2)
    return std::nullopt;
  const std::string &role = arguments[1];
  if (role == kEchoRole && arguments.size() >= 3)
    return EchoArguments(arguments);
  if (role == kHoldInstance && arguments.size() == 5)
    return HoldInstance(arguments);
  if (role == kHoldFile && arguments.size() == 5)
    return HoldFile(arguments);
  if (role == kDebugLine && arguments.size() == 3) {
    platform().debug.write(arguments[2]);
    return 0;
  }
  if (role == kFirewall && arguments.size() == 4)
    return platform().firewall.addException(arguments[2], Widen(arguments[3])) ? 1 : 0;
  return std::nullopt;
}

} // namespace vexa::platform::wintest
