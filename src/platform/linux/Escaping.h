#pragma once
// Backslash escapes shared by the text files the Linux backend writes (the registry file and
// desktop entries): each keeps a value on one line.
#include <string>

namespace vexa::platform::linux_backend {

// Escapes backslashes, line breaks and tabs; double quotes too when the format quotes values.
inline std::string BackslashEscaped(const std::string &text, bool quotes) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '"':
      out += quotes ? "\\\"" : "\"";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace vexa::platform::linux_backend
