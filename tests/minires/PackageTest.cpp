// The package description: its lookups, the accessors' out-of-range rules, and the loader's
// refusal of malformed and oversized documents.
#include "minires/MiniResFileInfo.h"
#include "minires/MiniResPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// Returns the loaded package as an owned pointer; every test goes through this call so that
// EXPECT_THROW can wrap a single expression.
std::unique_ptr<TMiniResFilePackage> Load(const QByteArray &document) {
  return LoadPackageDescription(document);
}

// One library of size 30 with parts [0,10) and [10,30); its image table puts image 0 in part 1,
// image 1 in part 0 and image 2 in no part. Each file name is stored after the "res\\" base path,
// so "map\\a.map" is looked up as "res\\map\\a.map".
const QByteArray kDocument = R"({"format": 1, "basePath": "res\\",
  "libraries": [{"name": "DATA\\Body.zil", "size": 30, "parts": [[0, 10], [10, 30]],
                 "images": [1, 0, -1]}],
  "files": ["map\\a.map", "x.wav", "x.ogg", "y.ogg"]})";

TEST(PackageTest, LookupsFollowTheirNamingRules) {
  const auto package = Load(kDocument);
  EXPECT_TRUE(package->ContainsFile("res\\map\\a.map"));
  // Past the base path, the file name matches whatever its case.
  EXPECT_TRUE(package->ContainsFile("res\\MAP\\A.map"));
  EXPECT_FALSE(package->ContainsFile("RES\\map\\a.map")); // the prefix is case-sensitive
  // Library names match without regard to case.
  TImageFilePartInfo *zil = package->FindImageFile("data\\body.zil");
  ASSERT_NE(zil, nullptr);
  // The ".zil", ".data" and bare forms of one name all find the same entry; only a different stem,
  // as in the next checks, misses.
  EXPECT_EQ(package->FindImageFile("DATA\\Body.data"), zil);
  EXPECT_EQ(package->FindImageFile("DATA\\Body"), zil);
  EXPECT_EQ(package->FindImageFile("DATA\\Bod.zil"), nullptr);
  EXPECT_EQ(zil->LibraryKind, 1);
  // Expected results: 1 for a listed ".ogg", 3 for an ".mp3" whose ".ogg" is listed, and 0 when
  // neither form is listed.
  EXPECT_EQ(package->FindSound("res\\x.ogg"), 1);
  EXPECT_EQ(package->FindSound("res\\y.mp3"), 3);
  EXPECT_EQ(package->FindSound("res\\z.wav"), 0);
  // The key upper-cases the whole name and keeps dots and backslashes.
  EXPECT_EQ(LibraryKey("a.b\\c"), "A.B\\C");
}

TEST(PackageTest, AccessorsNeverFailOutOfRange) {
  const auto package = Load(kDocument);
  TImageFilePartInfo &library = *package->FindImageFile("data\\body.zil");
  // A fixed clock, so that the tick an accessor reports for an out-of-range part can be checked.
  library.Tick = [] { return 4242u; };
  // Image 0 lies in part 1. Indices outside the table, either below zero or at ImageCount, give
  // part 0, while an in-table -1 stays -1.
  EXPECT_EQ(library.PartOfImage(0), 1);
  EXPECT_EQ(library.PartOfImage(-1), 0);
  EXPECT_EQ(library.PartOfImage(library.ImageCount), 0);
  EXPECT_EQ(library.PartOfImage(2), -1);
  // Part states outside [0, PartCount) read as psError, and writes to them are ignored.
  EXPECT_EQ(library.GetPartState(library.PartCount), psError);
  EXPECT_EQ(library.GetPartState(-1), psError);
  library.SetPartState(library.PartCount, PsOk);
  library.SetPartState(1, PsMerge);
  EXPECT_EQ(library.GetPartState(0), psEmpty);
  EXPECT_EQ(library.GetPartState(1), PsMerge);
  // An unset part tick is 0. An out-of-range part, such as 7 when there are two parts, reports the
  // current Tick() value, here 4242.
  EXPECT_EQ(library.GetPartTick(0), 0u);
  EXPECT_EQ(library.GetPartTick(7), 4242u);
  library.SetPartTick(-3, 9);
  library.SetPartTick(0, 9);
  EXPECT_EQ(library.GetPartTick(0), 9u);
  // PartRange gives the [start, end) pair of an existing part and null past PartCount, which is 2
  // here.
  EXPECT_EQ(library.PartRange(1)->Start, 10u);
  EXPECT_EQ(library.PartRange(2), nullptr);
}

TEST(PackageTest, AnEmptyPackageFindsNothing) {
  // A default-constructed package has no libraries and no files, so every lookup gives its "not
  // found" value.
  TMiniResFilePackage package;
  EXPECT_EQ(package.FindImageFile("data\\body.zil"), nullptr);
  EXPECT_FALSE(package.ContainsFile("a.map"));
  EXPECT_EQ(package.FindSound("x.wav"), 0);
}

// Builds "0,0,…" with `count` zeros, so every image falls in part 0, which is valid.
QByteArray Images(int count) {
  QByteArray list = "0";
  for (int i = 1; i < count; ++i)
    list += ",0";
  return list;
}

// A minimal valid library: size 10, one part [0,10), and `images` entries in its table.
QByteArray Library(const QByteArray &name, int images) {
  return R"({"name": ")" + name + R"(", "size": 10, "parts": [[0, 10]], "images": [)" +
         Images(images) + "]}";
}

// A name of 191 characters is too long. "a.zil" and "A.data" count as the same library because
// case and extension are ignored. One library of 1,100,000 images loads and two do not, so the
// item budget is counted over the whole document.
TEST(PackageTest, MalformedOrOversizedDocumentsAreRefusedWhole) {
  const QByteArray longName(191, 'n');
  const struct {
    const char *why;
    QByteArray document;
  } cases[] = {
      {"not JSON", "{"},
      {"no format", R"({"libraries": []})"},
      {"part beyond the size",
       R"({"format":1,"libraries":[{"name":"a.zil","size":5,"parts":[[0,10]],"images":[0]}]})"},
      {"empty part",
       R"({"format":1,"libraries":[{"name":"a.zil","size":5,"parts":[[3,3]],"images":[0]}]})"},
      {"image in no listed part",
       R"({"format":1,"libraries":[{"name":"a.zil","size":5,"parts":[[0,5]],"images":[1]}]})"},
      {"fractional offset",
       R"({"format":1,"libraries":[{"name":"a.zil","size":5,"parts":[[0.5,5]],"images":[0]}]})"},
      {"name too long", R"({"format":1,"files":[")" + longName + R"("]})"},
      {"twice the same library",
       R"({"format":1,"libraries":[)" + Library("a.zil", 1) + "," + Library("A.data", 1) + "]}"},
      // Each library alone is within the budget; together they are not.
      {"items over the budget", R"({"format":1,"libraries":[)" + Library("a.zil", 1'100'000) + "," +
                                    Library("b.zil", 1'100'000) + "]}"},
      {"longer than the document budget",
       R"({"format":1,"files":[)" + QByteArray(17 * 1024 * 1024, ' ') + "]}"},
  };
  // Every bad document must throw PackageDescriptionError rather than return a partial package.
  for (const auto &c : cases)
    EXPECT_THROW(Load(c.document), PackageDescriptionError) << c.why;
  EXPECT_NO_THROW(Load(R"({"format":1,"libraries":[)" + Library("a.zil", 1'100'000) + "]}"));
}

TEST(PackageTest, NamesBecomePathsOnlyInsideTheGameDirectory) {
  const QString game = test::NewScratchSubdir("game") + '/';
  // Backslashes become slashes under the game directory.
  EXPECT_EQ(PathInGameDirectory(game, "data\\body.zil"), game + "data/body.zil");
  // Parent steps, absolute or drive-letter paths, empty or "." segments and the empty name all
  // give no path.
  for (const char *name :
       {"..\\x", "data\\..\\..\\x", "\\etc\\x", "/etc/x", "c:\\x", "a\\\\b", "a\\.\\b", ""})
    EXPECT_FALSE(PathInGameDirectory(game, name)) << name;
  // Backslashes become slashes, and the space and '#' are percent-encoded.
  EXPECT_EQ(ResourceUrlPath("data\\a b#.zil3"), "data/a%20b%23.zil3");

  // A folder that is a link to outside, and a file that is a link, are never written through.
  const QString outside = test::NewScratchSubdir("outside");
  // "maps" is a symbolic link to a directory outside the game directory, so writing through it
  // must throw.
  ASSERT_TRUE(QFile::link(outside, game + "maps"));
  EXPECT_THROW(WriteFileAtomically(game, game + "maps/a.map", "x"), ResourceFileError);
  // "lib.zil" is a link to a file outside that does not exist yet, so patching it must throw and
  // must not create the target.
  ASSERT_TRUE(QFile::link(outside + "/target", game + "lib.zil"));
  EXPECT_THROW(PatchFileAtomically(game, game + "lib.zil", 0, "x", 4), ResourceFileError);
  EXPECT_TRUE(QDir(outside).isEmpty());

  // The patch creates "data/", sizes the file to 6 bytes filled with zeros, and writes "ab" at
  // offset 2.
  PatchFileAtomically(game, game + "data/lib.zil", 2, "ab", 6);
  EXPECT_EQ(test::ReadFileBytes(game + "data/lib.zil"), QByteArray("\0\0ab\0\0", 6));
  // A second patch keeps the bytes it does not cover.
  PatchFileAtomically(game, game + "data/lib.zil", 0, "z", 6);
  EXPECT_EQ(test::ReadFileBytes(game + "data/lib.zil"), QByteArray("z\0ab\0\0", 6));
  // Only the target file remains, so no temporary files are left behind.
  EXPECT_EQ(QDir(game + "data").entryList(QDir::Files), QStringList{"lib.zil"});
}

} // namespace
} // namespace vexa
