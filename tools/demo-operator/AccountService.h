#pragma once
// The operator's account service: POST /user/reg with the launcher's signed form. Accounts
// are kept in a file of the data folder, one line each, so they outlast a restart.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace demo {

inline constexpr char kAccountsFile[] = "accounts.db";

class AccountService {
public:
  AccountService(std::filesystem::path dataFolder, std::string signingKey);
  void Register(const httplib::Request &request, httplib::Response &response);

private:
  void load();
  bool save() const;

  std::filesystem::path file_;
  std::string signingKey_;
  std::mutex mutex_;
  std::map<std::string, std::string> accounts_; // account -> password digest
};

// The form's fields as the launcher sends them: split at "&" and the first "=", percent
// escapes decoded, "+" kept.
std::map<std::string, std::string> ParseForm(const std::string &body);
// The signature the launcher computes over every field but "sign".
std::string ExpectedSignature(const std::map<std::string, std::string> &fields,
                              const std::string &key);

} // namespace demo
