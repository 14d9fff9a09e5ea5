// Page markers of the cloud-store and album pages, and the file carried in album pictures.
#include "update/PageMarkers.h"

#include "UpdateTestSupport.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace vexa::update {
namespace {

TEST(UpdMarkers, MarkersHoldTheirCharacters) {
  // The marker is the backslash-escaped form in which dlink appears inside a quoted script string,
  // 12 UTF-16 units long.
  EXPECT_EQ(QString::fromUtf16(kBaiduLinkMarker), QStringLiteral("\\\"dlink\\\":\\\""));
  EXPECT_EQ(QString::fromUtf16(kBaiduLinkMarker).size(), 12);
  EXPECT_EQ(QString::fromUtf16(k360ShortUrlMarker).size(), 8);
  EXPECT_EQ(QString::fromUtf16(k360NodeIdMarker).size(), 7);
  // The table's length 14 for this marker is one short; the whole marker is skipped.
  EXPECT_EQ(QString::fromUtf16(k360DownloadUrlMarker).size(), 15);
  EXPECT_EQ(QString::fromUtf16(kAlbumSignMarker).size(), 10);
  EXPECT_EQ(QString::fromUtf16(kAlbumNameMarker).size(), 16);
  EXPECT_EQ(QString::fromUtf16(kAlbumAddressMarker).size(), 14);
}

// The address is taken from JSON that is escaped inside a JavaScript string, and its \/ pairs come
// back as plain slashes. The same key without backslashes, or an address with no closing quote,
// gives nullopt.
TEST(UpdMarkers, BaiduAddressFromAnEscapedPage) {
  const QString page = QStringLiteral(
      R"(var x = "{\"errno\":0,\"dlink\":\"http:\\/\\/d.example.test\\/file\\/a.zip?x=1\",\"size\":9}";)");
  EXPECT_EQ(BaiduDownloadAddress(page), QStringLiteral("http://d.example.test/file/a.zip?x=1"));
  EXPECT_EQ(BaiduDownloadAddress(QStringLiteral(R"({"dlink":"http://a/b"})")), std::nullopt);
  EXPECT_EQ(BaiduDownloadAddress(QStringLiteral(R"(\"dlink\":\"http://cut-short)")), std::nullopt);
}

TEST(UpdMarkers, Store360IdsAndAddress) {
  // nid and surl are both single-quoted values in a config object. The second page has only surl
  // and yields no ids.
  const QString page = QStringLiteral("config = { nid : '1234567', surl : 'QwErTy',\n x : 1 }");
  const auto ids = Find360ShareIds(page);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->shortUrl, "QwErTy");
  EXPECT_EQ(ids->nodeId, "1234567");
  EXPECT_FALSE(Find360ShareIds(QStringLiteral("surl : 'QwErTy', nothing else")));
  // The download address is read from plain JSON, with \/ turned back into /.
  EXPECT_EQ(Find360DownloadAddress(QStringLiteral(
                R"({"errno":0,"data":{"downloadurl":"http:\/\/dl.example.test\/s\/f.bin"}})")),
            QStringLiteral("http://dl.example.test/s/f.bin"));
}

// Builds an album list in which each picture has a name and, unless dropped for the last picture,
// an img_src_ac address. The trailing comma is left in, as the parser has to cope with it.
QString albumPage(const std::vector<std::pair<QString, QString>> &pictures, bool dropLastAddress) {
  QString page = QStringLiteral("{\"list\":[");
  for (size_t i = 0; i < pictures.size(); ++i) {
    page += QStringLiteral("{\"picture_name\":\"%1\",\"w\":3").arg(pictures[i].first);
    if (!(dropLastAddress && i + 1 == pictures.size()))
      page += QStringLiteral(",\"img_src_ac\":\"%1\"").arg(pictures[i].second);
    page += QStringLiteral("},");
  }
  return page + QStringLiteral("]}");
}

// The names come as b, C, a and the addresses come back in the order a, b, C, so the order is not
// plain code-unit order, where C would come first. With a limit of 2 for three pictures, or with
// one address missing, the result is empty.
TEST(UpdMarkers, AlbumAddressesFollowTheNamesInOrder) {
  const QString page = albumPage(
      {{"b", R"(http:\/\/h\/2.bmp)"}, {"C", R"(http:\/\/h\/3.bmp)"}, {"a", R"(http:\/\/h\/1.bmp)"}},
      false);
  EXPECT_EQ(AlbumPictureAddresses(page, 10),
            (QStringList{"http://h/1.bmp", "http://h/2.bmp", "http://h/3.bmp"}));
  EXPECT_TRUE(AlbumPictureAddresses(page, 2).isEmpty());
  EXPECT_TRUE(AlbumPictureAddresses(albumPage({{"b", "x"}, {"a", "y"}}, true), 10).isEmpty());
}

TEST(UpdCarrier, LengthTenInWidthFourTakesSixThenFour) {
  // The Part's example: 6 bytes from byte 6 of the top row, 4 from the second row.
  const QByteArray part = "0123456789";
  // Width 4 at 24 bits makes each row 12 bytes with no padding, so three rows give 36 bytes of
  // pixel data.
  const QByteArray bitmap = test::CarrierBitmap(part, 4, 3);
  EXPECT_EQ(CarriedPart(bitmap), part);
  // Rows are padded to four bytes in the file; padding carries nothing.
  EXPECT_EQ(CarriedPart(test::CarrierBitmap(QByteArray(100, 'q'), 5, 8)), QByteArray(100, 'q'));
}

TEST(UpdCarrier, TopDownBitmapIsReadFromItsFirstStoredRow) {
  QByteArray bitmap = test::CarrierBitmap("abcdefghij", 4, 2);
  // Flip to top-down storage: negative height, rows swapped.
  qToLittleEndian<qint32>(-2, bitmap.data() + 22);
  const QByteArray rows = bitmap.mid(54);
  // With two 12-byte rows after the 54-byte headers, swapping them turns bottom-up storage into
  // top-down.
  bitmap = bitmap.left(54) + rows.mid(12, 12) + rows.left(12);
  EXPECT_EQ(CarriedPart(bitmap), "abcdefghij");
}

TEST(UpdCarrier, DamagedPicturesAreRefused) {
  const QByteArray good = test::CarrierBitmap("abcdefghij", 4, 2);
  QByteArray tooLong = good;
  const int topRow = 54 + 12; // bottom-up: the top row is stored last
  // Two 12-byte rows hold 24 bytes. The 6 at the head of the top row leave room for 18 carried
  // bytes, so a stored length of 19 is too long, while 18 fits exactly, as checked at the end.
  qToLittleEndian<quint32>(19, tooLong.data() + topRow);
  QByteArray notTwentyFour = good;
  // Offset 28 holds the bits per pixel. Only 24 is accepted, so 32 is refused.
  qToLittleEndian<quint16>(32, notTwentyFour.data() + 28);
  QByteArray hugeWidth = good;
  // Offset 18 holds the width. A width of 0x7FFFFFFF cannot fit the file's size.
  qToLittleEndian<qint32>(0x7FFFFFFF, hugeWidth.data() + 18);
  // Also refused: a file cut off at 60 bytes, a GIF signature, and empty input.
  for (const QByteArray &bad :
       {tooLong, notTwentyFour, hugeWidth, good.left(60), QByteArray("GIF89a"), QByteArray()})
    EXPECT_THROW(CarriedPart(bad), PictureError);
  QByteArray exactlyFull = good;
  qToLittleEndian<quint32>(18, exactlyFull.data() + topRow);
  EXPECT_EQ(CarriedPart(exactlyFull).size(), 18);
}

} // namespace
} // namespace vexa::update
