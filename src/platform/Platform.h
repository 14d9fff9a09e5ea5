#pragma once
// Everything the launcher needs from the operating system, one interface per concern.
// Standard library types only, so that other backends can be built without Qt.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexa::platform {

// One launcher per instance name; a second start brings the running ones forward.
class IInstanceGuard {
public:
  virtual ~IInstanceGuard() = default;
  // Claims the name for the life of this process; false when another process holds it.
  virtual bool claim(const std::string &name) = 0;
  // Asks every running launcher of this kind to show itself; returns how many answered.
  virtual int activateRunningInstances() = 0;
  // Runs in a claiming process whenever another start asks it to show itself. Requests that
  // arrive before a handler is set are kept and delivered when it is set.
  virtual void setActivationHandler(std::function<void()> handler) = 0;
};

// Result codes of a display mode change, as the Windows API names them.
enum DisplayChange : int {
  DispChangeSuccessful = 0,
  DispChangeRestart = 1,
  DispChangeFailed = -1,
  DispChangeBadMode = -2,
};

class IDisplay {
public:
  virtual ~IDisplay() = default;
  // Bits per pixel of the primary screen; 24-bit true colour counts as 32. 0 when unknown.
  virtual int colourDepth() = 0;
  // Switches the primary screen's colour depth without storing it; a DisplayChange code.
  virtual int setColourDepth(int bitsPerPixel) = 0;
};

// One mode a display device can run in.
struct DisplayMode {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int frequency = 0; // refresh rate in Hz, 0 when unknown
  bool operator==(const DisplayMode &) const = default;
};

class IDisplayModes {
public:
  virtual ~IDisplayModes() = default;
  // Every mode of the current display device, in the device's own order; a device may list
  // one size several times, at other depths or rates. Empty when nothing can be learned.
  virtual std::vector<DisplayMode> modes() = 0;
};

class ISystemPaths {
public:
  virtual ~ISystemPaths() = default;
  virtual std::filesystem::path tempDirectory() = 0;
  virtual std::filesystem::path executablePath() = 0;
  // Opens the running program's own image, even after its file has been deleted or replaced.
  virtual std::filesystem::path runningImagePath() = 0;
};

class IDebugOutput {
public:
  virtual ~IDebugOutput() = default;
  // One line, unchanged, to the system's debugger output.
  virtual void write(const std::string &utf8Line) = 0;
};

class IFirewall {
public:
  virtual ~IFirewall() = default;
  // Lets the program accept connections; true when it is allowed (or nothing needs doing).
  virtual bool addException(const std::string &ruleName, const std::filesystem::path &program) = 0;
};

// Roots of the system registry that the launcher uses.
enum class RegistryRoot { LocalMachine, CurrentUser };

// String values under registry keys. Key paths are backslash-separated (\SOFTWARE\Vendor, a
// leading backslash changes nothing); keys and value names compare without regard to ASCII case.
class IRegistry {
public:
  virtual ~IRegistry() = default;
  // Opens the key, creating it first when create is set; false when it cannot be opened.
  virtual bool openKey(RegistryRoot root, const std::string &key, bool create) = 0;
  // The value; nullopt when the key or the value is missing or the store cannot be read.
  virtual std::optional<std::string> readString(RegistryRoot root, const std::string &key,
                                                const std::string &name) = 0;
  // Stores the value, creating the key when missing; false when the key cannot be written.
  virtual bool writeString(RegistryRoot root, const std::string &key, const std::string &name,
                           const std::string &value) = 0;
};

// Version resources of executables.
class IVersionResources {
public:
  virtual ~IVersionResources() = default;
  // The named string ("FileDescription", "FileVersion") of the file's version resource, in the
  // first language and code page of its translation table; empty when there is none.
  virtual std::string fileString(const std::filesystem::path &file, const std::string &name) = 0;
};

class IShell {
public:
  virtual ~IShell() = default;
  // The user's desktop folder.
  virtual std::filesystem::path desktopDirectory() = 0;
  // Puts a link named after the title on the desktop that starts target in its own folder.
  // A link of that name that already exists is kept as it is; false then, and on failure.
  virtual bool createDesktopShortcut(const std::filesystem::path &target,
                                     const std::string &title) = 0;
};

// Files that belong to this user alone: never read or written through a link.
class IPrivateFiles {
public:
  virtual ~IPrivateFiles() = default;
  // The contents of a regular file owned by this user, at most maxBytes long; nullopt with
  // the reason when it is missing, a link, no regular file, someone else's or longer.
  virtual std::optional<std::string> readOwnFile(const std::filesystem::path &path,
                                                 std::size_t maxBytes, std::string &whyNot) = 0;
  // Writes the bytes to a new private file beside the path and renames it over the path
  // itself: whatever stood there, a link included, is replaced and never written through.
  virtual bool replaceFile(const std::filesystem::path &path, const std::string &bytes,
                           std::string &whyNot) = 0;
};

// Starting programs that live on after the launcher ends.
class IProcesses {
public:
  virtual ~IProcesses() = default;
  // Starts program with these arguments (the program is not repeated among them) in its own
  // session, with workingDirectory as its current directory. The process id, or 0 with the
  // system error code in errorCode.
  virtual long startDetached(const std::filesystem::path &program,
                             const std::vector<std::string> &arguments,
                             const std::filesystem::path &workingDirectory, int &errorCode) = 0;
};

class IPorts {
public:
  virtual ~IPorts() = default;
  // True only when binding a TCP socket to every IPv4 address at the port fails because the
  // address is in use; any other failure counts as free.
  virtual bool isPortInUse(unsigned short port) = 0;
};

struct Platform {
  IInstanceGuard &instance;
  IDisplay &display;
  IDisplayModes &displayModes;
  ISystemPaths &paths;
  IDebugOutput &debug;
  IFirewall &firewall;
  IRegistry &registry;
  IVersionResources &versions;
  IShell &shell;
  IPrivateFiles &files;
  IProcesses &processes;
  IPorts &ports;
};

// The backend this program was built with.
Platform &platform();

} // namespace vexa::platform
