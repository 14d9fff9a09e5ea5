#include "Accounts.h"

#include <QStringList>

namespace standin {
namespace {

bool tooShort(const QString &password) {
  // Surrounding whitespace is not counted, so "  ab  " counts as two characters and is too short.
  return password.trimmed().size() < 4;
}

} // namespace

bool AccountStore::AddFromText(const QString &text) {
  // Exactly seven parts are needed, so no field can hold ':'. Only an empty name is rejected; an
  // existing name is overwritten by Add.
  const QStringList parts = text.split(':');
  if (parts.size() != 7 || parts[0].isEmpty())
    return false;
  Add(parts[0], {parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]});
  return true;
}

bool AccountStore::Lock(const QString &name) {
  const auto found = accounts_.find(name);
  if (found == accounts_.end())
    return false;
  found->second.locked = true;
  return true;
}

Result AccountStore::ChangePassword(const vexa::TChangePasswordRequest &request) {
  // Only the account name is trimmed; the passwords are compared exactly as sent.
  const auto found = accounts_.find(request.account.trimmed());
  const auto failed = [](qint32 code) { return Result{vexa::kPasswordChangeFailed, code}; };
  if (found == accounts_.end())
    return failed(0);
  Account &account = found->second;
  // The lock is tested before the password, so a locked account reports -2 even when the old
  // password is wrong.
  if (account.locked)
    return failed(-2);
  if (account.password != request.oldPassword)
    return failed(-1);
  if (tooShort(request.newPassword))
    return failed(1);
  account.password = request.newPassword;
  return {vexa::kPasswordChanged, 0};
}

Result AccountStore::GetBackPassword(const vexa::TGetBackPasswordRequest &request) {
  const auto found = accounts_.find(request.account.trimmed());
  const auto failed = [](qint32 code) { return Result{vexa::kPasswordRecoveryFailed, code}; };
  if (found == accounts_.end())
    return failed(0);
  Account &account = found->second;
  if (account.locked)
    return failed(-2);
  if (account.birthday != request.birthday.trimmed())
    return failed(1);
  if (account.question1 != request.question1.trimmed() ||
      account.question2 != request.question2.trimmed())
    return failed(-1);
  if (account.answer1 != request.answer1.trimmed() || account.answer2 != request.answer2.trimmed())
    return failed(-3);
  if (tooShort(request.newPassword))
    return failed(2);
  // The new password is stored untrimmed, although its length check ignores surrounding
  // whitespace.
  account.password = request.newPassword;
  return {vexa::kPasswordRecovered, 0};
}

std::optional<QString> AccountStore::PasswordOf(const QString &name) const {
  const auto found = accounts_.find(name);
  if (found == accounts_.end())
    return std::nullopt;
  return found->second.password;
}

} // namespace standin
