// The Windows backend against the real Win32 API (run under Wine on Linux).
#include "ChildRoles.h"

#include "platform/Platform.h"
#include "platform/windows/InstanceGuard.h"
#include "platform/windows/Processes.h"
#include "platform/windows/Text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using windows_backend::Narrow;
using windows_backend::Widen;

std::string U8(const fs::path &path) {
  // Goes through the wide form so that non-ASCII names keep their characters in UTF-8.
  return Narrow(path.wstring());
}
fs::path PathOf(const std::string &utf8) {
  return fs::path(Widen(utf8));
}

bool WaitFor(const std::function<bool()> &done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Checks done every 50 ms and returns true as soon as it holds. It returns false only when a
  // check fails after the deadline has passed.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string FileText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path Scratch(const std::string &name) {
  // The process id in the directory name keeps concurrent runs apart, and remove_all clears what a
  // previous run left.
  const fs::path dir = platform().paths.tempDirectory() /
                       ("vexa-" + std::to_string(GetCurrentProcessId())) / PathOf(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

windows_backend::Processes &Processes() {
  // Assumes that platform() holds the Windows backend, which gives access to exitCode.
  return static_cast<windows_backend::Processes &>(platform().processes);
}

// Waits for a process this program started and returns its exit code (STILL_ACTIVE on timeout).
unsigned long ExitCodeOf(long id, int seconds = 30) {
  unsigned long code = STILL_ACTIVE;
  // A missing exit code reads as 0, which also ends the wait, so an unknown id yields 0 rather
  // than STILL_ACTIVE.
  WaitFor([&] { return (code = Processes().exitCode(id).value_or(0)) != STILL_ACTIVE; }, seconds);
  return code;
}

long StartSelf(const std::vector<std::string> &arguments, const fs::path &directory) {
  int error = 0;
  const long id = platform().processes.startDetached(platform().paths.executablePath(), arguments,
                                                     directory, error);
  EXPECT_NE(id, 0) << windows_backend::ErrorText(static_cast<unsigned long>(error));
  return id;
}

TEST(WindowsRegistry, WritesReadsAndFindsValuesInTheSystemRegistry) {
  const std::string value = "C:\\游戏\\Ember Vale\\";
  // The same sequence runs under both roots, and SCOPED_TRACE names the root in any failure.
  for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    SCOPED_TRACE(root == RegistryRoot::CurrentUser ? "HKCU" : "HKLM");
    auto &registry = platform().registry;
    const std::string key = "\\SOFTWARE\\Vexa Tests\\Ember";
    // Before the key exists, opening it without create fails and reading gives nullopt.
    EXPECT_FALSE(registry.openKey(root, key, false));
    EXPECT_EQ(registry.readString(root, key, "Path3"), std::nullopt);
    EXPECT_TRUE(registry.openKey(root, key, true));
    EXPECT_TRUE(registry.openKey(root, key, false));
    EXPECT_EQ(registry.readString(root, key, "Path3"), std::nullopt);
    ASSERT_TRUE(registry.writeString(root, key, "Path3", value));
    // The key and value names differ in case from the ones written and must still match.
    EXPECT_EQ(registry.readString(root, "software\\VEXA TESTS\\ember", "PATH3"), value);

    // Where the game client looks for it: the wide-character API under the same root.
    const HKEY base = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    wchar_t stored[256] = {};
    // RegGetValueW takes the buffer size in bytes, not in characters.
    DWORD size = sizeof stored;
    ASSERT_EQ(RegGetValueW(base, L"SOFTWARE\\Vexa Tests\\Ember", L"Path3", RRF_RT_REG_SZ, nullptr,
                           stored, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(stored), value);
    // An empty value is stored and read back as "", which is distinct from the nullopt of a
    // missing value.
    EXPECT_TRUE(registry.writeString(root, key, "Path3", ""));
    EXPECT_EQ(registry.readString(root, key, "Path3"), "");
    // Deleting the whole test tree restores the absent state that the first expectations need on
    // the next run.
    RegDeleteTreeW(base, L"SOFTWARE\\Vexa Tests");
  }
}

TEST(WindowsVersionResources, ReadsTheStringsOfTheFirstTranslation) {
  auto &versions = platform().versions;
  const fs::path sample = platform().paths.executablePath().parent_path() / "version-sample.exe";
  EXPECT_EQ(versions.fileString(sample, "FileDescription"), "游戏登陆器 Lantern Ridge");
  EXPECT_EQ(versions.fileString(sample, "FileVersion"), "3.1.4.15");
  // A string the resource lacks reads as empty.
  EXPECT_EQ(versions.fileString(sample, "CompanyName"), "");

  const fs::path plain = Scratch("versions") / "plain.exe";
  WriteFile(plain, "no executable here");
  // A file with no version resource and a missing file both give an empty string.
  EXPECT_EQ(versions.fileString(plain, "FileDescription"), "");
  EXPECT_EQ(versions.fileString(plain.parent_path() / "missing.exe", "FileVersion"), "");
}

TEST(WindowsVersionResources, ReadsTheSharedThirtyTwoBitLibrary) {
  const char *fixtures = std::getenv("VEXA_FIXTURES_DIR");
  if (!fixtures)
    GTEST_SKIP() << "VEXA_FIXTURES_DIR is not set: the shared fixtures are absent";
  const fs::path dll = PathOf(fixtures) / "pe" / "libwinpthread-1_i686.dll";
  EXPECT_EQ(platform().versions.fileString(dll, "FileDescription"), "POSIX WinThreads for Windows");
  EXPECT_EQ(platform().versions.fileString(dll, "FileVersion"), "1, 0, 0, 0");
}

struct LinkFields {
  std::wstring path, directory, description;
};

LinkFields ReadLink(const fs::path &link) {
  LinkFields fields;
  IShellLinkW *shellLink = nullptr;
  IPersistFile *file = nullptr;
  wchar_t text[MAX_PATH] = {};
  // Each COM step runs only when the previous one succeeded, and the pointers that were obtained
  // are released afterwards.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void **>(&shellLink))) &&
      SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file))) &&
      SUCCEEDED(file->Load(link.wstring().c_str(), STGM_READ))) {
    // The item list keeps the path in UTF-16; the plain path field may be in the ANSI code page.
    ITEMIDLIST *items = nullptr;
    if (SUCCEEDED(shellLink->GetIDList(&items)) && SHGetPathFromIDListW(items, text))
      fields.path = text;
    // items stays null when GetIDList fails.
    CoTaskMemFree(items);
    shellLink->GetWorkingDirectory(text, MAX_PATH);
    fields.directory = text;
    shellLink->GetDescription(text, MAX_PATH);
    fields.description = text;
  }
  if (file)
    file->Release();
  if (shellLink)
    shellLink->Release();
  return fields;
}

TEST(WindowsShell, PutsALinkOnTheDesktopOnceAndKeepsAnExistingOne) {
  // Shell link objects are COM objects, so COM must be initialised on this thread before the shell
  // calls.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const fs::path game = Scratch("shortcut") / PathOf("余烬 Hollow");
  const fs::path target = game / "Ember Hollow.exe", other = game / "Other.exe";
  WriteFile(target, "stand-in");
  const std::string title = "Ember Hollow 启程";
  const fs::path desktop = platform().shell.desktopDirectory();
  ASSERT_FALSE(desktop.empty());
  const fs::path link = desktop / PathOf(title + ".lnk");
  // Removes any link left from an earlier run so that the first creation is a fresh one.
  fs::remove(link);

  ASSERT_TRUE(platform().shell.createDesktopShortcut(target, title));
  ASSERT_TRUE(fs::exists(link));
  LinkFields fields = ReadLink(link);
  EXPECT_EQ(Narrow(fields.path), Narrow(target.wstring()));
  EXPECT_EQ(Narrow(fields.directory), Narrow(game.wstring()));
  EXPECT_EQ(Narrow(fields.description), title);

  // A second call with the same title returns false and leaves the link pointing at the first
  // target.
  EXPECT_FALSE(platform().shell.createDesktopShortcut(other, title));
  EXPECT_EQ(Narrow(ReadLink(link).path), Narrow(target.wstring())) << "an existing link is kept";
  fs::remove(link);
  CoUninitialize();
}

TEST(WindowsProcesses, PassesEveryArgumentIntactAndReportsTheExitCode) {
  const fs::path directory = Scratch("echo dir 回声");
  const fs::path out = directory / "arguments.txt";
  const std::vector<std::string> words = {
      "plain",           "two words", "quote\"inside", "trailing\\", "C:\\dir with space\\",
      "back\\\\\"slash", "",          "中文 字",       "tab\there",  "%PATH%"};
  std::vector<std::string> arguments = {wintest::kEchoRole, U8(out)};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const long id = StartSelf(arguments, directory);
  ASSERT_NE(id, 0);
  EXPECT_EQ(ExitCodeOf(id), static_cast<unsigned long>(wintest::kEchoExitCode));
  std::string expected;
  for (const std::string &word : words)
    expected += word + "\n";
  // The child writes its working directory last, and it must equal the directory that was passed
  // to startDetached.
  expected += "cwd=" + Narrow(directory.wstring()) + "\n";
  EXPECT_EQ(FileText(out), expected);
}

TEST(WindowsProcesses, ReportsWhyAProgramCannotStart) {
  int error = 0;
  const fs::path missing = Scratch("missing") / "absent.exe";
  // A missing program gives id 0 and the Win32 error ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(platform().processes.startDetached(missing, {}, missing.parent_path(), error), 0);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // An id this program never started has no exit code.
  EXPECT_EQ(Processes().exitCode(12345678), std::nullopt);
}

TEST(WindowsInstanceGuard, OneHolderPerNameAndASecondStartActivatesIt) {
  // The process id in the name keeps concurrent test runs from contending for one instance.
  const std::string name = "_Vexa_LOGIN_Frost Meadow " + std::to_string(GetCurrentProcessId());
  const fs::path dir = Scratch("instance");
  const fs::path ready = dir / "ready", activated = dir / "activated";
  const long holder = StartSelf({wintest::kHoldInstance, name, U8(ready), U8(activated)}, dir);
  ASSERT_NE(holder, 0);
  // The holder writes the ready file only after its claim has succeeded.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); }, 30)) << "the holder never claimed";
  {
    windows_backend::InstanceGuard second;
    EXPECT_FALSE(second.claim(name));
    windows_backend::InstanceGuard otherTitle;
    // Only the exact name is held; a longer name can still be claimed.
    EXPECT_TRUE(otherTitle.claim(name + " II"));
  }
  EXPECT_FALSE(fs::exists(activated));
  windows_backend::InstanceGuard requester;
  // Expects at least one running instance to have been asked to activate.
  EXPECT_GE(requester.activateRunningInstances(), 1);
  EXPECT_EQ(ExitCodeOf(holder), static_cast<unsigned long>(wintest::kActivatedExitCode));
  EXPECT_EQ(FileText(activated), "activated");
  // The system released the mutex with the holder.
  EXPECT_TRUE(requester.claim(name));
}

TEST(WindowsProcesses, BatchScriptRunsHiddenAtIdlePriorityAndReplacesAFileOnceItsHolderEnds) {
  const fs::path dir = Scratch("replace 更新");
  const fs::path launcher = dir / "Vexa Ember.exe", fresh = dir / "update" / "Vexa Ember.new";
  const fs::path ready = dir / "ready", script = dir / "replace.bat";
  WriteFile(launcher, "old build");
  WriteFile(fresh, "new build");
  // The holder keeps the old file open without sharing for 1500 ms.
  const long holder = StartSelf({wintest::kHoldFile, U8(launcher), U8(ready), "1500"}, dir);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); }, 30)) << "the holder never opened it";

  // Plain ASCII script text; the paths come in through the short names cmd gets as arguments.
  WriteFile(script, "@echo off\r\n"
                    ":wait\r\n"
                    "del %1 >nul 2>&1\r\n"
                    "if exist %1 goto wait\r\n"
                    "move /y %2 %1 >nul\r\n"
                    "del \"%~f0\"\r\n");
  // The script keeps retrying del until the file is gone, then moves the new build into place and
  // deletes itself.
  int error = 0;
  // Passing a .bat file as the program exercises the way startDetached launches a script.
  const long id = platform().processes.startDetached(script, {U8(launcher), U8(fresh)}, dir, error);
  ASSERT_NE(id, 0) << windows_backend::ErrorText(static_cast<unsigned long>(error));
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  ASSERT_NE(process, nullptr);
  // The script must have been started at idle priority.
  EXPECT_EQ(GetPriorityClass(process), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
  CloseHandle(process);
  // 300 ms falls well within the holder's 1500 ms, so the new file must not have moved yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(fresh)) << "moved while the holder still had the file open";

  EXPECT_EQ(ExitCodeOf(holder), 0u);
  // The script deletes itself as its last step, so its absence marks that it has finished.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(script); }, 60)) << "the script never ended";
  EXPECT_EQ(FileText(launcher), "new build");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(WindowsPorts, SeesAPortTakenOnLoopbackAndFreeOnceReleased) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET taken = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // sin_port stays 0, so bind lets the system pick a free port, and getsockname then reads which
  // one it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const unsigned short port = ntohs(address.sin_port);

  EXPECT_TRUE(platform().ports.isPortInUse(port));
  closesocket(taken);
  EXPECT_FALSE(platform().ports.isPortInUse(port));
  WSACleanup();
}

TEST(WindowsSystemPaths, TemporaryDirectoryFollowsTheEnvironment) {
  const fs::path chosen = Scratch("临时 temp");
  wchar_t previous[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", previous, MAX_PATH);
  // TMP is saved first and restored right after the query, so later tests see the original value.
  SetEnvironmentVariableW(L"TMP", chosen.wstring().c_str());
  const fs::path reported = platform().paths.tempDirectory();
  SetEnvironmentVariableW(L"TMP", previous);
  // The reported directory ends with a backslash.
  EXPECT_EQ(Narrow(reported.wstring()), Narrow(chosen.wstring()) + "\\");
  EXPECT_EQ(platform().paths.executablePath().filename(), "platform_windows_tests.exe");
}

TEST(WindowsPrivateFiles, ReplacesByRenameAndRefusesWhatIsNoPlainFileOfTheRightSize) {
  auto &files = platform().files;
  const fs::path dir = Scratch("private");
  const fs::path settings = dir / "Vexa.ini";
  std::string whyNot;
  ASSERT_TRUE(files.replaceFile(settings, "first", whyNot)) << whyNot;
  // The second content is longer, so a shorter leftover from the first write would show in the
  // read.
  ASSERT_TRUE(files.replaceFile(settings, "second, longer", whyNot)) << whyNot;
  EXPECT_EQ(files.readOwnFile(settings, 64, whyNot), "second, longer");
  // Exactly one entry must remain in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  struct Refusal {
    fs::path path;
    std::size_t maxBytes;
    const char *why;
  } refusals[] = {{settings, 5, "longer than 5 bytes"},
                  {dir, 64, "not a regular file"},
                  {dir / "missing.ini", 64, ""}};
  for (const Refusal &r : refusals) {
    whyNot.clear();
    EXPECT_EQ(files.readOwnFile(r.path, r.maxBytes, whyNot), std::nullopt) << r.path;
    EXPECT_FALSE(whyNot.empty());
    // An empty why means that only a non-empty message is checked.
    if (*r.why) {
      EXPECT_EQ(whyNot, r.why);
    }
  }
}

struct DebuggedRun {
  std::vector<std::string> lines; // what the process sent to the debugger
  unsigned long exitCode = STILL_ACTIVE;
};

std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO &info) {
  // nDebugStringLength counts characters, so a wide string needs two bytes per character.
  const std::size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
  std::string bytes(info.nDebugStringLength * unit, '\0');
  SIZE_T read = 0;
  ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read);
  // Keeps only the bytes actually read; a failed read leaves the buffer empty.
  bytes.resize(read);
  std::wstring text(bytes.size() / unit, L'\0');
  if (info.fUnicode)
    std::memcpy(text.data(), bytes.data(), text.size() * unit);
  else
    text.resize(MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    text.data(), static_cast<int>(text.size())));
  // Cuts the text at the first null, which drops the terminator and anything after it.
  if (const auto end = text.find(L'\0'); end != std::wstring::npos)
    text.resize(end);
  return Narrow(text);
}

// Runs this program in a role as a debugger would, collecting its debugger output.
DebuggedRun RunUnderDebugger(const std::vector<std::string> &arguments) {
  DebuggedRun run;
  std::wstring line = windows_backend::CommandLine(platform().paths.executablePath(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // DEBUG_ONLY_THIS_PROCESS makes this thread the debugger of the child alone, so the child's
  // debug output arrives as events here.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &started))
    return run;
  DEBUG_EVENT event{};
  // Each wait lasts up to 30 s. A timeout ends the loop with exitCode still STILL_ACTIVE.
  while (WaitForDebugEvent(&event, 30000)) {
    if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT)
      run.lines.push_back(DebugString(started.hProcess, event.u.DebugString));
    else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT &&
             event.u.CreateProcessInfo.hFile)
      CloseHandle(event.u.CreateProcessInfo.hFile);
    else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile)
      CloseHandle(event.u.LoadDll.hFile);
    const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    if (ended)
      run.exitCode = event.u.ExitProcess.dwExitCode;
    // Exceptions are passed back as unhandled so that the child's own handlers decide what
    // happens; every other event simply continues.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId,
                       event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? DBG_EXCEPTION_NOT_HANDLED
                                                                       : DBG_CONTINUE);
    // The exit event is continued before the loop stops, so the child can finish ending.
    if (ended)
      break;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return run;
}

TEST(WindowsDebugOutput, ADebuggerReceivesTheLineUnchanged) {
  const std::string text = "Vexa trace: channel 10000 ready, 3 sessions";
  const DebuggedRun run = RunUnderDebugger({wintest::kDebugLine, text});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), text), run.lines.end())
      << "received " << run.lines.size() << " lines";
}

// Wine's firewall objects may or may not take the rule; either way the call returns, and a
// refusal is said on the debugger output, never raised.
TEST(WindowsFirewall, ARefusedRuleIsLoggedAndTheCallReturns) {
  const fs::path program = platform().paths.executablePath();
  const DebuggedRun run = RunUnderDebugger({wintest::kFirewall, "VexaLogin Test", U8(program)});
  // 1 means the rule was added and 0 that it was refused.
  ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
  const bool logged = std::any_of(run.lines.begin(), run.lines.end(), [](const std::string &l) {
    return l.rfind("firewall: rule VexaLogin Test not added: ", 0) == 0;
  });
  // The refusal line must appear exactly when the rule was refused.
  EXPECT_EQ(logged, run.exitCode == 0);
}

TEST(WindowsDisplay, ListsModesAndKeepsTheCurrentDepth) {
  const std::vector<DisplayMode> modes = platform().displayModes.modes();
  ASSERT_FALSE(modes.empty());
  for (const DisplayMode &mode : modes)
    EXPECT_TRUE(mode.width > 0 && mode.height > 0 && mode.bitsPerPixel > 0);
  const int depth = platform().display.colourDepth();
  EXPECT_TRUE(depth == 8 || depth == 16 || depth == 32) << depth;
  // Setting the depth that is already current must report success.
  EXPECT_EQ(platform().display.setColourDepth(depth), DispChangeSuccessful);
}

} // namespace
} // namespace vexa::platform

int main() {
  const auto arguments = vexa::platform::wintest::ProcessArguments();
  // A recognised role runs and exits first, so a child started with a role never reaches the
  // tests.
  if (const auto code = vexa::platform::wintest::RunChildRole(arguments))
    return *code;
  int argc = 1;
  // Google Test receives only the program name, so command-line test flags are ignored.
  char *argv[] = {const_cast<char *>("platform_windows_tests"), nullptr};
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
