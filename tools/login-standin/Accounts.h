#pragma once
// The stand-in's account store: answers password change and recovery requests with the
// result codes the launcher's message tables know.
#include "login/AccountMessages.h"

#include <QString>

#include <map>
#include <optional>

namespace standin {

struct Account {
  QString password, birthday, question1, answer1, question2, answer2;
  bool locked = false;
};

struct Result {
  quint16 messageId = 0;
  qint32 code = 0;
};

class AccountStore {
public:
  // "NAME:PASSWORD:BIRTHDAY:Q1:A1:Q2:A2"; false when the text has another shape.
  bool AddFromText(const QString &text);
  void Add(const QString &name, const Account &account) { accounts_[name] = account; }
  bool Lock(const QString &name);

  // 506 on success; 507 with 0 unknown account, -2 locked, -1 wrong old password, 1 a new
  // password shorter than four characters.
  Result ChangePassword(const vexa::TChangePasswordRequest &request);
  // 508 on success; 509 with 0 unknown account, -2 locked, 1 wrong birthday, -1 questions
  // that are not the account's, -3 wrong answers, 2 a new password shorter than four.
  Result GetBackPassword(const vexa::TGetBackPasswordRequest &request);

  std::optional<QString> PasswordOf(const QString &name) const;

private:
  std::map<QString, Account> accounts_;
};

} // namespace standin
