// The server list's update members: "updateItems" and "loginVer".
#include "directory/UpdateEntries.h"
#include "directory/ServerInfo.h"
#include "support/LogCapture.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace vexa {
namespace {

// Builds a minimal server list with one group and one server; `extra` is spliced in just before
// the closing brace, so it must be empty or start with a comma.
QString document(const QString &extra) {
  return QStringLiteral(R"({"srvRoot":"root","custom":{},"serverGroup":[{"tag":1,"name":"北境"}],)"
                        R"("serverData":[{"tag":1,"srvname":"霜原","state":2,"port":"7100"}])") +
         extra + u'}';
}

// Wraps the entries in an "updateItems" array member, led by a comma so it can follow "serverData"
// inside `document`.
QString items(const QStringList &entries) {
  return QStringLiteral(R"(,"updateItems":[)") + entries.join(u',') + u']';
}

// A valid entry that is placed around malformed ones, so each test can check that a bad entry does
// not stop the entries after it from being read.
const QString kGoodEntry =
    QStringLiteral(R"({"Url":"http://127.0.0.1/ok.pak","FileName":"ok.pak","DownType":1})");

TEST(DirUpdateEntries, ServerListFillsUpdateItemsAndLoginVer) {
  TServerInfo info;
  // The first entry sets every member and the second only Url and FileName, so the second shows
  // the defaults. The numbers map to enum values as asserted below: DownKind 3 to dkFtp, DownType
  // 2 to dtDownIfNeed, LoginVerKind 4 to dkAlbum.
  info.LoadSrvlist(document(
      items(
          {R"({"Enable":false,"Url":"ftp://127.0.0.1/a.rar","Code":"0123456789abcdef0123456789ABCDEF",)"
           R"("FileName":"a.rar","Path":"$maps","Zip":true,"DownKind":3,"DownType":2})",
           R"({"Url":"http://127.0.0.1/b.dat","FileName":"b.dat"})"}) +
      QStringLiteral(
          R"(,"loginVer":{"LoginVerURL":"http://127.0.0.1/new.rar",)"
          R"("LoginVerFile":"launcher","LoginVerMD5":"00112233445566778899aabbccddeeff",)"
          R"("LoginVerKind":4,"LoginVerZip":true})")));

  ASSERT_EQ(info.ServerList.Count(), 1); // the servers are read as before
  ASSERT_EQ(info.UpdateItems.Count(), 2);
  const TUpdateItem &full = info.UpdateItems[0];
  EXPECT_FALSE(full.Enable);
  EXPECT_EQ(full.Url, "ftp://127.0.0.1/a.rar");
  // A Code mixing lower- and upper-case hex is kept exactly as written.
  EXPECT_EQ(full.Code, "0123456789abcdef0123456789ABCDEF");
  EXPECT_EQ(full.FileName, "a.rar");
  EXPECT_EQ(full.Path, "$maps");
  EXPECT_TRUE(full.Zip);
  EXPECT_EQ(full.DownKind, dkFtp);
  EXPECT_EQ(full.DownType, dtDownIfNeed);
  const TUpdateItem &plain = info.UpdateItems[1];
  EXPECT_TRUE(plain.Enable);
  EXPECT_TRUE(plain.Code.isEmpty());
  EXPECT_TRUE(plain.Path.isEmpty());
  EXPECT_FALSE(plain.Zip);
  EXPECT_EQ(plain.DownKind, dkHttp);
  EXPECT_EQ(plain.DownType, dtSystem);
  // Only the second entry counts here, since it defaulted to dtSystem; the first is dtDownIfNeed.
  EXPECT_EQ(info.CountSystemUpdates(), 1);

  EXPECT_EQ(info.LoginVerURL, "http://127.0.0.1/new.rar");
  EXPECT_EQ(info.LoginVerFile, "launcher");
  EXPECT_EQ(info.LoginVerMD5, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(info.LoginVerKind, dkAlbum);
  EXPECT_TRUE(info.LoginVerZip);
}

// LoadSrvlist only overwrites LoginVer members when "loginVer" is present, so the values set
// beforehand survive a list without it.
TEST(DirUpdateEntries, DocumentWithoutThemChangesNothing) {
  TServerInfo info;
  info.LoginVerURL = QStringLiteral("http://earlier/");
  info.LoginVerKind = dt360NetDisk;
  info.LoadSrvlist(document({}));
  EXPECT_EQ(info.ServerList.Count(), 1);
  EXPECT_EQ(info.UpdateItems.Count(), 0);
  EXPECT_EQ(info.LoginVerURL, "http://earlier/");
  EXPECT_EQ(info.LoginVerKind, dt360NetDisk);
}

// EnabledMini takes true or 1 and ignores 0 and strings. MiniURL is read on its own terms, as the
// fourth case keeps its URL while disabled.
TEST(DirUpdateEntries, MicroClientMembersTurnTheResourceServiceOnOnlyWhenPresent) {
  const struct {
    const char *extra;
    bool enabled;
    const char *url;
  } cases[] = {
      {"", false, ""},
      {R"(,"EnabledMini":true,"MiniURL":"http://127.0.0.1/mini/")", true, "http://127.0.0.1/mini/"},
      {R"(,"EnabledMini":1)", true, ""},
      {R"(,"EnabledMini":0,"MiniURL":"http://127.0.0.1/m/")", false, "http://127.0.0.1/m/"},
      {R"(,"EnabledMini":"yes")", false, ""},
  };
  for (const auto &c : cases) {
    TServerInfo info;
    info.LoadSrvlist(document(QString::fromUtf8(c.extra)));
    EXPECT_EQ(info.EnabledMini, c.enabled) << c.extra;
    EXPECT_EQ(info.MiniURL, QString::fromUtf8(c.url)) << c.extra;
  }
  // A later list without the members keeps what an earlier one set.
  TServerInfo info;
  // Reloading onto the same object shows the members are not reset between loads.
  info.LoadSrvlist(document(R"(,"EnabledMini":true)"));
  info.LoadSrvlist(document({}));
  EXPECT_TRUE(info.EnabledMini);
}

// Each rejected shape covers one rule: a non-object, a missing Url or empty FileName, wrong JSON
// types, DownKind outside its range, DownType 3 or fractional, a Code that is not 32 hex digits, a
// FileName or Path escaping with ".." or an absolute root, and a Url over kMaxUpdateText.
TEST(DirUpdateEntries, MalformedEntriesAreSkippedWithATraceLine) {
  // The prefix pushes the Url past kMaxUpdateText by its own length.
  const QString longUrl = QStringLiteral("http://127.0.0.1/") + QString(kMaxUpdateText, u'x');
  const QStringList malformed = {
      R"("not an object")",
      R"({"FileName":"no-url.dat"})",
      R"({"Url":"http://127.0.0.1/x","FileName":""})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","Enable":"yes"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","Zip":1})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","DownKind":5})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","DownKind":-1})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","DownKind":"2"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","DownType":3})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","DownType":1.5})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","Code":"not-md5"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","Path":7})",
      R"({"Url":"http://127.0.0.1/x","FileName":"..\\..\\outside.dat"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"/etc/passwd"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","Path":"C:\\Windows"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"x","Path":"$..\\..\\up"})",
      QStringLiteral(R"({"Url":"%1","FileName":"x"})").arg(longUrl),
  };
  for (const QString &entry : malformed) {
    SCOPED_TRACE(entry.left(120).toStdString());
    test::LogCapture log("launcher.debug");
    TServerInfo info;
    // The bad entry sits at zero-based index 1, which is the index the trace line must name; the
    // good entry after it becomes UpdateItems[1].
    info.LoadSrvlist(document(items({kGoodEntry, entry, kGoodEntry})));
    ASSERT_EQ(info.UpdateItems.Count(), 2);
    EXPECT_EQ(info.UpdateItems[1].FileName, "ok.pak");
    EXPECT_TRUE(log.saw(QStringLiteral("update item 1 skipped")));
  }
}

// Backslashed subfolders, a "$"-rooted path and ".." inside a name rather than as a whole segment
// are all accepted.
TEST(DirUpdateEntries, ContainedPathsAreTaken) {
  TServerInfo info;
  info.LoadSrvlist(document(items({
      R"({"Url":"http://127.0.0.1/x","FileName":"sub\\x.dat","Path":".\\data"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"y.dat","Path":"$maps\\north"})",
      R"({"Url":"http://127.0.0.1/x","FileName":"a..b.dat","Path":""})",
  })));
  EXPECT_EQ(info.UpdateItems.Count(), 3);
}

// One bad member rejects the whole "loginVer" object, so every LoginVer field keeps its default,
// including a LoginVerMD5 of only two digits.
TEST(DirUpdateEntries, MalformedLoginVerKeepsTheOptions) {
  const QStringList malformed = {
      R"("text")",
      R"({"LoginVerFile":"launcher"})",
      R"({"LoginVerURL":"http://127.0.0.1/l","LoginVerFile":"launcher","LoginVerKind":9})",
      R"({"LoginVerURL":"http://127.0.0.1/l","LoginVerFile":"launcher","LoginVerZip":"true"})",
      R"({"LoginVerURL":"http://127.0.0.1/l","LoginVerFile":"../launcher"})",
      R"({"LoginVerURL":"http://127.0.0.1/l","LoginVerFile":"launcher","LoginVerMD5":"12"})",
  };
  for (const QString &loginVer : malformed) {
    SCOPED_TRACE(loginVer.toStdString());
    test::LogCapture log("launcher.debug");
    TServerInfo info;
    info.LoadSrvlist(document(QStringLiteral(R"(,"loginVer":)") + loginVer));
    EXPECT_TRUE(info.LoginVerURL.isEmpty());
    EXPECT_TRUE(info.LoginVerFile.isEmpty());
    EXPECT_EQ(info.LoginVerKind, dkHttp);
    EXPECT_FALSE(info.LoginVerZip);
    EXPECT_TRUE(log.saw(QStringLiteral("\"loginVer\" skipped")));
  }
}

// With kMaxUpdateEntries + 5 entries, only the first kMaxUpdateEntries are kept, in document
// order.
TEST(DirUpdateEntries, CountAndNonArrayAreBounded) {
  QStringList many;
  for (int i = 0; i < kMaxUpdateEntries + 5; ++i)
    many << QStringLiteral(R"({"Url":"http://127.0.0.1/%1","FileName":"f%1"})").arg(i);
  TServerInfo info;
  info.LoadSrvlist(document(items(many)));
  ASSERT_EQ(info.UpdateItems.Count(), kMaxUpdateEntries);
  EXPECT_EQ(info.UpdateItems[kMaxUpdateEntries - 1].FileName,
            QStringLiteral("f%1").arg(kMaxUpdateEntries - 1));

  TServerInfo other;
  // An object where an array is expected yields no items, yet the servers still load.
  other.LoadSrvlist(document(QStringLiteral(R"(,"updateItems":{"Url":"x"})")));
  EXPECT_EQ(other.UpdateItems.Count(), 0);
  EXPECT_EQ(other.ServerList.Count(), 1);
}

// The server entry's "state" is text, so loading throws, and update items in the same document
// must not be left behind.
TEST(DirUpdateEntries, FailedDocumentAddsNoUpdateItems) {
  TServerInfo info;
  const QString broken = QStringLiteral(
      R"({"custom":{},"serverGroup":[{"tag":1}],"serverData":[{"tag":1,"state":"x"}],)"
      R"("updateItems":[{"Url":"http://127.0.0.1/x","FileName":"x"}]})");
  EXPECT_ANY_THROW(info.LoadSrvlist(broken));
  EXPECT_EQ(info.UpdateItems.Count(), 0);
}

} // namespace
} // namespace vexa
