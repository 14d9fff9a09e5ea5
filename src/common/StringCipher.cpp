/*
 * Enciphers and deciphers bytes with Blowfish through OpenSSL, keyed from a password, and wraps
 * text as base64. Every cipher text is an 8-byte IV followed by a body exactly as long as the
 * plain text. Bodies of 8 bytes or more use CBC with ciphertext stealing, and shorter ones use
 * CFB-8, both built here from single ECB block transforms. Text passes through the ANSI code page
 * before enciphering and after deciphering. Long bodies are deciphered in two halves on two
 * threads, each with its own cipher context.
 */
#include "common/StringCipher.h"

#include "common/Ansi.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

namespace vexa {
namespace {

constexpr int kBlock = 8;
using Block = std::array<unsigned char, kBlock>;

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER *c) const { EVP_CIPHER_free(c); }
};

// Blowfish lives in OpenSSL 3's legacy provider; the default one stays loaded beside it. Both
// are kept for the life of the process.
const EVP_CIPHER *blowfishEcb() {
  static std::once_flag once;
  static std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher;
  // Held here so that they stay reachable: nothing unloads them.
  [[maybe_unused]] static OSSL_PROVIDER *legacy = nullptr;
  [[maybe_unused]] static OSSL_PROVIDER *standard = nullptr;
  std::call_once(once, [] {
    legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    standard = OSSL_PROVIDER_load(nullptr, "default");
    cipher.reset(EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr));
  });
  if (!cipher)
    throw CipherError("Blowfish is not available (OpenSSL legacy provider missing)");
  return cipher.get();
}

// One raw Blowfish block transform in either direction.
class BlockCipher {
public:
  // The cipher is set first and the key length before the key, since Blowfish keys vary in length.
  // With padding off, each update returns exactly the bytes it was given.
  BlockCipher(const QByteArray &key, bool encrypt) : ctx_(EVP_CIPHER_CTX_new()) {
    const int enc = encrypt ? 1 : 0;
    if (!ctx_ || !EVP_CipherInit_ex2(ctx_.get(), blowfishEcb(), nullptr, nullptr, enc, nullptr) ||
        !EVP_CIPHER_CTX_set_key_length(ctx_.get(), key.size()) ||
        !EVP_CipherInit_ex2(ctx_.get(), nullptr,
                            reinterpret_cast<const unsigned char *>(key.constData()), nullptr, enc,
                            nullptr) ||
        !EVP_CIPHER_CTX_set_padding(ctx_.get(), 0))
      throw CipherError("cannot set up the Blowfish key");
  }
  // In ECB with no padding, each 8-byte call yields its 8 bytes at once, with no chaining carried
  // to the next call.
  Block operator()(const Block &in) const {
    Block out{};
    int len = 0;
    if (!EVP_CipherUpdate(ctx_.get(), out.data(), &len, in.data(), kBlock) || len != kBlock)
      throw CipherError("Blowfish block operation failed");
    return out;
  }
  // The transform of every block of `size` bytes (a multiple of the block) at once: a call per
  // block costs the provider's dispatch twice over what the block itself costs.
  void blocks(const unsigned char *in, unsigned char *out, qsizetype size) const {
    // Pieces of at most 1 MiB keep each length within the int that EVP_CipherUpdate takes.
    constexpr qsizetype kChunk = qsizetype(1) << 20;
    for (qsizetype done = 0; done < size; done += kChunk) {
      const int part = static_cast<int>(std::min(kChunk, size - done));
      int len = 0;
      if (!EVP_CipherUpdate(ctx_.get(), out + done, &len, in + done, part) || len != part)
        throw CipherError("Blowfish block operation failed");
    }
  }

private:
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx_;
};

// The caller keeps offset + 8 within data; nothing here checks the bounds.
Block blockAt(const QByteArray &data, qsizetype offset) {
  Block b{};
  std::copy_n(reinterpret_cast<const unsigned char *>(data.constData()) + offset, kBlock,
              b.begin());
  return b;
}

Block xorBlocks(const Block &a, const Block &b) {
  Block r{};
  for (int i = 0; i < kBlock; ++i)
    r[i] = a[i] ^ b[i];
  return r;
}

void append(QByteArray &out, const Block &b, int count = kBlock) {
  out.append(reinterpret_cast<const char *>(b.data()), count);
}

// CFB-8: the shift register starts as the IV and takes in each cipher byte.
QByteArray cfb8(const QByteArray &in, const Block &iv, const QByteArray &key, bool encrypt) {
  // CFB enciphers the register in both directions, so one encrypting transform serves encipherment
  // and decipherment alike.
  const BlockCipher E(key, true);
  Block shift = iv;
  QByteArray out;
  out.reserve(in.size());
  for (char ch : in) {
    const unsigned char k = E(shift)[0];
    const unsigned char inByte = static_cast<unsigned char>(ch);
    const unsigned char outByte = inByte ^ k;
    // The register always takes the cipher-text byte: the output when enciphering and the input
    // when deciphering, so both sides shift in step.
    const unsigned char cipherByte = encrypt ? outByte : inByte;
    std::move(shift.begin() + 1, shift.end(), shift.begin());
    shift[kBlock - 1] = cipherByte;
    out.append(static_cast<char>(outByte));
  }
  return out;
}

QByteArray encipherBody(const QByteArray &plain, const Block &iv, const QByteArray &key) {
  const qsizetype n = plain.size();
  if (n < kBlock)
    return cfb8(plain, iv, key, true);
  const BlockCipher E(key, true);
  // For 20 bytes, r is 4 and wholeBlocks is 1: one block is chained normally and the last 12 bytes
  // are stolen. For 16 bytes, r is 0 and both blocks are chained.
  const int r = static_cast<int>(n % kBlock);
  const qsizetype wholeBlocks = n / kBlock - (r ? 1 : 0);
  QByteArray out;
  out.reserve(n);
  Block chain = iv;
  for (qsizetype i = 0; i < wholeBlocks; ++i) {
    chain = E(xorBlocks(blockAt(plain, i * kBlock), chain));
    append(out, chain);
  }
  // Ciphertext stealing: x enciphers the next-to-last block. Its first r bytes are replaced by the
  // r-byte tail and the result is enciphered again and written whole, followed by x's first r
  // bytes, so the output is exactly n bytes.
  if (r) {
    const Block x = E(xorBlocks(blockAt(plain, wholeBlocks * kBlock), chain));
    Block t = x;
    std::copy_n(plain.constData() + n - r, r, t.begin());
    append(out, E(xorBlocks(t, chain)));
    append(out, x, r);
  }
  return out;
}

constexpr qsizetype kParallelFrom = qsizetype(1) << 20;

// Blocks [from, to) of a CBC cipher text: each plain block is D(its cipher block) xor the cipher
// block before it (the IV for the first), so whole blocks need no chaining inside the cipher.
void decipherBlocks(const unsigned char *in, unsigned char *plain, qsizetype from, qsizetype to,
                    const Block &iv, const BlockCipher &D) {
  // ECB has no chaining, so any block range can be deciphered on its own. The xor with each
  // preceding cipher block then undoes CBC. from is always a multiple of eight.
  D.blocks(in + from, plain + from, to - from);
  // Only a range starting at zero enters this loop. Its first block is xored with the IV instead
  // of a cipher block.
  for (qsizetype i = from; i < std::min<qsizetype>(to, kBlock); ++i)
    plain[i] ^= iv[i];
  // Eight bytes at a time: a skin is megabytes, and the byte loop cost a tenth of the cipher.
  for (qsizetype i = std::max<qsizetype>(from, kBlock); i < to; i += kBlock) {
    std::uint64_t p = 0;
    std::uint64_t c = 0;
    std::memcpy(&p, plain + i, kBlock);
    std::memcpy(&c, in + i - kBlock, kBlock);
    p ^= c;
    std::memcpy(plain + i, &p, kBlock);
  }
}

// Builds its own context, so the second thread never uses the caller's.
void decipherBlocks(const unsigned char *in, unsigned char *plain, qsizetype from, qsizetype to,
                    const Block &iv, const QByteArray &key) {
  decipherBlocks(in, plain, from, to, iv, BlockCipher(key, false));
}

QByteArray decipherBody(const QByteArray &cipher, const Block &iv, const QByteArray &key) {
  const qsizetype n = cipher.size();
  if (n < kBlock)
    return cfb8(cipher, iv, key, false);
  const BlockCipher D(key, false);
  const int r = static_cast<int>(n % kBlock);
  const qsizetype wholeBlocks = n / kBlock - (r ? 1 : 0);
  const qsizetype whole = wholeBlocks * kBlock;
  // out holds the whole blocks, written in place by both threads. The reserve leaves room for the
  // 8 + r stolen bytes appended afterwards.
  QByteArray out(whole, Qt::Uninitialized);
  out.reserve(n);
  const auto *in = reinterpret_cast<const unsigned char *>(cipher.constData());
  auto *plain = reinterpret_cast<unsigned char *>(out.data());
  // Large inputs (a stored skin) are split in two halves deciphered side by side.
  const qsizetype half = whole >= kParallelFrom ? wholeBlocks / 2 * kBlock : whole;
  std::future<void> second;
  if (half < whole)
    second =
        std::async(std::launch::async, [&] { decipherBlocks(in, plain, half, whole, iv, key); });
  decipherBlocks(in, plain, 0, half, iv, D);
  // Waits for the second half and passes on any CipherError it threw.
  if (second.valid())
    second.get();
  // The last whole cipher block chains into the stolen part, or the IV when there is none.
  const Block chain = wholeBlocks ? blockAt(cipher, whole - kBlock) : iv;
  if (r) {
    // u is the padded last plain block: its first r bytes are the plain tail and the rest are x's
    // unwritten bytes. Putting the r cipher bytes back in front rebuilds x, whose decipherment
    // gives the next-to-last plain block.
    const Block u = xorBlocks(D(blockAt(cipher, wholeBlocks * kBlock)), chain);
    Block x = u;
    std::copy_n(cipher.constData() + n - r, r, x.begin());
    append(out, xorBlocks(D(x), chain));
    append(out, u, r);
  }
  return out;
}

} // namespace

// Up to 28 characters, each UTF-16 unit becomes its low byte then its high byte, at most 56 bytes,
// Blowfish's largest key; "ab" gives 61 00 62 00. Longer passwords become the 20-byte SHA-1 of
// their ANSI bytes.
QByteArray BlowfishKeyFromPassword(const QString &password) {
  if (password.isEmpty())
    throw CipherError("empty cipher password");
  if (password.size() <= 28) {
    QByteArray key;
    for (QChar c : password) {
      key.append(static_cast<char>(c.unicode() & 0xFF));
      key.append(static_cast<char>(c.unicode() >> 8));
    }
    return key;
  }
  return QCryptographicHash::hash(ToAnsi(password), QCryptographicHash::Sha1);
}

// An empty IV draws eight random bytes, so the same plain text enciphers differently each time.
// For example, 10 plain bytes give 18 bytes out: the IV, then a 10-byte body.
QByteArray EncipherBytes(const QByteArray &plain, const QString &password, const QByteArray &iv) {
  if (plain.isEmpty())
    return {};
  Block ivBlock{};
  if (iv.isEmpty()) {
    if (RAND_bytes(ivBlock.data(), kBlock) != 1)
      throw CipherError("no random bytes for the IV");
  } else if (iv.size() == kBlock) {
    ivBlock = blockAt(iv, 0);
  } else {
    throw CipherError("an IV has 8 bytes");
  }
  QByteArray out;
  append(out, ivBlock);
  out.append(encipherBody(plain, ivBlock, BlowfishKeyFromPassword(password)));
  return out;
}

QByteArray DecipherBytes(const QByteArray &cipher, const QString &password) {
  if (cipher.isEmpty())
    return {};
  // Exactly 8 bytes is also rejected, because any non-empty plain text leaves at least one body
  // byte after the IV.
  if (cipher.size() <= kBlock)
    throw CipherError("cipher text shorter than its IV");
  return decipherBody(cipher.mid(kBlock), blockAt(cipher, 0), BlowfishKeyFromPassword(password));
}

void DecipherStream(QIODevice &input, QIODevice &output, const QString &password) {
  // The whole input is read into memory and deciphered as one piece.
  const QByteArray plain = DecipherBytes(input.readAll(), password);
  if (output.write(plain) != plain.size())
    throw CipherError("cannot write the deciphered stream");
}

QString EncipherText(const QString &text, const QString &password) {
  return EncipherBlockToBase64(ToAnsi(text), password);
}

QString DecipherText(const QString &base64, const QString &password) {
  // Base64 is ASCII, so Latin-1 keeps it byte for byte. Any character outside the alphabet fails
  // the decode rather than being skipped.
  const QByteArray raw = base64.toLatin1();
  auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    throw CipherError("cipher text is not base64");
  return FromAnsi(DecipherBytes(*decoded, password));
}

// The bytes go in as given, with no code-page conversion, under a freshly drawn random IV.
QString EncipherBlockToBase64(const QByteArray &block, const QString &password) {
  return QString::fromLatin1(EncipherBytes(block, password).toBase64());
}

} // namespace vexa
