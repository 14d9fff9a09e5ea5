#pragma once
// Corrected Block TEA (XXTEA) and the encrypted text-file format the game client reads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

using XxteaKey = std::array<std::uint32_t, 4>;

// In place over the whole block; blocks of fewer than two words are left as they are.
void XxteaEncrypt(std::span<std::uint32_t> block, const XxteaKey &key);
void XxteaDecrypt(std::span<std::uint32_t> block, const XxteaKey &key);

// The bytes as little-endian words, the last one zero-filled; with a length word, one more
// word holding the byte count follows.
std::vector<std::uint32_t> PackWords(std::string_view bytes, bool appendLength);
std::string UnpackWords(std::span<const std::uint32_t> words);

// The file key: the low byte of each character, packed without a length word, then zero
// words up to four. Only the first 16 bytes count.
XxteaKey PackFileKey(std::string_view keyText);

// Prefix + cipher text of the UTF-8 bytes with their length word; an empty text has no cipher
// text at all.
std::string EncryptTextFile(std::string_view utf8, std::string_view prefix,
                            std::string_view keyText);
// The UTF-8 text back; nullopt when the prefix differs, the cipher text is not whole words or
// the length word does not fit the block.
std::optional<std::string> DecryptTextFile(std::string_view fileBytes, std::string_view prefix,
                                           std::string_view keyText);

} // namespace vexa
