/*
 * Converts text between the UTF-8 strings used elsewhere and the UTF-16 strings of the
 * wide-character Windows API, and turns a system error code into readable UTF-8. Each conversion
 * calls the system converter twice: once with no output buffer to learn the length, then again to
 * fill a string of that size.
 */
#include "platform/windows/Text.h"

#include <windows.h>

namespace vexa::platform::windows_backend {

std::wstring Widen(const std::string &utf8) {
  // Returns early because a zero-length input would make the measuring call report 0, which can't
  // be told apart from a failure.
  if (utf8.empty())
    return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring &utf16) {
  if (utf16.empty())
    return {};
  const int size = static_cast<int>(utf16.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Builds "message (code)". For example, code 5 gives the system's text for 5 followed by " (5)".
// When the system has no message, buffer stays null and length is 0, so only " (5)" is returned.
std::string ErrorText(unsigned long code) {
  wchar_t *buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", length);
  LocalFree(buffer);
  // System messages end in a line break, which would otherwise sit inside the parentheses-style
  // suffix.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return Narrow(text) + " (" + std::to_string(code) + ")";
}

} // namespace vexa::platform::windows_backend
