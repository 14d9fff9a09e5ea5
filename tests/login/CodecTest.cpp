/*
 * Checks the codecs of the login link, from bytes up to whole frames. Bytes become text through a
 * base64-like alphabet codec with its own symbols, and UTF-8 text rides on top of that codec. A
 * 32-byte message header is enciphered as two AES-128 blocks and written as 44 alphabet
 * characters. A process-wide coder holds the current key and takes a server key that arrives
 * enciphered. Frames wrap a body as '#', a sequence digit, the body and '!'. The greeting
 * challenge is answered with an enciphered digest.
 */
#include "common/BuildKeys.h"
#include "common/StringCipher.h"
#include "login/AlphabetCodec.h"
#include "login/Framing.h"
#include "login/Greeting.h"
#include "login/MessageCoder.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace vexa {
namespace {

QByteArray hex(const char *text) {
  return QByteArray::fromHex(text);
}

// A header is two AES blocks, so repeating one FIPS block gives a whole 32-byte header.
QByteArray twice(const QByteArray &bytes) {
  return bytes + bytes;
}

// Vectors come from the shared codecs.json. The test is skipped when the file has no "alphabet"
// array, and each case is checked in both directions.
TEST(AlphabetCodec, MatchesTheReferenceVectors) {
  const QJsonArray cases =
      QJsonDocument::fromJson(
          test::ReadFileBytes(QStringLiteral(LAUNCHER_VECTORS_DIR "/codecs.json")))
          .object()
          .value("alphabet")
          .toArray();
  if (cases.isEmpty())
    GTEST_SKIP() << "../shared/vectors is absent";
  for (const QJsonValue &value : cases) {
    const QJsonObject c = value.toObject();
    const QByteArray bytes = QByteArray::fromHex(c.value("bytes_hex").toString().toLatin1());
    const QByteArray encoded = c.value("encoded").toString().toLatin1();
    EXPECT_EQ(Encode64(bytes), encoded) << encoded.constData();
    EXPECT_EQ(Decode64(encoded), bytes) << encoded.constData();
  }
}

// As in base64, 3 bytes make 4 characters. One leftover byte gives two characters plus "==", and
// two give three plus "=", so "abcd" is a full group followed by a padded one.
TEST(AlphabetCodec, EncodesWholeGroupsWithPadding) {
  const struct {
    QByteArray bytes;
    QByteArray text;
  } cases[] = {
      {"", ""},
      {"a", "WO=="},
      {"ab", "WUG="},
      {"abc", "WUHh"},
      {"abcd", "WUHhX<=="},
      // Every index of the alphabet, in order.
      {hex("00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39"
           "ebbf3dfbf"),
       "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~[]&^|?@{}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Encode64(c.bytes), c.text) << c.text.constData();
    EXPECT_EQ(Decode64(c.text), c.bytes) << c.text.constData();
  }
}

// CR and LF are skipped, and an unknown character counts as 255, whose bits fill every output
// byte, as "####" shows.
TEST(AlphabetCodec, DecodesLeniently) {
  const struct {
    const char *text;
    QByteArray bytes;
  } cases[] = {
      {"WUHh\r\nWUHh", "abcabc"}, // line breaks between groups
      {"\nWUG=\r", "ab"},         // ... and around them
      {"####", hex("ffffff")},    // characters outside the alphabet count as 255
      {"WO=A", "a"},              // pad in the third place ends the group after one byte
      {"WUG=WUHh", "ababc"},      // a padded group does not end the text
      {"WUHhWU", "abc"},          // an incomplete last group is dropped
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Decode64(QByteArray(c.text)), c.bytes) << c.text;
}

// 32 bytes are ten full groups plus two bytes, which makes 44 characters ending in a single '='.
// The zero guard bytes after the limit show DecodeInto writes no more than the count it is given,
// even when the text holds more.
TEST(AlphabetCodec, DecodeIntoKeepsToTheRecord) {
  QByteArray data(32, '\0');
  for (int i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(0xA0 + i);
  const QByteArray text = Encode64(data);
  ASSERT_EQ(text.size(), 44);
  EXPECT_TRUE(text.endsWith('=') && !text.endsWith("=="));

  unsigned char record[32 + 4] = {};
  DecodeInto(text, record, 32);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(record), 32), data);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(record) + 32, 4), QByteArray(4, '\0'));

  unsigned char small[5 + 3] = {};
  DecodeInto(text, small, 5);
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(small), 5), data.left(5));
  EXPECT_EQ(QByteArray(reinterpret_cast<char *>(small) + 5, 3), QByteArray(3, '\0'));
}

// The text is encoded as its UTF-8 bytes through Encode64, and empty maps to empty both ways.
TEST(TextCodec, CarriesTextThroughUtf8) {
  EXPECT_EQ(EncodeUtf8Text(QStringLiteral("中文")), QByteArray("&Jgr&nYF"));
  EXPECT_EQ(DecodeUtf8Text("&Jgr&nYF"), QStringLiteral("中文"));
  const QString status = QStringLiteral("服务器状态良好 ok");
  EXPECT_EQ(DecodeUtf8Text(EncodeUtf8Text(status)), status);
  EXPECT_EQ(EncodeUtf8Text(QString()), QByteArray());
  EXPECT_EQ(DecodeUtf8Text(""), QString());
  // A byte-order mark is part of the text, not stripped.
  EXPECT_EQ(DecodeUtf8Text(Encode64(hex("efbbbf61"))), QString(QChar(0xFEFF)) + 'a');
}

// Each byte sequence here is malformed UTF-8, and the decoder returns an empty string rather than
// a partial or replaced text.
TEST(TextCodec, InvalidUtf8GivesNothing) {
  for (const char *bytes : {"c328", "61ff62", "e4b8", "eda080", "c0af"})
    EXPECT_EQ(DecodeUtf8Text(Encode64(hex(bytes))), QString()) << bytes;
}

// FIPS-197 appendix C.1: key 000102...0f enciphers 00112233...ff to 69c4e0d8...c55a.
const QByteArray kFipsKey = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray kFipsPlain = hex("00112233445566778899aabbccddeeff");
const QByteArray kFipsCipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");

// Each 16-byte half is deciphered on its own under the same key. The FIPS plain block starts 00 11
// 22 33 44 55 66 77, so MessageId 0x1100 is bytes 0 and 1 little-endian, and ResultCode 0x77665544
// is bytes 4 to 7. Encoding the header gives the same 44 characters back.
TEST(MessageCoder, DeciphersEachHalfAsOneAesBlock) {
  const TMessageCoder coder(kFipsKey);
  const TMessageHeader header = coder.DecodeHeader(Encode64(twice(kFipsCipher)));
  EXPECT_EQ(header.MessageId, 0x1100);
  EXPECT_EQ(header.ResultCode, 0x77665544);
  const auto bytes = header.ToBytes();
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes.data()), 32), twice(kFipsPlain));
  EXPECT_EQ(coder.EncodeHeader(header), Encode64(twice(kFipsCipher)));
}

// Only the first 16 key bytes count, so two keys that differ only after kFipsKey decode alike.
// Shorter keys are zero-filled.
TEST(MessageCoder, KeysFromTheFirstSixteenBytesZeroFilled) {
  const QByteArray header44 = Encode64(twice(kFipsCipher));
  TMessageCoder coder;
  for (const QByteArray &key :
       {QByteArray(kFipsKey + "first tail"), QByteArray(kFipsKey + "other tail")}) {
    coder.SetKey(key);
    EXPECT_EQ(coder.DecodeHeader(header44).MessageId, 0x1100) << key.toHex().constData();
  }
  // AES-128 of a zero block under the zero key is 66e94bd4...342b2e; an empty key text and
  // one of zero bytes both make the zero key.
  const QByteArray zeroCipher = hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
  for (const QByteArray &key : {QByteArray(), QByteArray(3, '\0')}) {
    coder.SetKey(key);
    const TMessageHeader header = coder.DecodeHeader(Encode64(twice(zeroCipher)));
    EXPECT_EQ(header.MessageId, 0);
    EXPECT_EQ(header.ResultCode, 0);
    EXPECT_EQ(header.Reserved2, decltype(header.Reserved2){});
  }
}

// MessageCoder() is shared by the whole process, so TearDown restores the default key for later
// tests.
class ServerKey : public ::testing::Test {
protected:
  void TearDown() override { MessageCoder().SetKey(keys::defaultMessageKey); }

  // Server keys arrive enciphered under keys::keyTextPassword, and this helper makes one from
  // plain text.
  static QString serverKey(const QString &plain) {
    return EncipherText(plain, QString::fromLatin1(keys::keyTextPassword));
  }
  // The id a header built under key reads as through the process-wide coder.
  static int idThroughMessageCoder(const QByteArray &key) {
    TMessageHeader header;
    header.MessageId = 504;
    return MessageCoder().DecodeHeader(TMessageCoder(key).EncodeHeader(header)).MessageId;
  }
};

// The 20-character server key is used by its first 16 characters, and after it is applied, a
// header built under the default key no longer reads back as 504.
TEST_F(ServerKey, StartsWithTheDefaultKeyAndTakesADecipheredServerKey) {
  EXPECT_EQ(MessageCoder().KeyText(), QByteArray(keys::defaultMessageKey));
  EXPECT_EQ(idThroughMessageCoder(QByteArray(keys::defaultMessageKey).left(16)), 504);

  ApplyServerKey(serverKey(QStringLiteral("Zq4-server-key-of-s7")));
  EXPECT_EQ(idThroughMessageCoder("Zq4-server-key-o"), 504);
  EXPECT_NE(idThroughMessageCoder(keys::defaultMessageKey), 504);
}

// An empty text, an enciphered empty key, non-base64 text and "AAAA" each leave the key unchanged.
TEST_F(ServerKey, EmptyOrUndecipherableKeysKeepThePreviousOne) {
  ApplyServerKey(serverKey(QStringLiteral("first-server-key")));
  for (const QString &key : {QString(), serverKey(QString()), QStringLiteral("not base64 at all"),
                             QStringLiteral("AAAA")})
    ApplyServerKey(key);
  EXPECT_EQ(MessageCoder().KeyText(), QByteArray("first-server-key"));
  EXPECT_EQ(idThroughMessageCoder("first-server-key"), 504);
}

// The digit after '#' runs 0 to 9 and then wraps to 1, never back to 0, so 21 steps give the
// expected string.
TEST(Framing, SequenceDigitsRunZeroToNineThenOneToNine) {
  QByteArray digits;
  quint8 sequence = 0;
  for (int i = 0; i < 21; ++i) {
    digits += FrameText(sequence, "p").mid(1, 1);
    sequence = NextFrameSequence(sequence);
  }
  EXPECT_EQ(digits, QByteArray("012345678912345678912"));
  EXPECT_EQ(FrameText(0, "WUHh"), QByteArray("#0WUHh!"));
}

// The body runs from the first '#' to the next '!', and consumed counts through that '!'. Without
// a '#' everything is consumed, and without a closing '!' consumption stops at the '#'. An empty
// frame and an unfinished one both give an empty body, so callers must tell them apart by
// consumed.
TEST(Framing, ExtractFrameCutsTheFirstFrame) {
  const struct {
    const char *buffer;
    const char *body;
    const char *rest;
  } cases[] = {
      {"", "", ""},
      {"xyz!", "", ""},       // no frame start: discarded
      {"#1abc", "", "#1abc"}, // unfinished: waits
      {"#1abc!#2d", "1abc", "#2d"},
      {"ab#cd!ef", "cd", "ef"}, // text before the start is dropped
      {"ab#cd", "", "#cd"},
      {"#", "", "#"},
      {"#!", "", ""}, // an empty frame
      {"!!#x!", "x", ""},
      {"##a!", "#a", ""}, // only the first start counts
  };
  for (const auto &c : cases) {
    const QByteArray buffer(c.buffer);
    const TFrameCut cut = ExtractFrame(buffer);
    EXPECT_EQ(cut.body, QByteArray(c.body)) << c.buffer;
    EXPECT_EQ(buffer.mid(cut.consumed), QByteArray(c.rest)) << c.buffer;
  }
}

// The header is the first 44 characters and the rest is the payload. Fewer than 44 characters, an
// empty text, or a leading '+' gives no message.
TEST(Framing, SplitMessageNeedsAWholeHeaderAndNoPlus) {
  const QByteArray header(44, 'H');
  EXPECT_FALSE(SplitMessage(header.left(43)));
  EXPECT_FALSE(SplitMessage(QByteArray("+" + header + "tail")));
  EXPECT_FALSE(SplitMessage(""));
  const auto whole = SplitMessage(header);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->header, header);
  EXPECT_TRUE(whole->payload.isEmpty());
  const auto withPayload = SplitMessage(QByteArray(header + "payload"));
  ASSERT_TRUE(withPayload);
  EXPECT_EQ(withPayload->header, header);
  EXPECT_EQ(withPayload->payload, QByteArray("payload"));
}

// The greeting is the challenge enciphered under GreetingPassword and carried as UTF-8 text. The
// answer is the challenge digest enciphered under AnswerPassword and carried the same way.
TEST(Greeting, AnswerIsTheEncipheredDoubleMd5) {
  EXPECT_EQ(ChallengeDigest(QStringLiteral("abc")),
            QStringLiteral("1CEB3E00BFA610E1C55453734A5C6B7E"));
  const QString challenge = QStringLiteral("4F3C2B1A00998877");
  const QByteArray greeting = EncodeUtf8Text(EncipherText(challenge, GreetingPassword()));
  const std::optional<QByteArray> answer = GreetingAnswerPayload(greeting);
  ASSERT_TRUE(answer);
  EXPECT_EQ(DecipherText(DecodeUtf8Text(*answer), AnswerPassword()),
            QStringLiteral("F880F00BF344BBE81A9A329F014146A0"));
}

// Each case fails a different layer of decoding: empty text, the UTF-8 step, the base64 step, or
// too few bytes for a cipher text.
TEST(Greeting, TextThatDoesNotDecodeGetsNoAnswer) {
  const QByteArray cases[] = {
      "",
      Encode64(hex("c328")),                               // not UTF-8
      EncodeUtf8Text(QStringLiteral("no challenge here")), // not base64
      EncodeUtf8Text(QStringLiteral("AAAAAA==")),          // 4 bytes: too short for a cipher text
  };
  for (const QByteArray &text : cases)
    EXPECT_FALSE(GreetingAnswerPayload(text)) << text.constData();
}

} // namespace
} // namespace vexa
