/*
 * Checks the Blowfish string cipher against reference vectors from codecs.json and by round trips.
 * Enciphered bytes are an 8-byte IV followed by a payload as long as the plain text, and empty
 * input gives empty output. Deciphering takes the IV from the front, which is why DecipherBytes
 * takes no IV argument. The text forms go through ToAnsi and Base64. Vector tests skip when the
 * vector file gives an empty JSON object.
 */
#include "common/StringCipher.h"
#include "common/Ansi.h"
#include "common/BuildKeys.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vexa;

namespace {

// Bytes that do not parse as JSON yield an empty object, which SKIP_WITHOUT_VECTORS turns into a
// skipped test rather than a failure.
QJsonObject vectors() {
  const QByteArray raw = test::ReadFileBytes(QStringLiteral(LAUNCHER_VECTORS_DIR "/codecs.json"));
  return QJsonDocument::fromJson(raw).object();
}

// Byte i is i mod 256, so the plain text for any length is rebuilt here and the vectors store only
// its length; for 300 bytes the last byte is 43.
QByteArray counting(int length) {
  QByteArray plain(length, '\0');
  for (int i = 0; i < length; ++i)
    plain[i] = static_cast<char>(i % 256);
  return plain;
}

QByteArray hex(const QJsonValue &v) {
  return QByteArray::fromHex(v.toString().toLatin1());
}

// GTEST_SKIP returns from the enclosing function, so the macro must be used in the test body
// itself.
#define SKIP_WITHOUT_VECTORS(obj)                                                                  \
  if ((obj).isEmpty())                                                                             \
  GTEST_SKIP() << "../shared/vectors is absent"

} // namespace

TEST(StringCipher, PasswordToKeyMatchesReferenceVectors) {
  const QJsonObject v = vectors();
  SKIP_WITHOUT_VECTORS(v);
  const QJsonArray keyVectors = v.value("keys").toArray();
  ASSERT_FALSE(keyVectors.isEmpty());
  for (const QJsonValue &k : keyVectors) {
    const QJsonObject o = k.toObject();
    // The key is compared as uppercase hex to match key_hex, and the password is streamed so that
    // a failure names it.
    EXPECT_EQ(BlowfishKeyFromPassword(o.value("password").toString()).toHex().toUpper(),
              o.value("key_hex").toString().toLatin1())
        << o.value("password").toString().toStdString();
  }
}

TEST(StringCipher, EveryLengthClassMatchesReferenceVectorsBothWays) {
  const QJsonObject v = vectors();
  SKIP_WITHOUT_VECTORS(v);
  const QJsonArray cases = v.value("cases").toArray();
  ASSERT_FALSE(cases.isEmpty());
  for (const QJsonValue &c : cases) {
    const QJsonObject o = c.toObject();
    const QString password = o.value("password").toString();
    const int length = o.value("plain_len").toInt();
    const QByteArray expected = hex(o.value("cipher_hex"));
    SCOPED_TRACE(QStringLiteral("%1 / %2 bytes").arg(password).arg(length).toStdString());
    // The IV from the vector makes enciphering deterministic, so the whole cipher text can be
    // compared byte for byte.
    EXPECT_EQ(EncipherBytes(counting(length), password, hex(o.value("iv_hex"))).toHex(),
              expected.toHex());
    // Deciphering gets no IV: it uses the one the vector's cipher text carries at its front.
    EXPECT_EQ(DecipherBytes(expected, password), counting(length));
  }
}

TEST(StringCipher, TextFormMatchesReferenceVectors) {
  const QJsonObject v = vectors();
  SKIP_WITHOUT_VECTORS(v);
  const QJsonArray textVectors = v.value("text").toArray();
  ASSERT_FALSE(textVectors.isEmpty());
  for (const QJsonValue &t : textVectors) {
    const QJsonObject o = t.toObject();
    const QString password = o.value("password").toString();
    const QString text = o.value("text").toString();
    const QString base64 = o.value("base64").toString();
    // The text is turned into ANSI bytes first, so the Base64 vectors hold the GBK form of the
    // text.
    EXPECT_EQ(EncipherBytes(ToAnsi(text), password, hex(o.value("iv_hex"))).toBase64(),
              base64.toLatin1());
    EXPECT_EQ(DecipherText(base64, password), text);
  }
}

// Round trips over every length class, with random IVs, for the byte and text forms.
TEST(StringCipher, RoundTripsEveryLengthClass) {
  const QString passwords[] = {QStringLiteral("abc"), QString::fromLatin1(keys::skinPassword),
                               QString::fromLatin1(keys::keyTextPassword)};
  for (const QString &password : passwords) {
    // From 1 MiB on the blocks are deciphered in two halves: the halves' seam and the stolen
    // tail after it are covered by the last lengths.
    for (int length : {0, 1, 2, 5, 7, 8, 9, 15, 16, 17, 23, 24, 63, 64, 65, 1432, 4099,
                       (1 << 20) + 8, (3 << 20) + 13}) {
      SCOPED_TRACE(length);
      const QByteArray plain = counting(length);
      const QByteArray cipher = EncipherBytes(plain, password);
      // No padding is added: 17 plain bytes give 25 cipher bytes, the 8-byte IV plus 17.
      EXPECT_EQ(cipher.size(), length == 0 ? 0 : length + 8);
      EXPECT_EQ(DecipherBytes(cipher, password), plain);
      // A random IV leaves a short message equal to its cipher text now and then (1 in 256
      // for one byte); from a block on that no longer happens by chance.
      if (length >= 8) {
        // mid(8) drops the IV so that only the payload is compared with the plain text.
        EXPECT_NE(cipher.mid(8), plain);
      }
    }
  }
  const QString texts[] = {QString(), QStringLiteral("x"), QStringLiteral("服务器状态良好"),
                           QStringLiteral("0123456789abcdef"), QStringLiteral("混合 text 1234567")};
  for (const QString &text : texts)
    EXPECT_EQ(DecipherText(EncipherText(text, QStringLiteral("pw")), QStringLiteral("pw")), text);
}

TEST(StringCipher, RandomIvMakesEachEncipheringDifferent) {
  const QByteArray plain = counting(20);
  // The plain text and password are the same, yet a fresh random IV on each call makes the outputs
  // differ.
  EXPECT_NE(EncipherBytes(plain, "pw"), EncipherBytes(plain, "pw"));
}

TEST(StringCipher, WrongPasswordDoesNotRecoverPlainText) {
  const QByteArray plain = counting(40);
  // Deciphering with the wrong password does not throw here; it returns bytes that differ from the
  // plain text.
  EXPECT_NE(DecipherBytes(EncipherBytes(plain, "right"), "wrong"), plain);
}

TEST(StringCipher, RejectsInputThatCannotBeCipherText) {
  // Five bytes cannot hold the 8-byte IV.
  EXPECT_THROW(DecipherBytes(QByteArray(5, 'x'), "pw"), CipherError);
  // Eight bytes are an IV with no payload, which enciphering never produces, since empty input
  // gives empty output.
  EXPECT_THROW(DecipherBytes(QByteArray(8, 'x'), "pw"), CipherError);
  EXPECT_THROW(DecipherText(QStringLiteral("not*base64!"), "pw"), CipherError);
  // An IV must be exactly 8 bytes; seven bytes are refused rather than padded.
  EXPECT_THROW(EncipherBytes("x", "pw", QByteArray(7, '\0')), CipherError);
}

TEST(StringCipher, DecipherStreamReadsWholeInput) {
  const QByteArray plain = counting(3000);
  QByteArray cipher = EncipherBytes(plain, keys::skinPassword);
  QBuffer in(&cipher);
  in.open(QIODevice::ReadOnly);
  QByteArray outBytes;
  QBuffer out(&outBytes);
  out.open(QIODevice::WriteOnly);
  // 3000 plain bytes arrive as 3008 cipher bytes; the stream form must read the input to its end
  // and write the whole plain text.
  DecipherStream(in, out, keys::skinPassword);
  EXPECT_EQ(outBytes, plain);
}

TEST(BuildKeys, GreetingAndAnswerPasswordsAreHeldEnciphered) {
  const QString greeting = DecipherText(keys::greetingPasswordCipher, keys::keyTextPassword);
  const QString answer = DecipherText(keys::answerPasswordCipher, keys::keyTextPassword);
  // With one byte per character, 76 plain bytes plus the 8-byte IV make 84 bytes, and Base64 of 84
  // bytes is 4 × 28 = 112 characters; 36 + 8 = 44 bytes give 4 × 15 = 60.
  EXPECT_EQ(QString::fromLatin1(keys::greetingPasswordCipher).size(), 112);
  EXPECT_EQ(QString::fromLatin1(keys::answerPasswordCipher).size(), 60);
  EXPECT_EQ(greeting.size(), 76);
  EXPECT_EQ(answer.size(), 36);
}
