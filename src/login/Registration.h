#pragma once
// The signed registration request to the operator's account service and the reading of its
// answer. No widgets: the new-account dialog drives these.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vexa {

// Byte widths the account service's fields hold, in the ANSI code page.
inline constexpr int kAccountBytes = 10;
inline constexpr int kPasswordBytes = 10;
inline constexpr int kNameBytes = 20;
inline constexpr int kQuestionBytes = 20;
inline constexpr int kAnswerBytes = 12;

inline constexpr char kRegistrationPath[] = "/user/reg";
// Used when the configuration names no http(s) account service.
inline constexpr char kDefaultAccountService[] = "http://passport.vexa-launcher.net";

// The text's first `bytes` bytes in the ANSI code page, back as text. A double-byte character
// the cut would split is left out whole.
QString AnsiCut(const QString &text, int bytes);

struct TRegistrationFields {
  QString account, password, question, answer; // already cut
};

// The eight request parameters, unsorted, values neither trimmed nor escaped.
QStringList RegistrationParameters(const TRegistrationFields &fields, int promoteId);
// Case-insensitive order of the parameter texts, the same on every machine.
void SortParameters(QStringList &parameters);
// HMAC-SHA1 under the signing key over the text's ASCII bytes (any other character counts as
// "?"), as 40 lower-case hexadecimal digits.
QString RegistrationSignature(const QString &joined, const QByteArray &key);
// Sorted, joined with "&", and "&sign=" + the signature appended. Logs each step.
QString SignedRegistrationText(const TRegistrationFields &fields, int promoteId,
                               const QByteArray &key);
// The form body: everything after the first "=" percent-encoded as the service expects, with
// "&", "=" and "+" left as they are.
QByteArray RegistrationFormBody(const QString &text);
// The service's registration address: the host of an http(s) configuration address, else
// the built-in one; the path is always kRegistrationPath.
QString RegistrationUrl(const QString &configAddress);

struct TRegistrationAnswer {
  enum Kind { Silent, NotJson, Exists, Success, Other } kind = Silent;
  QString text; // what the message box shows
};
TRegistrationAnswer ReadRegistrationAnswer(const QByteArray &body);
// The message for a request that failed on the way.
QString RegistrationFailureText(const QString &reason);

} // namespace vexa
