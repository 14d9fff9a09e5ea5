/*
 * Builds the account-registration request and reads the service's reply. The fields and fixed
 * values become "key=value" parameters, sorted case-insensitively and joined with "&". An
 * HMAC-SHA1 hex signature of the joined text is appended as "sign". RegistrationFormBody
 * percent-escapes everything after the first "=" for the form body. RegistrationUrl picks the
 * service host, and ReadRegistrationAnswer sorts the JSON reply by its "msg" text. Password and
 * answer are masked in every trace line built from the parameters.
 */
#include "login/Registration.h"

#include "common/Ansi.h"
#include "core/Trace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace vexa {

// Cuts the text to at most the given number of bytes in the ANSI code page without keeping half a
// character. In a double-byte code page, a 3-byte cut of two CJK characters ends in a lone lead
// byte, which decodes to U+FFFD; that byte is chopped, leaving one character.
QString AnsiCut(const QString &text, int bytes) {
  QByteArray cut = ToAnsi(text).left(bytes);
  // A lead byte without its trail decodes to U+FFFD; the service gets the whole characters.
  while (!cut.isEmpty() && FromAnsi(cut).endsWith(QChar(0xFFFD)) &&
         !FromAnsi(cut.left(cut.size() - 1)).endsWith(QChar(0xFFFD)))
    cut.chop(1);
  return FromAnsi(cut);
}

QStringList RegistrationParameters(const TRegistrationFields &fields, int promoteId) {
  return {QStringLiteral("username=") + fields.account,
          QStringLiteral("password=") + fields.password,
          QStringLiteral("question=") + fields.question,
          QStringLiteral("answer=") + fields.answer,
          QStringLiteral("type=1"),
          QStringLiteral("game_id=1"),
          QStringLiteral("appid=10001"),
          QStringLiteral("promote_id=") + QString::number(promoteId)};
}

void SortParameters(QStringList &parameters) {
  // The whole "key=value" strings are compared. The result is answer, appid, game_id, password,
  // promote_id, question, type, username, and stable sorting keeps equal strings in their list
  // order.
  std::stable_sort(parameters.begin(), parameters.end(), [](const QString &a, const QString &b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
}

QString RegistrationSignature(const QString &joined, const QByteArray &key) {
  QByteArray ascii;
  ascii.reserve(joined.size());
  for (const QChar c : joined)
    ascii.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.constData(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(ascii.constData()),
       static_cast<size_t>(ascii.size()), digest, &length);
  // SHA-1 gives 20 bytes, which toHex turns into 40 lowercase hex digits.
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex());
}

// The trace may be attached to a bug report: the password and the secret answer never reach it.
static QString MaskedForTrace(const QString &parameters) {
  // A key is matched only at the start or after "&" or a newline, so both the newline-joined and
  // "&"-joined forms are masked. Example: "&password=abc&" becomes "&password=***&".
  static const QRegularExpression secret(QStringLiteral("(^|[&\n])(password|answer)=[^&\n]*"));
  QString masked = parameters;
  return masked.replace(secret, QStringLiteral("\\1\\2=***"));
}

QString SignedRegistrationText(const TRegistrationFields &fields, int promoteId,
                               const QByteArray &key) {
  QStringList parameters = RegistrationParameters(fields, promoteId);
  Log(QStringLiteral("排序前 %1").arg(MaskedForTrace(parameters.join('\n'))));
  SortParameters(parameters);
  Log(QStringLiteral("排序后 %1").arg(MaskedForTrace(parameters.join('\n'))));
  const QString joined = parameters.join('&');
  Log(QStringLiteral("输出加密前字符串 %1").arg(MaskedForTrace(joined)));
  const QString signature = RegistrationSignature(joined, key);
  // The signature goes into the trace unmasked.
  Log(QStringLiteral("sing %1").arg(signature));
  const QString text = joined + QStringLiteral("&sign=") + signature;
  Log(QStringLiteral("完成 %1").arg(MaskedForTrace(text)));
  return text;
}

namespace {

bool needsEscape(unsigned char byte) {
  static constexpr char kEscaped[] = " \"*<>#%{}|\\^[]`";
  // The end - 1 bound leaves the array's terminator out of the search. Controls, DEL and every
  // byte of a multi-byte UTF-8 character are escaped.
  return byte < 0x20 || byte >= 0x7F ||
         std::find(std::begin(kEscaped), std::end(kEscaped) - 1, static_cast<char>(byte)) !=
             std::end(kEscaped) - 1;
}

} // namespace

QByteArray RegistrationFormBody(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  // Only bytes after the first "=" are escaped, and "&" and "=" are not in the escape set.
  // Example: "username=a b&x=é" becomes "username=a%20b&x=%C3%A9".
  const qsizetype split = utf8.indexOf('=');
  // Text without "=" is sent as plain UTF-8.
  if (split < 0)
    return utf8;
  QByteArray body = utf8.left(split + 1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (qsizetype i = split + 1; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (!needsEscape(byte)) {
      body.append(static_cast<char>(byte));
      continue;
    }
    body.append('%');
    body.append(kHex[byte >> 4]);
    body.append(kHex[byte & 0x0F]);
  }
  return body;
}

QString RegistrationUrl(const QString &configAddress) {
  // A configured http or https address that has a host lends its scheme, host and port; its path
  // is ignored. Any other value falls back to the default service, and the registration path is
  // always set.
  const QUrl configured(configAddress.trimmed(), QUrl::StrictMode);
  const QString scheme = configured.scheme().toLower();
  QUrl url(QString::fromLatin1(kDefaultAccountService));
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
      !configured.host().isEmpty()) {
    url = QUrl();
    url.setScheme(scheme);
    url.setHost(configured.host());
    // QUrl gives -1 when no port is named, and setPort(-1) leaves the scheme's default port.
    url.setPort(configured.port());
  }
  url.setPath(QString::fromLatin1(kRegistrationPath));
  return url.toString();
}

TRegistrationAnswer ReadRegistrationAnswer(const QByteArray &body) {
  Log(QStringLiteral("注册账号 %1").arg(QString::fromUtf8(body)));
  // An empty reply gives a default-constructed answer, before any JSON parsing.
  if (body.isEmpty())
    return {};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError)
    return {TRegistrationAnswer::NotJson, QStringLiteral("连接服务器失败.")};
  // Going through toVariant turns a numeric "msg" into text. A missing "msg" or a document that is
  // not an object gives an empty message, which ends up as Other.
  const QString message = document.object().value(QLatin1String("msg")).toVariant().toString();
  // Tested before the success word, so a message that has both counts as Exists.
  if (message.contains(QStringLiteral("存在")))
    return {TRegistrationAnswer::Exists, QStringLiteral("注册失败，用户已存在")};
  if (message.contains(QStringLiteral("成功")))
    return {TRegistrationAnswer::Success, QStringLiteral("注册成功。")};
  return {TRegistrationAnswer::Other, message};
}

QString RegistrationFailureText(const QString &reason) {
  // Example: the reason "x" gives "注册失败, 原因:x".
  return QStringLiteral("%1, 原因:%2").arg(QStringLiteral("注册失败"), reason);
}

} // namespace vexa
