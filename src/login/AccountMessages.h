#pragma once
// The account requests the launcher sends on the login link (password change and recovery)
// and the result messages the login server answers them with.
#include "login/MessageCoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// Request message ids, next to the server's result ids 504..509.
inline constexpr quint16 kChangePasswordRequest = 502;
inline constexpr quint16 kGetBackPasswordRequest = 503;

inline constexpr quint16 kAccountCreated = 504;
inline constexpr quint16 kAccountCreationFailed = 505;
inline constexpr quint16 kPasswordChanged = 506;
inline constexpr quint16 kPasswordChangeFailed = 507;
inline constexpr quint16 kPasswordRecovered = 508;
inline constexpr quint16 kPasswordRecoveryFailed = 509;

struct TChangePasswordRequest {
  QString account, oldPassword, newPassword;
};
struct TGetBackPasswordRequest {
  QString account, newPassword, birthday, answer2, question2, answer1, question1;
};

// Payload of a request frame (what goes between the sequence digit and "!"):
//
//   header   44 alphabet characters: a TMessageHeader with MessageId 502 (change) or 503
//            (recovery), ResultCode 0, enciphered by the coder as the server's headers are
//   fields   each field as "/" + EncodeUtf8Text(text), in the order of the request struct
//
// Password fields are first enciphered with EncipherBytes (UTF-8 bytes, Blowfish under the
// coder's key text), so neither a password nor its plain base64 ever crosses the link. "/" is
// outside the alphabet and its padding, so the fields split without escaping.
QByteArray ChangePasswordPayload(const TChangePasswordRequest &request, const TMessageCoder &coder);
QByteArray GetBackPasswordPayload(const TGetBackPasswordRequest &request,
                                  const TMessageCoder &coder);

// The server's side: the payload after the sequence digit, decoded; nothing when it is no
// such request (wrong header, wrong field count, undecipherable password).
struct TAccountRequest {
  quint16 messageId = 0;
  QStringList fields; // passwords deciphered
};
std::optional<TAccountRequest> ReadAccountRequest(QByteArrayView payload,
                                                  const TMessageCoder &coder);
TChangePasswordRequest AsChangePassword(const TAccountRequest &request);
TGetBackPasswordRequest AsGetBackPassword(const TAccountRequest &request);

// What a result message asks of the launcher.
struct TResultNotice {
  enum Action {
    CloseNewAccount,
    EnableNewAccount,
    ClosePasswordChange,
    EnablePasswordChange,
    CloseRecovery,
    EnableRecovery
  } action;
  QString text;
  bool errorIcon = false;
};
inline constexpr char kResultCaption[] = "提示信息";

// Nothing for a message id outside 504..509. pendingAccount is the account name of the last
// account-creation request sent over the link.
std::optional<TResultNotice> ResultNotice(const TMessageHeader &header,
                                          const QString &pendingAccount);

} // namespace vexa
