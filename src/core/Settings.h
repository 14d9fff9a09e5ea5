#pragma once
// The player's display choices kept between runs, in "<title>.ini" in the temporary directory.
#include <QString>

namespace vexa {
QString SettingsFileName();
// Reads the keys present in the file into the shared variables; a present key whose value
// is no number takes the key's default. A missing or unreadable file (a link, a directory,
// someone else's, malformed) leaves every variable as it is.
void LoadSettings();
// Writes all six keys by replacing the file whole; other entries of a readable file are
// kept. A failure is logged and returns false.
bool SaveSettings();
} // namespace vexa
