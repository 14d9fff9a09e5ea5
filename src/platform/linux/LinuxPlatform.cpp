#include "platform/Platform.h"
#include "platform/VersionInfo.h"
#include "platform/linux/DisplayModes.h"
#include "platform/linux/InstanceGuard.h"
#include "platform/linux/PrivateFiles.h"
#include "platform/linux/Processes.h"
#include "platform/linux/Registry.h"
#include "platform/linux/Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

namespace vexa::platform {
namespace {

Q_LOGGING_CATEGORY(lcDebugOut, "launcher.debug", QtWarningMsg)

class Display : public IDisplay {
public:
  int colourDepth() override {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const QScreen *screen = app ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
      return 0;
    return screen->depth() == 24 ? 32 : screen->depth();
  }
  // An X server's depth is fixed when it starts; nothing can switch it at run time.
  int setColourDepth(int bitsPerPixel) override {
    return colourDepth() == bitsPerPixel ? DispChangeSuccessful : DispChangeBadMode;
  }
};

class SystemPaths : public ISystemPaths {
public:
  std::filesystem::path tempDirectory() override {
    return std::filesystem::path(QDir::tempPath().toStdString());
  }
  std::filesystem::path executablePath() override {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
      return self;
    return std::filesystem::path(QCoreApplication::applicationFilePath().toStdString());
  }
  // The link itself, not the path it names: it keeps the image that was started.
  std::filesystem::path runningImagePath() override { return "/proc/self/exe"; }
};

class DebugOutput : public IDebugOutput {
public:
  void write(const std::string &utf8Line) override {
    qCDebug(lcDebugOut).noquote() << QString::fromStdString(utf8Line);
  }
};

// Linux has no per-program firewall registry to fill; say so where a developer looks.
class Firewall : public IFirewall {
public:
  explicit Firewall(IDebugOutput &debug) : debug_(debug) {}
  bool addException(const std::string &ruleName, const std::filesystem::path &program) override {
    debug_.write("firewall: nothing to register for " + ruleName + " (" + program.string() + ")");
    return true;
  }

private:
  IDebugOutput &debug_;
};

// ELF executables carry the same block as Windows ones, in a section of their own.
class VersionResources : public IVersionResources {
public:
  std::string fileString(const std::filesystem::path &file, const std::string &name) override {
    const auto block = ReadVersionInfoBlock(file);
    return block ? QueryVersionString(*block, name) : std::string();
  }
};

} // namespace

Platform &platform() {
  static linux_backend::InstanceGuard instance;
  static Display display;
  static linux_backend::DisplayModes displayModes;
  static SystemPaths paths;
  static DebugOutput debug;
  static Firewall firewall(debug);
  static linux_backend::PrivateFiles files;
  static linux_backend::Registry registry(files);
  static VersionResources versions;
  static linux_backend::Shell shell(files);
  static linux_backend::Processes processes;
  static linux_backend::Ports ports;
  static Platform p{instance, display,  displayModes, paths, debug,     firewall,
                    registry, versions, shell,        files, processes, ports};
  return p;
}

} // namespace vexa::platform
