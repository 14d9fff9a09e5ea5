#pragma once
// The player's display choices kept between runs, in "<title>.ini" in the temporary directory.
#include <QString>

namespace vexa {
QString SettingsFileName();
// Reads the keys present in the file into the shared variables; missing keys, values that
// are no numbers and unreadable files leave the variables as they are.
void LoadSettings();
// Writes all six keys (atomically); other entries of a readable file are kept.
bool SaveSettings();
} // namespace vexa
