#pragma once
// The challenge a login server greets each connection with, and the launcher's answer:
// the challenge's double MD5, enciphered under the answer password.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vexa {

// Deciphered from their build form on every use, so neither stays in memory in plain.
QString GreetingPassword();
QString AnswerPassword();

// Md5Hex of Md5Hex of the challenge.
QString ChallengeDigest(const QString &challenge);

// The answer payload (alphabet text, without frame markers) for the text between the
// greeting's markers; nothing when that text does not decode or decipher.
std::optional<QByteArray> GreetingAnswerPayload(QByteArrayView greetingText);

} // namespace vexa
