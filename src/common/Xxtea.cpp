/*
 * Implements XXTEA over blocks of 32-bit words and the prefixed text-file format built on it.
 * Encryption packs the UTF-8 bytes into little-endian words, adds a word holding the byte count,
 * enciphers all of them in place as one block under a key packed from the first 16 key bytes, and
 * appends the words as bytes after the prefix. Decryption strips the prefix, reverses these steps
 * and accepts the text only when the count word fits the block size.
 */
#include "common/Xxtea.h"

#include <cstring>

namespace vexa {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;

std::uint32_t Mx(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p,
                 std::uint32_t e, const XxteaKey &key) {
  // Mixes the neighbours y and z with the running sum and one key word; the key index (p & 3) ^ e
  // changes with the position and, through e, with the sum of each round.
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

// Integer division, so short blocks get more rounds: n = 2 gives 32, n = 3 gives 23, and 53 words
// or more give 6.
std::uint32_t Rounds(std::size_t n) {
  return static_cast<std::uint32_t>(6 + 52 / n);
}

} // namespace

void XxteaEncrypt(std::span<std::uint32_t> v, const XxteaKey &key) {
  const std::size_t n = v.size();
  // DecryptTextFile only passes blocks of at least two words, and EncryptTextFile's non-empty text
  // always makes at least two.
  if (n < 2)
    return;
  std::uint32_t sum = 0;
  // z starts as the last word, so the first update of v[0] mixes in v[n-1]; each new value then
  // becomes z for the next position.
  std::uint32_t z = v[n - 1];
  for (std::uint32_t round = Rounds(n); round > 0; --round) {
    sum += kDelta;
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t y = v[(p + 1) % n];
      z = v[p] += Mx(sum, y, z, p, e, key);
    }
  }
}

void XxteaDecrypt(std::span<std::uint32_t> v, const XxteaKey &key) {
  const std::size_t n = v.size();
  if (n < 2)
    return;
  // The sum that encryption ended with, modulo 2^32; kDelta is odd, so the loop reaches zero only
  // after exactly Rounds(n) subtractions.
  std::uint32_t sum = Rounds(n) * kDelta;
  std::uint32_t y = v[0];
  while (sum != 0) {
    const std::uint32_t e = (sum >> 2) & 3;
    // Positions go from n-1 down to 0, the reverse of encryption; y is the word to the right that
    // is already restored, wrapping to v[0] at the start.
    for (std::size_t p = n; p-- > 0;) {
      const std::uint32_t z = v[(p + n - 1) % n];
      y = v[p] -= Mx(sum, y, z, p, e, key);
    }
    sum -= kDelta;
  }
}

std::vector<std::uint32_t> PackWords(std::string_view bytes, bool appendLength) {
  // One word per started group of four bytes, plus the length word: 5 bytes give 2 + 1 = 3 words.
  std::vector<std::uint32_t> words((bytes.size() + 3) / 4 + (appendLength ? 1 : 0), 0);
  // Byte i lands in word i / 4 at bit 8 * (i % 4); byte 5 goes to bits 8 to 15 of word 1.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    words[i / 4] |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
  if (appendLength)
    words.back() = static_cast<std::uint32_t>(bytes.size());
  return words;
}

std::string UnpackWords(std::span<const std::uint32_t> words) {
  // Every word gives four bytes, zero fill included, so callers cut the result to the length they
  // know.
  std::string bytes(words.size() * 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
  return bytes;
}

XxteaKey PackFileKey(std::string_view keyText) {
  // A key shorter than 16 bytes leaves the missing words zero from key{}; a 10-byte key fills
  // three words and the fourth stays zero.
  const auto words = PackWords(keyText.substr(0, 16), false);
  XxteaKey key{};
  std::memcpy(key.data(), words.data(), words.size() * sizeof(std::uint32_t));
  return key;
}

std::string EncryptTextFile(std::string_view utf8, std::string_view prefix,
                            std::string_view keyText) {
  std::string file(prefix);
  // No cipher words at all, which DecryptTextFile's empty case maps back to an empty text.
  if (utf8.empty())
    return file;
  auto words = PackWords(utf8, true);
  XxteaEncrypt(words, PackFileKey(keyText));
  return file + UnpackWords(words);
}

std::optional<std::string> DecryptTextFile(std::string_view fileBytes, std::string_view prefix,
                                           std::string_view keyText) {
  // A file shorter than the prefix compares unequal as well.
  if (fileBytes.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  const std::string_view cipher = fileBytes.substr(prefix.size());
  if (cipher.empty())
    return std::string();
  // Whole words only, and at least one data word plus the length word.
  if (cipher.size() % 4 != 0 || cipher.size() < 8)
    return std::nullopt;
  std::vector<std::uint32_t> words = PackWords(cipher, false);
  XxteaDecrypt(words, PackFileKey(keyText));
  const std::size_t length = words.back();
  const std::size_t dataWords = words.size() - 1;
  // The count must fall within the last data word: 3 data words (12 bytes) accept lengths 9 to 12.
  if (length > dataWords * 4 || length + 3 < dataWords * 4)
    return std::nullopt;
  return UnpackWords(std::span(words).first(dataWords)).substr(0, length);
}

} // namespace vexa
