#pragma once
#include <QString>

namespace vexa {
// The user's temporary directory, without a trailing separator.
QString UserTempDirectory();
// A new GUID as 32 upper-case hexadecimal digits (unpack directories, script names).
QString NewGuidHex();
// Creates a new empty file "tmpXXXX.tmp" in the user's temporary directory and returns its path.
QString CreateTempFileName();
} // namespace vexa
