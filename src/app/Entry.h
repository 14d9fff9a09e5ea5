#pragma once

namespace vexa {
// The launcher's entry procedure; returns the process exit code.
int RunLauncher(int argc, char **argv);
} // namespace vexa
