#pragma once
// The test program also plays the other processes of its tests, chosen by its first argument.
#include <optional>
#include <string>
#include <vector>

namespace vexa::platform::wintest {

inline constexpr const char *kEchoRole = "--echo-arguments";    // OUT ARGS...: exits with 42
inline constexpr const char *kHoldInstance = "--hold-instance"; // NAME READY ACTIVATED
inline constexpr const char *kHoldFile = "--hold-file";         // FILE READY MILLISECONDS
inline constexpr const char *kDebugLine = "--debug-line";       // TEXT
inline constexpr const char *kFirewall = "--firewall";          // RULE PROGRAM: 1 when added
inline constexpr int kEchoExitCode = 42;
inline constexpr int kActivatedExitCode = 7;

// The process's arguments as UTF-8, the program itself first.
std::vector<std::string> ProcessArguments();
// The exit code of the role named by the arguments; nullopt when they name none.
std::optional<int> RunChildRole(const std::vector<std::string> &arguments);

} // namespace vexa::platform::wintest
