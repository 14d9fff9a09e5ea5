/*
 * Computes the answer to a login server's greeting. The greeting text is decoded from alphabet
 * text to a string and deciphered under the greeting password to get the challenge. The
 * challenge's double MD5 is enciphered under the answer password and encoded back to alphabet
 * text. Both passwords come from build-time ciphers, deciphered under the key-text password.
 */
#include "login/Greeting.h"

#include "common/BuildKeys.h"
#include "common/Hash.h"
#include "common/StringCipher.h"
#include "core/Trace.h"
#include "login/AlphabetCodec.h"

namespace vexa {
namespace {
QString decipherBuildPassword(const char *cipher) {
  return DecipherText(QString::fromLatin1(cipher), QString::fromLatin1(keys::keyTextPassword));
}
} // namespace

QString GreetingPassword() {
  return decipherBuildPassword(keys::greetingPasswordCipher);
}

QString AnswerPassword() {
  return decipherBuildPassword(keys::answerPasswordCipher);
}

QString ChallengeDigest(const QString &challenge) {
  return Md5Hex(Md5Hex(challenge));
}

std::optional<QByteArray> GreetingAnswerPayload(QByteArrayView greetingText) {
  const QString enciphered = DecodeUtf8Text(greetingText);
  // An empty result covers both an empty greeting and bytes that are not valid UTF-8.
  if (enciphered.isEmpty())
    return std::nullopt;
  try {
    const QString challenge = DecipherText(enciphered, GreetingPassword());
    return EncodeUtf8Text(EncipherText(ChallengeDigest(challenge), AnswerPassword()));
  } catch (const CipherError &error) {
    Log(QStringLiteral("greeting does not decipher: %1").arg(error.what()));
    return std::nullopt;
  }
}

} // namespace vexa
