/*
 * Hands the command line to RunLauncher and returns its exit code.
 */
#include "app/Entry.h"

int main(int argc, char **argv) {
  return vexa::RunLauncher(argc, argv);
}
