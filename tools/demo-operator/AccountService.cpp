/*
 * Serves the demo operator's account registration. A form body is parsed into fields, and its
 * "sign" field is compared with an HMAC-SHA1 over the other fields. A new name is then stored with
 * a SHA-1 digest of "name:password". Accounts live in a map guarded by a mutex. The map is read
 * once from the accounts file when the service is built, and the whole file is rewritten through a
 * temporary file after each addition. Register checks in a fixed order: signature first, then
 * parameters, then duplicate names, and only then is anything written.
 */
#include "AccountService.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace demo {
namespace {

// Writes two lower-case hex digits per byte, high nibble first: byte 0x3A gives "3a".
std::string hex(const unsigned char *bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Returns the digit's value, or -1 for any other character. Upper and lower case are both
// accepted.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecode(const std::string &text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded only when both following characters are hex digits. Otherwise "%" is
    // kept as is, so "%zz" passes through unchanged, while "a%41b" gives "aAb".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      plain += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// UTF-8 text with every character outside ASCII as one "?", as the launcher signs it.
std::string asciiForm(const std::string &utf8) {
  std::string ascii;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Lead bytes become "?" and continuation bytes (10xxxxxx) are dropped, so the two bytes C3 A9
    // of "é" give one "?".
    if (byte < 0x80)
      ascii += c;
    else if ((byte & 0xC0) != 0x80)
      ascii += '?';
  }
  return ascii;
}

bool lessIgnoringCase(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string sha1Hex(const std::string &text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

void answer(httplib::Response &response, const std::string &message) {
  // The message goes between quotes unescaped, so it must hold no quote or backslash.
  response.set_content("{\"msg\": \"" + message + "\"}", "application/json; charset=utf-8");
}

// The file holds one line "name<TAB>digest" per account, so a name may hold neither.
bool storable(const std::string &name) {
  return name.find_first_of("\t\r\n") == std::string::npos;
}

} // namespace

std::map<std::string, std::string> ParseForm(const std::string &body) {
  std::map<std::string, std::string> fields;
  std::istringstream pieces(body);
  std::string piece;
  while (std::getline(pieces, piece, '&')) {
    // Only the first "=" splits, so "a=b=c" gives a value of "b=c". A piece with no "=" becomes a
    // name with an empty value, and a repeated name keeps its last value. Names are not
    // percent-decoded.
    const size_t split = piece.find('=');
    if (split == std::string::npos)
      fields[piece] = "";
    else
      fields[piece.substr(0, split)] = percentDecode(piece.substr(split + 1));
  }
  return fields;
}

std::string ExpectedSignature(const std::map<std::string, std::string> &fields,
                              const std::string &key) {
  std::vector<std::string> parameters;
  // "sign" is left out whatever its value, while every other field, empty ones included, takes
  // part.
  for (const auto &[name, value] : fields)
    if (name != "sign")
      parameters.push_back(name + "=" + value);
  // The map is ordered by byte value, and this re-sorts whole "name=value" strings ignoring case.
  // For example, "b=2" and "A=1" join as "A=1&b=2".
  std::sort(parameters.begin(), parameters.end(), lessIgnoringCase);
  std::string joined;
  for (const std::string &parameter : parameters)
    joined += (joined.empty() ? "" : "&") + parameter;
  const std::string signedText = asciiForm(joined);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC-SHA1 yields 20 bytes, returned as 40 hex digits.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(signedText.data()), signedText.size(), digest,
       &length);
  return hex(digest, length);
}

AccountService::AccountService(std::filesystem::path dataFolder, std::string signingKey)
    : file_(std::move(dataFolder) / kAccountsFile), signingKey_(std::move(signingKey)) {
  // A missing or unreadable file leaves the service with no accounts.
  load();
}

void AccountService::load() {
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Lines without a tab are skipped, and a name that appears twice keeps the later digest.
    if (tab != std::string::npos)
      accounts_[line.substr(0, tab)] = line.substr(tab + 1);
  }
}

bool AccountService::save() const {
  // The accounts are written to a sibling file that is then renamed over the real one. If the
  // write fails, the previous file is left as it was.
  const std::filesystem::path temporary = file_.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto &[name, digest] : accounts_)
      out << name << '\t' << digest << '\n';
    // A failure in any earlier write shows in the stream state that flush reports.
    if (!out.flush())
      return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file_, error);
  return !error;
}

void AccountService::Register(const httplib::Request &request, httplib::Response &response) {
  const auto fields = ParseForm(request.body);
  const auto field = [&fields](const char *name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  // The signature is checked before anything else, so a wrongly signed form gets the same answer
  // whatever its fields.
  if (field("sign") != ExpectedSignature(fields, signingKey_))
    return answer(response, "签名验证失败");
  const std::string name = field("username");
  // storable keeps tabs and line breaks out of names, since they would break the
  // one-line-per-account file.
  if (name.empty() || field("password").empty() || !storable(name))
    return answer(response, "参数错误");
  // The lock covers the lookup, the insertion and the file write, so two registrations of one name
  // cannot both succeed.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (accounts_.count(name))
    return answer(response, "用户已存在");
  // The stored digest is the hex SHA-1 of "name:password", so equal passwords on different
  // accounts give different digests.
  accounts_[name] = sha1Hex(name + ":" + field("password"));
  // When the file cannot be written, the new account is removed again so memory matches the file.
  // The client then gets status 500 with no message.
  if (!save()) {
    accounts_.erase(name);
    response.status = 500;
    return;
  }
  answer(response, "注册成功");
}

} // namespace demo
