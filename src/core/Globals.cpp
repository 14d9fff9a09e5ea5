/*
 * Defines the launcher's process-wide settings and server selection with their start values, a
 * reset that sets every one of them back to those values, and the choice of the game directory.
 */
#include "core/Globals.h"

#include <QDir>

namespace vexa {

QString g_sTitle;
QString g_sMutexName;
TExeInfo g_ExeInfo{};
QString g_sGamePath;
QString uHomePath;
int g_nSrvID = 0;
QString g_sSelServerName;
QString g_sSelServerAddr;
int g_nSelServerPort = 0;
QByteArray g_sSelServerKey;
int g_nDefaultServer = 0;
int g_nResolution = 0;
QString g_sResolution;
bool g_boFullScreen = false;
bool g_boVSync = true;
bool g_bo3D = true;
bool g_boHighQuality = false;
int g_nScreenWidth = 1024;
int g_nScreenHeight = 768;
bool g_boNonClassicUI = false;
bool g_boTrueColor = true;
QStringList g_GameProcesses;

QString GameDirectory() {
  if (!g_sGamePath.isEmpty())
    return g_sGamePath;
  // An explicit game path wins, then uHomePath; only when both are empty is the current directory
  // used, with a '/' appended.
  return uHomePath.isEmpty() ? QDir::currentPath() + u'/' : uHomePath;
}

// The values here must stay equal to the initial values above (1024 x 768, VSync, 3D and true
// colour on), so that a reset state matches a fresh start.
void ResetSharedVariables() {
  g_sTitle.clear();
  g_sMutexName.clear();
  g_ExeInfo = TExeInfo{};
  g_sGamePath.clear();
  uHomePath.clear();
  g_nSrvID = 0;
  g_sSelServerName.clear();
  g_sSelServerAddr.clear();
  g_nSelServerPort = 0;
  g_sSelServerKey.clear();
  g_nDefaultServer = 0;
  g_nResolution = 0;
  g_sResolution.clear();
  g_boFullScreen = false;
  g_boVSync = true;
  g_bo3D = true;
  g_boHighQuality = false;
  g_nScreenWidth = 1024;
  g_nScreenHeight = 768;
  g_boNonClassicUI = false;
  g_boTrueColor = true;
  g_GameProcesses.clear();
}

} // namespace vexa
