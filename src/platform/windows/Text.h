#pragma once
// UTF-8 at the interfaces, UTF-16 towards the wide-character Windows API.
#include <string>

namespace vexa::platform::windows_backend {

std::wstring Widen(const std::string &utf8);
std::string Narrow(const std::wstring &utf16);
// The system's message for an error code, as UTF-8, with the code in decimal.
std::string ErrorText(unsigned long code);

} // namespace vexa::platform::windows_backend
