#pragma once
// The micro-client service's own log, "MiniClientLog.txt" in the game directory.
#include <QString>

#include <stdexcept>

namespace vexa {

class MiniClientLogError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kMiniClientLogName[] = "MiniClientLog.txt";

// The log in the game directory (GameDirectory()).
QString MiniClientLogPath();

// Appends "[date time] text" with a CRLF in the ANSI code page; levels above 3 write
// nothing. Throws MiniClientLogError when the file cannot be opened or written.
void MiniClientLog(const QString &text, int level = 1);

} // namespace vexa
