#include "platform/linux/Processes.h"

#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vexa::platform::linux_backend {
namespace {

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSettings {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSettings() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings &) = delete;
  SpawnSettings &operator=(const SpawnSettings &) = delete;
};

// A session of its own keeps the game running when the launcher's terminal or process group
// goes away; default signal handling and an empty mask undo what this process has set up.
int Configure(SpawnSettings &settings, const std::filesystem::path &workingDirectory) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  posix_spawnattr_setsigdefault(&settings.attributes, &all);
  const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int error = posix_spawnattr_setflags(&settings.attributes, flags))
    return error;
  // Our sockets and the instance lock are not the started program's to keep open.
  if (int error = posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3))
    return error;
  return posix_spawn_file_actions_addchdir_np(&settings.actions, workingDirectory.c_str());
}

} // namespace

long Processes::startDetached(const std::filesystem::path &program,
                              const std::vector<std::string> &arguments,
                              const std::filesystem::path &workingDirectory, int &errorCode) {
  SpawnSettings settings;
  if ((errorCode = Configure(settings, workingDirectory)))
    return 0;
  std::vector<char *> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
  std::vector<std::string> copies = arguments;
  for (std::string &argument : copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  errorCode = posix_spawn(&pid, programText.c_str(), &settings.actions, &settings.attributes,
                          argv.data(), environ);
  if (errorCode)
    return 0;
  // Reaps the child whenever it ends, so a launcher that keeps running leaves no zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return pid;
}

bool Ports::isPortInUse(unsigned short port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool inUse = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                     errno == EADDRINUSE;
  close(probe);
  return inUse;
}

} // namespace vexa::platform::linux_backend
