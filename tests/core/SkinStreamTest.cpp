/*
 * Checks that EncodeSkinStream output decodes back to the same bytes. It also checks that
 * DecodeSkinStream throws SkinStreamError on a changed byte, a stream cut in half, four stray
 * bytes, and data that inflates past kMaxSkinSize.
 */
#include "core/SkinStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace vexa;

TEST(SkinStream, RoundTripsAndRejectsDamage) {
  QByteArray form("TPF0");
  for (int i = 0; i < 100000; ++i)
    form.append(static_cast<char>(i * 7));
  const QByteArray stored = EncodeSkinStream(form);
  EXPECT_EQ(DecodeSkinStream(stored), form);

  QByteArray flipped = stored;
  // XOR with 0x55 changes four bits of the middle byte.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  EXPECT_THROW(DecodeSkinStream(flipped), SkinStreamError);
  EXPECT_THROW(DecodeSkinStream(stored.left(stored.size() / 2)), SkinStreamError);
  EXPECT_THROW(DecodeSkinStream(QByteArray(4, 'x')), SkinStreamError);
}

TEST(SkinStream, RefusesABombThatInflatesBeyondTheLimit) {
  const QByteArray zeros(kMaxSkinSize + 1024, '\0');
  EXPECT_THROW(DecodeSkinStream(EncodeSkinStream(zeros)), SkinStreamError);
}
