/*
 * Builds and reads the payloads of password-change and password-recovery requests, and turns the
 * server's result headers into notices. A request is the coder's encoded header carrying its
 * message id, followed by one '/'-prefixed field per struct member. Plain fields are UTF-8 in the
 * alphabet encoding; password fields are first enciphered under the coder's key text.
 * ReadAccountRequest undoes this, using passwordMask to learn which positions are passwords and
 * how many fields to expect. ResultNotice maps result ids and codes to a dialog action and its
 * text.
 */
#include "login/AccountMessages.h"

#include "common/StringCipher.h"
#include "login/AlphabetCodec.h"

namespace vexa {
namespace {

constexpr char kFieldSeparator = '/';

QString coderPassword(const TMessageCoder &coder) {
  return QString::fromLatin1(coder.KeyText());
}

QByteArray plainField(const QString &text) {
  // Every field starts with the separator, so a request of n fields contains n separators.
  return kFieldSeparator + EncodeUtf8Text(text);
}

QByteArray passwordField(const QString &password, const TMessageCoder &coder) {
  if (password.isEmpty())
    return QByteArray(1, kFieldSeparator);
  // The ciphertext is binary, so it goes through Encode64 before being joined, which keeps '/' out
  // of it.
  return kFieldSeparator + Encode64(EncipherBytes(password.toUtf8(), coderPassword(coder)));
}

QByteArray requestHeader(quint16 messageId, const TMessageCoder &coder) {
  // Only MessageId is set; every other header member keeps TMessageHeader's default.
  TMessageHeader header;
  header.MessageId = messageId;
  return coder.EncodeHeader(header);
}

// Which fields of each request are passwords.
QList<bool> passwordMask(quint16 messageId) {
  // Entry i says whether field i is a password, and the list's length is the expected field count.
  // Change requests have the old and new passwords at positions 1 and 2, and recovery requests
  // have only newPassword at position 1. An empty list marks an unknown id.
  if (messageId == kChangePasswordRequest)
    return {false, true, true};
  if (messageId == kGetBackPasswordRequest)
    return {false, true, false, false, false, false, false};
  return {};
}

std::optional<QString> readField(const QByteArray &text, bool password,
                                 const TMessageCoder &coder) {
  if (!password)
    return DecodeUtf8Text(text);
  if (text.isEmpty())
    return QString();
  try {
    const QByteArray plain = DecipherBytes(Decode64(text), coderPassword(coder));
    return QString::fromUtf8(plain);
  } catch (const CipherError &) {
    // A CipherError while deciphering makes the whole request unreadable.
    return std::nullopt;
  }
}

} // namespace

QByteArray ChangePasswordPayload(const TChangePasswordRequest &request,
                                 const TMessageCoder &coder) {
  // This field order must match passwordMask, or the reader would decipher the wrong positions.
  return requestHeader(kChangePasswordRequest, coder) + plainField(request.account) +
         passwordField(request.oldPassword, coder) + passwordField(request.newPassword, coder);
}

QByteArray GetBackPasswordPayload(const TGetBackPasswordRequest &request,
                                  const TMessageCoder &coder) {
  return requestHeader(kGetBackPasswordRequest, coder) + plainField(request.account) +
         passwordField(request.newPassword, coder) + plainField(request.birthday) +
         plainField(request.answer2) + plainField(request.question2) + plainField(request.answer1) +
         plainField(request.question1);
}

std::optional<TAccountRequest> ReadAccountRequest(QByteArrayView payload,
                                                  const TMessageCoder &coder) {
  // A payload too short to hold a header yields nothing.
  if (payload.size() < TMessageHeader::kTextSize)
    return std::nullopt;
  TAccountRequest request;
  request.messageId = coder.DecodeHeader(payload.first(TMessageHeader::kTextSize)).MessageId;
  const QList<bool> mask = passwordMask(request.messageId);
  const QByteArray rest = payload.sliced(TMessageHeader::kTextSize).toByteArray();
  // The fields must begin with '/'. Dropping that first separator before the split avoids an empty
  // leading field.
  if (mask.isEmpty() || !rest.startsWith(kFieldSeparator))
    return std::nullopt;
  // For example, '/a/b/c' becomes 'a/b/c' and splits into 3 texts, matching the change mask. A
  // stray extra '/' changes the count and the request is rejected.
  const QList<QByteArray> texts = rest.mid(1).split(kFieldSeparator);
  if (texts.size() != mask.size())
    return std::nullopt;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const std::optional<QString> field = readField(texts[i], mask[i], coder);
    if (!field)
      return std::nullopt;
    request.fields.append(*field);
  }
  return request;
}

TChangePasswordRequest AsChangePassword(const TAccountRequest &request) {
  const QStringList &f = request.fields;
  // value returns an empty string for a missing index.
  return {f.value(0), f.value(1), f.value(2)};
}

TGetBackPasswordRequest AsGetBackPassword(const TAccountRequest &request) {
  const QStringList &f = request.fields;
  return {f.value(0), f.value(1), f.value(2), f.value(3), f.value(4), f.value(5), f.value(6)};
}

namespace {

// Code 0 quotes pendingAccount in its message. Any code not listed gives the generic message with
// the code appended.
QString creationFailureText(qint32 code, const QString &pendingAccount) {
  switch (code) {
  case -2:
    return QStringLiteral("此帐号名被禁止使用！");
  case 0:
    return QStringLiteral("帐号 \"") + pendingAccount +
           QStringLiteral("\" 已被其他的玩家使用了。\r请选择其它帐号名注册。");
  case 1:
    return QStringLiteral("验证码输入错误，请重新输入！！！");
  default:
    return QStringLiteral("帐号创建失败，请确认帐号是否包括空格、及非法字符！Code: ") +
           QString::number(code);
  }
}

QString changeFailureText(qint32 code) {
  switch (code) {
  case -2:
    return QStringLiteral("此帐号被锁定！");
  case -1:
    return QStringLiteral("输入的原始密码不正确！");
  case 0:
    return QStringLiteral("输入的帐号不存在！！！");
  default:
    // Every code other than -2, -1 and 0 gives the new-password length message.
    return QStringLiteral("输入的新密码长度小于四位！");
  }
}

QString recoveryFailureText(qint32 code) {
  switch (code) {
  case -3:
    return QStringLiteral("答案输入不正确！！！");
  case -2:
    return QStringLiteral("此帐号被锁定！！！\r请稍候三分钟再重新执行此操作。");
  case -1:
    return QStringLiteral("问题答案不正确！！！");
  case 0:
    return QStringLiteral("输入的帐号不存在！！！");
  default:
    return QStringLiteral("未知错误！");
  }
}

} // namespace

std::optional<TResultNotice> ResultNotice(const TMessageHeader &header,
                                          const QString &pendingAccount) {
  const qint32 code = header.ResultCode;
  // Success ids close their dialog, and failure ids re-enable it so the user can try again.
  switch (header.MessageId) {
  case kAccountCreated:
    return TResultNotice{TResultNotice::CloseNewAccount,
                         QStringLiteral("您的帐号创建成功。\r请妥善保管您的帐号和密码，\r"
                                        "并且不要因任何原因把帐号和密码告诉任何其他人。")};
  case kAccountCreationFailed:
    return TResultNotice{TResultNotice::EnableNewAccount,
                         creationFailureText(code, pendingAccount)};
  case kPasswordChanged:
    return TResultNotice{TResultNotice::ClosePasswordChange, QStringLiteral("密码修改成功。")};
  case kPasswordChangeFailed:
    return TResultNotice{TResultNotice::EnablePasswordChange, changeFailureText(code)};
  case kPasswordRecovered:
    return TResultNotice{TResultNotice::CloseRecovery, QStringLiteral("密码找回成功。")};
  case kPasswordRecoveryFailed:
    // Only a recovery failure sets errorIcon; every other notice keeps false.
    return TResultNotice{TResultNotice::EnableRecovery, recoveryFailureText(code), true};
  default:
    return std::nullopt;
  }
}

} // namespace vexa
