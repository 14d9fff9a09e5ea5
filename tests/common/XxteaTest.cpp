/*
 * Checks the XXTEA block cipher, its word packing and the prefixed text-file format. PackWords
 * turns bytes into little-endian 32-bit words, optionally followed by a word that holds the byte
 * length. PackFileKey makes a four-word key from key text. EncryptTextFile packs with the length
 * word, encrypts, and puts the prefix in front. DecryptTextFile returns std::nullopt for anything
 * that is not such a whole file.
 */
#include "common/Xxtea.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vexa;

namespace {

// One published case: the key, the plain words and the cipher words they must encrypt to.
struct BlockVector {
  XxteaKey key;
  std::vector<std::uint32_t> plain, cipher;
};

// Corrected Block TEA as Needham and Wheeler published it, words as the reference routine
// takes them.
const BlockVector kPublished[] = {
    {{0, 0, 0, 0}, {0, 0}, {0x053704AB, 0x575D8C80}},
    {{0x633985CF, 0x5E1FE2A0, 0x4A059113, 0xC8894F09},
     {0xE31FA38A, 0x30D48E0B},
     {0x021917C1, 0xE172A0C6}},
    {{0x53A75C70, 0xF00E4226, 0x07DDC619, 0xB97177CE},
     {0x0F84F514, 0x46B0E9C4, 0xC0D1DCC9},
     {0x8AE286D6, 0x3E0DBAF9, 0x53A604C7}},
    {{0xD66D8CB9, 0x1E2A01F2, 0xE5E43558, 0xEFFC0887},
     {0x59AFB57E, 0x77DA693E, 0x28C94171, 0xB9816CF4, 0xBC792C76},
     {0xE639180C, 0x3428C9B0, 0x03F23BF1, 0xE952BEAD, 0x156F00E3}},
    {{0x9A5E6ABB, 0xEB30210D, 0xC53405C7, 0x45DB575A},
     {0x5CAB9B5B, 0x28D3AD76, 0x9EF3CB19, 0x582A0E6B, 0xC7985776, 0x7D61D151, 0x043A7E6A,
      0x608CA738, 0x8A86B2A1},
     {0x98B81BEC, 0x910750BC, 0xABF827DC, 0x92F6C8CA, 0xFCBC5998, 0xE7372280, 0x5B9B97A6,
      0xAC373DEB, 0x9A4974FE}},
};

// Gives the uppercase hex of a byte string, the form that the expected strings use.
std::string Hex(const std::string &bytes) {
  return QByteArray::fromStdString(bytes).toHex().toUpper().toStdString();
}

} // namespace

TEST(Xxtea, PublishedVectorsBothWays) {
  for (const BlockVector &v : kPublished) {
    auto block = v.plain;
    // Encryption and decryption work in place on the word vector; the cases cover blocks of 2, 3,
    // 5 and 9 words.
    XxteaEncrypt(block, v.key);
    EXPECT_EQ(block, v.cipher) << "block of " << v.plain.size() << " words";
    XxteaDecrypt(block, v.key);
    EXPECT_EQ(block, v.plain);
  }
}

TEST(Xxtea, StandardBytePackingOfTheZeroVector) {
  // The usual byte form of the first vector: little-endian words, 16-byte key.
  auto block = PackWords(std::string(8, '\0'), false);
  XxteaEncrypt(block, PackFileKey(std::string(16, '\0')));
  // The words 0x053704AB and 0x575D8C80, unpacked little-endian, give the bytes AB 04 37 05 and 80
  // 8C 5D 57.
  EXPECT_EQ(Hex(UnpackWords(block)), "AB043705808C5D57");
}

TEST(Xxtea, LengthWordPackingFollowsTheGameClientsLayout) {
  // 5 bytes: two data words and the length word; a multiple of four still gets its length word.
  EXPECT_EQ(PackWords("abcde", true), (std::vector<std::uint32_t>{0x64636261, 0x00000065, 5}));
  EXPECT_EQ(PackWords("abcdefgh", true).size(), 3u);
  EXPECT_EQ(PackWords("", true), std::vector<std::uint32_t>{0});
  // Ten key characters give three words (the last one half full) and a zero fourth word.
  EXPECT_EQ(PackFileKey("0123456789"), (XxteaKey{0x33323130, 0x37363534, 0x00003938, 0}));

  // The 8 prefix bytes plus three 4-byte words (two data, one length) make 20; eight text bytes
  // give the same three words.
  EXPECT_EQ(EncryptTextFile("abcde", "PFX12345", "0123456789").size(), 20u);
  EXPECT_EQ(EncryptTextFile("abcdefgh", "PFX12345", "0123456789").size(), 20u);
  // Empty text gives the prefix alone, with no cipher words after it.
  EXPECT_EQ(EncryptTextFile("", "PFX12345", "0123456789"), "PFX12345");
}

TEST(Xxtea, ReproducesReferenceEnvFiles) {
  const QJsonObject all =
      QJsonDocument::fromJson(
          test::ReadFileBytes(QStringLiteral(LAUNCHER_VECTORS_DIR "/codecs.json")))
          .object();
  if (all.isEmpty())
    GTEST_SKIP() << "../shared/vectors is absent";
  const QJsonArray cases = all.value("xxtea").toArray();
  ASSERT_FALSE(cases.isEmpty());
  for (const QJsonValue &c : cases) {
    const QJsonObject v = c.toObject();
    const std::string text = v.value("text").toString().toStdString();
    const std::string prefix = v.value("prefix").toString().toStdString();
    const std::string key = v.value("file_key").toString().toStdString();
    // The reference file must be reproduced exactly and at the vector's length, and it must
    // decrypt back to the text.
    const std::string file = EncryptTextFile(text, prefix, key);
    EXPECT_EQ(Hex(file), v.value("file_hex").toString().toStdString()) << text;
    EXPECT_EQ(static_cast<int>(file.size()), v.value("file_len").toInt());
    EXPECT_EQ(DecryptTextFile(file, prefix, key), text);
  }
}

TEST(Xxtea, DecryptingRefusesWhatIsNotAWholeFile) {
  const std::string prefix = "PFX12345", key = "0123456789";
  const std::string text = "{\"channel\":7,\"signkey\":\"暗号\"}";
  const std::string good = EncryptTextFile(text, prefix, key);
  ASSERT_EQ(DecryptTextFile(good, prefix, key), text);

  EXPECT_EQ(DecryptTextFile(good, "PFX99999", key), std::nullopt) << "another prefix";
  EXPECT_EQ(DecryptTextFile(good.substr(0, good.size() - 1), prefix, key), std::nullopt)
      << "cipher text not whole words";
  // The prefix plus four bytes is a single word, too few for a data word and a length word.
  EXPECT_EQ(DecryptTextFile(prefix + "ABCD", prefix, key), std::nullopt) << "a single word";
  EXPECT_EQ(DecryptTextFile("PFX", prefix, key), std::nullopt) << "shorter than the prefix";

  // A length word that claims more bytes than the block holds, or far fewer.
  for (const std::uint32_t claimed : {100u, 3u, 0xFFFFFFFFu}) {
    // Eight bytes fill two data words exactly; 100 claims more than they hold, 3 would fit in the
    // first word alone, and 0xFFFFFFFF is the largest value a word can hold.
    auto words = PackWords("abcdefgh", true);
    words.back() = claimed;
    // The altered block is encrypted with the proper key, so the refusal can come only from the
    // length word and not from a failed decryption.
    XxteaEncrypt(words, PackFileKey(key));
    EXPECT_EQ(DecryptTextFile(prefix + UnpackWords(words), prefix, key), std::nullopt)
        << "length word " << claimed;
  }
}
