#pragma once
// Process-wide variables shared by the launcher's parts.
#include "core/ExeInfo.h"

#include <QString>
#include <QStringList>

namespace vexa {

extern QString g_sTitle;
extern QString g_sMutexName;
extern TExeInfo g_ExeInfo;
extern QString g_sGamePath; // always ends with a separator once set
extern QString uHomePath;   // the launcher's own directory, with a separator

extern int g_nSrvID;
extern QString g_sSelServerName;
extern QString g_sSelServerAddr;
extern int g_nSelServerPort;
extern QByteArray g_sSelServerKey;
extern int g_nDefaultServer;

extern int g_nResolution;
extern QString g_sResolution;
extern bool g_boFullScreen;
extern bool g_boVSync;
extern bool g_bo3D;
extern bool g_boHighQuality;
extern int g_nScreenWidth;
extern int g_nScreenHeight;
extern bool g_boNonClassicUI;
extern bool g_boTrueColor;

// Handles of running game clients, one decimal number per entry.
extern QStringList g_GameProcesses;

// The game directory with a trailing separator; until it is known, the launcher's own
// directory, or the current one when that is not known either.
QString GameDirectory();

// Back to the initial values (tests start each case from here).
void ResetSharedVariables();

} // namespace vexa
