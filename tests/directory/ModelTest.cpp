// The directory documents and the directory object.
#include "core/Trace.h"
#include "directory/DirectoryError.h"
#include "directory/JsonRead.h"
#include "directory/ServerInfo.h"
#include "directory/Srvlist.h"

#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vexa {
namespace {

// Builds a module-information document with every top-level field set and splices modData in as
// raw JSON through %1, so callers pass array text. reviewVersion is given as the text "9" while
// urlsuffix and currVersion are numbers, and the tests expect all three back as integers.
QString modinfoDocument(const QString &modData) {
  return QStringLiteral(R"({"resURL":"http://res/","resVer":"2.1","refer":"r","urlsuffix":4,)"
                        R"("currVersion":12,"reviewVersion":"9","modData":%1})")
      .arg(modData);
}

// One modData entry with every per-module field set. The tests below expect each value back
// unchanged after a load, and several use it as the earlier state that a later load must keep or
// replace.
const QString kFirstModule = QStringLiteral(
    R"({"id":"7","name":"main","logo":"l.png","srvlist":"http://x/srv.json","operid":"3",)"
    R"("winURL":"http://x/win/","noticeURL":"http://x/notice","homeURL":"http://x/home",)"
    R"("helpURL":"http://x/help"})");

// ----- reading as text and as integer -----

struct ReadCase {
  // Raw JSON spliced unquoted after "v":, so a string case carries its own quotes and a bare case
  // is a number, literal, array or object.
  const char *json; // the value of key "v"
  const char *text;
  qint64 integer;
};

class DirJsonRead : public ::testing::TestWithParam<ReadCase> {};

// Each case parses {"v": json} and checks three readings of one key: the text, the 64-bit integer,
// and the 32-bit integer, which must equal the low 32 bits of the 64-bit reading taken as signed.
TEST_P(DirJsonRead, TextAndIntegerReadings) {
  const ReadCase c = GetParam();
  const auto object =
      json::ParseObject(QStringLiteral("{\"v\": %1}").arg(QString::fromUtf8(c.json)));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(json::ReadText(*object, QStringLiteral("v")), QString::fromUtf8(c.text));
  EXPECT_EQ(json::ReadInteger64(*object, QStringLiteral("v")), c.integer);
  // Casting through quint32 keeps the low 32 bits: 4294967297 becomes 1, and -4294967295 also
  // becomes 1.
  EXPECT_EQ(json::ReadInteger(*object, QStringLiteral("v")),
            static_cast<qint32>(static_cast<quint32>(c.integer)));
}

// The table fixes the reading rules. A string yields an integer only when it is a whole decimal,
// so "12.5", "abc" and the 20-digit string give 0. Numbers round half away from zero (2.5 to 3,
// -2.5 to -3, 2.4 to 2). true and false give 1 and 0, and null, arrays and objects give empty text
// and 0. 9007199254740993 comes back exact as both text and integer, which a double alone could
// not hold.
INSTANTIATE_TEST_SUITE_P(
    Values, DirJsonRead,
    ::testing::Values(ReadCase{R"("12")", "12", 12}, ReadCase{R"("abc")", "abc", 0},
                      ReadCase{R"("-7")", "-7", -7}, ReadCase{R"("12.5")", "12.5", 0},
                      ReadCase{R"("")", "", 0}, ReadCase{"7100", "7100", 7100},
                      ReadCase{"-3", "-3", -3}, ReadCase{"2.5", "2.5", 3},
                      ReadCase{"-2.5", "-2.5", -3}, ReadCase{"2.4", "2.4", 2},
                      ReadCase{"true", "true", 1}, ReadCase{"false", "false", 0},
                      ReadCase{"null", "", 0}, ReadCase{"[1]", "", 0}, ReadCase{"{}", "", 0},
                      ReadCase{"4294967297", "4294967297", 4294967297LL},
                      ReadCase{"-4294967295", "-4294967295", -4294967295LL},
                      ReadCase{"9007199254740993", "9007199254740993", 9007199254740993LL},
                      ReadCase{R"("99999999999999999999")", "99999999999999999999", 0}));

// A key that is absent reads like null: empty text and 0, with no error.
TEST(DirJsonReadMissing, MissingKeyGivesEmptyTextAndZero) {
  const QJsonObject empty;
  EXPECT_EQ(json::ReadText(empty, QStringLiteral("v")), QString());
  EXPECT_EQ(json::ReadInteger(empty, QStringLiteral("v")), 0);
}

// All 32 low bits are set, so the signed 32-bit reading is -1.
TEST(DirJsonReadMissing, IntegerKeepsLowThirtyTwoBits) {
  const auto object = json::ParseObject(QStringLiteral(R"({"v": 8589934591})")); // 0x1FFFFFFFF
  EXPECT_EQ(json::ReadInteger(*object, QStringLiteral("v")), -1);
}

// Malformed text gives no object at all, while valid JSON that is not an object, here an array,
// gives a present but empty object. A caller that checks only has_value() goes on with an empty
// object.
TEST(DirJsonReadMissing, NotJsonAndNonObjects) {
  EXPECT_FALSE(json::ParseObject(QStringLiteral("{not json")).has_value());
  const auto array = json::ParseObject(QStringLiteral("[1,2]"));
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE(array->isEmpty());
}

// Only an optional minus sign followed by digits that fit in qint32 is accepted. Empty text,
// letters, a fraction, a lone sign and 2147483648, one past the largest qint32, all give no value.
TEST(DirJsonReadMissing, Decimal32) {
  EXPECT_EQ(json::ParseDecimal32(QStringLiteral("7100")), 7100);
  EXPECT_EQ(json::ParseDecimal32(QStringLiteral("-4")), -4);
  EXPECT_FALSE(json::ParseDecimal32(QStringLiteral("")).has_value());
  EXPECT_FALSE(json::ParseDecimal32(QStringLiteral("70a")).has_value());
  EXPECT_FALSE(json::ParseDecimal32(QStringLiteral("3.0")).has_value());
  EXPECT_FALSE(json::ParseDecimal32(QStringLiteral("-")).has_value());
  EXPECT_FALSE(json::ParseDecimal32(QStringLiteral("2147483648")).has_value());
}

// ----- module information -----

TEST(DirModinfo, LoadsTopLevelFieldsAndFirstModuleOnly) {
  // The second modData entry carries its own id, srvlist and name to show that only the first
  // entry's fields are stored.
  TModinfo info;
  info.LoadFromText(modinfoDocument("[" + kFirstModule +
                                    R"(,{"id":"8","srvlist":"http://other/","name":"second"}])"));
  EXPECT_EQ(info.resURL, "http://res/");
  EXPECT_EQ(info.resVer, "2.1");
  EXPECT_EQ(info.refer, "r");
  EXPECT_EQ(info.urlsuffix, 4);
  EXPECT_EQ(info.currVersion, 12);
  // The text "9" is read as the integer 9.
  EXPECT_EQ(info.reviewVersion, 9);
  EXPECT_EQ(info.id, "7");
  EXPECT_EQ(info.name, "main");
  EXPECT_EQ(info.logo, "l.png");
  EXPECT_EQ(info.srvlist, "http://x/srv.json");
  EXPECT_EQ(info.operid, "3");
  EXPECT_EQ(info.winURL, "http://x/win/");
  EXPECT_EQ(info.noticeURL, "http://x/notice");
  EXPECT_EQ(info.homeURL, "http://x/home");
  EXPECT_EQ(info.helpURL, "http://x/help");
}

TEST(DirModinfo, LongTextsAreCutToTheBound) {
  const QString address = "http://x/" + QString(kMaxModinfoText, u'a');
  TModinfo info;
  info.LoadFromText(
      QStringLiteral(R"({"resURL":"%1","modData":[{"srvlist":"%1","name":"n"}]})").arg(address));
  EXPECT_EQ(info.resURL, address.left(kMaxModinfoText));
  EXPECT_EQ(info.srvlist, address.left(kMaxModinfoText));
  EXPECT_EQ(info.name, "n");
}

// A second load on the same object overwrites currVersion, and text that is not a whole number
// reads as 0 rather than keeping the old 12.
TEST(DirModinfo, CurrVersionTextReadings) {
  TModinfo info;
  info.LoadFromText(QStringLiteral(R"({"currVersion":"12","modData":[]})"));
  EXPECT_EQ(info.currVersion, 12);
  info.LoadFromText(QStringLiteral(R"({"currVersion":"abc","modData":[]})"));
  EXPECT_EQ(info.currVersion, 0);
}

// A numeric srvlist is stored as its decimal text rather than dropped.
TEST(DirModinfo, NumberSrvlistLoadsAsDecimalText) {
  TModinfo info;
  info.LoadFromText(QStringLiteral(R"({"modData":[{"srvlist":12345}]})"));
  EXPECT_EQ(info.srvlist, "12345");
}

// Top-level fields are stored before modData is checked. The throw comes after resURL, currVersion
// and reviewVersion take the new values, and resVer, absent from the new document, is cleared.
// Every per-module field keeps the first load's value.
TEST(DirModinfo, MissingModDataFailsAfterTopLevelFieldsAreStored) {
  TModinfo info;
  info.LoadFromText(modinfoDocument("[" + kFirstModule + "]"));
  const QString withoutModData =
      QStringLiteral(R"({"resURL":"http://new/","currVersion":5,"reviewVersion":6})");
  EXPECT_THROW(info.LoadFromText(withoutModData), DirectoryError);
  EXPECT_EQ(info.resURL, "http://new/");
  EXPECT_EQ(info.resVer, "");
  EXPECT_EQ(info.currVersion, 5);
  EXPECT_EQ(info.reviewVersion, 6);
  EXPECT_EQ(info.srvlist, "http://x/srv.json") << "per-module fields keep their values";

  // A modData that is an object rather than an array also throws, and again leaves the per-module
  // fields alone.
  EXPECT_THROW(info.LoadFromText(QStringLiteral(R"({"modData":{"srvlist":"x"}})")), DirectoryError);
  EXPECT_EQ(info.srvlist, "http://x/srv.json");
}

// An empty modData array is no error. The top-level fields are replaced, so resURL, absent here,
// becomes empty. The per-module fields of the earlier load stay, since there is no first entry to
// read.
TEST(DirModinfo, EmptyModDataKeepsPerModuleFields) {
  TModinfo info;
  info.LoadFromText(modinfoDocument("[" + kFirstModule + "]"));
  info.LoadFromText(QStringLiteral(R"({"resVer":"3.0","modData":[]})"));
  EXPECT_EQ(info.resVer, "3.0");
  EXPECT_EQ(info.resURL, "");
  EXPECT_EQ(info.srvlist, "http://x/srv.json");
  EXPECT_EQ(info.helpURL, "http://x/help");
}

// Unlike a document without modData, text that is not JSON, and empty text, neither throws nor
// changes any field. An error page in place of a document therefore leaves the earlier load in
// place.
TEST(DirModinfo, TextThatIsNotJsonChangesNothing) {
  TModinfo info;
  info.LoadFromText(modinfoDocument("[" + kFirstModule + "]"));
  EXPECT_NO_THROW(info.LoadFromText(QStringLiteral("<html>502 Bad Gateway</html>")));
  EXPECT_NO_THROW(info.LoadFromText(QString()));
  EXPECT_EQ(info.resURL, "http://res/");
  EXPECT_EQ(info.currVersion, 12);
  EXPECT_EQ(info.srvlist, "http://x/srv.json");
}

// ----- server list document -----

QString serverListDocument(const QString &groups, const QString &servers,
                           const QString &extra = QString()) {
  // Fixed srvRoot "root", resURL and custom.hideCopyright set to 1. extra is spliced raw right
  // after serverData, so it must begin with a comma.
  return QStringLiteral(R"({"srvRoot":"root","resURL":"http://r/","custom":{"hideCopyright":1},)"
                        R"("serverGroup":%1,"serverData":%2%3})")
      .arg(groups, servers, extra);
}

// The first arg fills both %1 places with the tag, so tag and srvid agree. The two-argument arg
// then fills %2 with the name and %3 with more, which follows port and so must begin with a comma.
QString server(int tag, const QString &name, const QString &more = QString()) {
  return QStringLiteral(R"({"tag":%1,"srvname":"%2","srvid":"%1","state":2,"port":"7100"%3})")
      .arg(tag)
      .arg(name, more);
}

// Groups keep document order, and each server joins the group whose tag equals its own, keeping
// document order within the group. The server with tag 3 matches no group and is listed nowhere.
TEST(DirSrvlist, ServersJoinTheirGroupsByTag) {
  TSrvlist list;
  list.LoadFromText(serverListDocument(
      R"([{"tag":1,"name":"一区","hide":1},{"tag":2,"name":"二区"}])",
      "[" + server(2, "甲") + "," + server(1, "乙") + "," + server(3, "丙") + "]"));
  EXPECT_EQ(list.srvRoot, "root");
  EXPECT_EQ(list.resURL, "http://r/");
  EXPECT_EQ(list.hideCopyright, 1);
  ASSERT_EQ(list.GroupCount(), 2);
  const TServerGroupItem *first = list.Group(0);
  EXPECT_EQ(first->name, "一区");
  EXPECT_EQ(first->tag, 1);
  EXPECT_EQ(first->hide, 1);
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(first->Item(0)->srvname, "乙");
  ASSERT_EQ(list.Group(1)->Count(), 1);
  EXPECT_EQ(list.Group(1)->Item(0)->srvname, "甲");
  // Group and Item give nullptr for any index outside their range, negative ones included.
  EXPECT_EQ(list.Group(2), nullptr);
  EXPECT_EQ(list.Group(-1), nullptr);
  EXPECT_EQ(first->Item(1), nullptr);
}

// Each group with a given tag receives every server of that tag, so a server is listed once per
// matching group, and both groups keep the servers' document order.
TEST(DirSrvlist, ServerUnderTwoGroupsWithOneTagAndOrderKept) {
  TSrvlist list;
  list.LoadFromText(serverListDocument(R"([{"tag":1,"name":"a"},{"tag":1,"name":"b"}])",
                                       "[" + server(1, "x") + "," + server(1, "y") + "]"));
  ASSERT_EQ(list.GroupCount(), 2);
  for (int g = 0; g < 2; ++g) {
    ASSERT_EQ(list.Group(g)->Count(), 2);
    EXPECT_EQ(list.Group(g)->Item(0)->srvname, "x");
    EXPECT_EQ(list.Group(g)->Item(1)->srvname, "y");
  }
}

// Every group and every server under one tag, so that each group lists every server.
QString sharedTagDocument(int groups, int servers) {
  QStringList groupList;
  for (int g = 0; g < groups; ++g)
    groupList << QStringLiteral(R"({"tag":1,"name":"g%1"})").arg(g);
  // All servers share tag 1 and state 2 and have no name.
  const QStringList serverList(servers, QStringLiteral(R"({"tag":1,"state":2})"));
  return serverListDocument('[' + groupList.join(',') + ']', '[' + serverList.join(',') + ']');
}

// Sums the entries of every group, so a server listed under several groups counts once per group.
int listedEntries(const TSrvlist &list) {
  int entries = 0;
  for (int g = 0; g < list.GroupCount(); ++g)
    entries += list.Group(g)->Count();
  return entries;
}

// The cap counts listed entries across groups, not distinct servers. Two groups of half the cap
// stay within it, one group of the cap plus one exceeds it, and 1500 groups of 1500 servers would
// make 2,250,000 entries. A failing load keeps its groups and the entries made before it stopped.
TEST(DirSrvlist, ListingMoreThanTheCapFailsKeepingTheEntriesMade) {
  struct Case {
    int groups;
    int servers;
    bool fails;
  };
  const Case cases[] = {
      {2, kMaxListedServers / 2, false}, {1, kMaxListedServers + 1, true}, {1500, 1500, true}};
  const std::string message =
      "server list lists more than " + std::to_string(kMaxListedServers) + " servers";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.groups) + " groups x " + std::to_string(c.servers));
    TSrvlist list;
    const QString document = sharedTagDocument(c.groups, c.servers);
    if (c.fails) {
      try {
        list.LoadFromText(document);
        ADD_FAILURE() << "the document loaded";
      } catch (const DirectoryError &e) {
        EXPECT_EQ(e.what(), message);
      }
    } else {
      list.LoadFromText(document);
    }
    EXPECT_EQ(list.GroupCount(), c.groups);
    // On failure the load stops at the entry past the cap, so exactly kMaxListedServers entries
    // stay.
    EXPECT_EQ(listedEntries(list), c.fails ? kMaxListedServers : c.groups * c.servers);
  }
}

// The group count is checked before any group is made. Exactly kMaxServerGroups loads; one more
// throws and leaves no groups at all, not even those of the earlier load.
TEST(DirSrvlist, MoreGroupsThanTheCapFailBeforeAnyIsMade) {
  auto groups = [](int count) -> QString {
    return '[' + QStringList(count, QStringLiteral(R"({"tag":1,"name":"g"})")).join(',') + ']';
  };
  TSrvlist list;
  list.LoadFromText(serverListDocument(groups(kMaxServerGroups), "[]"));
  EXPECT_EQ(list.GroupCount(), kMaxServerGroups);
  try {
    list.LoadFromText(serverListDocument(groups(kMaxServerGroups + 1), "[]"));
    ADD_FAILURE() << "the document loaded";
  } catch (const DirectoryError &e) {
    EXPECT_EQ(e.what(),
              "server list holds more than " + std::to_string(kMaxServerGroups) + " groups");
  }
  EXPECT_EQ(list.GroupCount(), 0);
}

// Group name, server name, host and srvid are each cut to kMaxServerListText UTF-16 units.
// straddling puts the emoji's two units at positions bound-1 and bound, so a cut at the bound
// would split it. The character is dropped and bound-1 units stay, while exact is exactly the
// bound and stays whole.
TEST(DirSrvlist, LongTextsAreCutWithoutSplittingACharacter) {
  const QString longName(kMaxServerListText + 40, u'n');
  // A character outside the basic plane straddling the bound is dropped whole.
  const QString straddling = QString(kMaxServerListText - 1, u's') + QString::fromUtf8("😀") + "t";
  const QString exact(kMaxServerListText, u'e');
  TSrvlist list;
  list.LoadFromText(serverListDocument(
      QStringLiteral(R"([{"tag":1,"name":"%1"}])").arg(longName),
      QStringLiteral(R"([{"tag":1,"srvname":"%1","srvip":"%2","srvid":"%3","state":2}])")
          .arg(straddling, longName, exact)));
  ASSERT_EQ(list.GroupCount(), 1);
  EXPECT_EQ(list.Group(0)->name, longName.left(kMaxServerListText));
  ASSERT_EQ(list.Group(0)->Count(), 1);
  const TServerItem_JSON &server = *list.Group(0)->Item(0);
  EXPECT_EQ(server.srvname, straddling.left(kMaxServerListText - 1));
  // The host is taken from srvip and cut like the other texts.
  EXPECT_EQ(server.host, longName.left(kMaxServerListText));
  EXPECT_EQ(server.srvid, exact);
}

// Four entries. The first has an empty srvip, so its host is built, and the second gives its host.
// The third is in state 5, and the fourth carries a mainsrvid wider than 32 bits.
TEST(DirSrvlist, EntryFieldsHostRuleAndStateFive) {
  TSrvlist list;
  list.LoadFromText(serverListDocument(
      R"([{"tag":1,"name":"g"}])",
      R"([{"tag":1,"mainsrvid":7,"srvip":"","srvid":"70","srvname":"built","port":7100,)"
      R"("beta":"1","state":"3","urlsuffix":"u","name_color":"#f00"},)"
      R"({"tag":1,"mainsrvid":8,"srvip":"10.0.0.8","srvname":"given","state":1},)"
      R"({"tag":1,"mainsrvid":9,"srvname":"hidden","state":5},)"
      R"({"tag":1,"mainsrvid":4294967297,"srvname":"wide","state":2}])"));
  const TServerGroupItem *group = list.Group(0);
  // The state-5 entry is not listed, so three of the four remain.
  ASSERT_EQ(group->Count(), 3);
  const TServerItem_JSON &built = *group->Item(0);
  // With srvip empty the host is "s", the mainsrvid, "-" and the srvRoot: 7 and "root" give
  // "s7-root". Fields given as numbers, such as port 7100, are stored as their text.
  EXPECT_EQ(built.host, "s7-root");
  EXPECT_EQ(built.srvid, "70");
  EXPECT_EQ(built.port, "7100");
  EXPECT_EQ(built.beta, "1");
  EXPECT_EQ(built.state, "3");
  EXPECT_EQ(built.urlsuffix, "u");
  EXPECT_EQ(built.name_color, "#f00");
  EXPECT_EQ(built.mainsrvid, 7);
  EXPECT_EQ(built.tag, 1);
  EXPECT_EQ(group->Item(1)->host, "10.0.0.8");
  EXPECT_EQ(group->Item(2)->srvname, "wide");
  // The host is built from the full 64-bit mainsrvid, while the mainsrvid field keeps only the low
  // 32 bits, so 4294967297 gives 1 there.
  EXPECT_EQ(group->Item(2)->host, "s4294967297-root") << "the host uses all 64 bits";
  EXPECT_EQ(group->Item(2)->mainsrvid, 1);
}

// A server tag of 4294967297 has low 32 bits equal to 1, yet it joins no group of tag 1 because
// tags are compared at 64 bits. -1 matches -1.
TEST(DirSrvlist, TagsCompareWithSixtyFourBits) {
  TSrvlist list;
  list.LoadFromText(serverListDocument(R"([{"tag":1,"name":"g"},{"tag":-1,"name":"m"}])",
                                       R"([{"tag":4294967297,"srvname":"wide","state":2},)"
                                       R"({"tag":-1,"srvname":"minus","state":2}])"));
  EXPECT_EQ(list.Group(0)->Count(), 0);
  ASSERT_EQ(list.Group(1)->Count(), 1);
  EXPECT_EQ(list.Group(1)->Item(0)->srvname, "minus");
}

// Each case starts from one loaded group of tag 5. A missing or non-array serverGroup throws and
// leaves no groups, the old one included. A missing or null custom, or a missing or non-array
// serverData, throws after the new groups are made, leaving them without servers.
TEST(DirSrvlist, IncompleteDocumentsFailKeepingTheGroupsMade) {
  const QString groups = R"([{"tag":1,"name":"g"}])";
  const QString servers = "[" + server(1, "x") + "]";
  struct Case {
    QString document;
    int groupsLeft;
  };
  const Case cases[] = {
      {QStringLiteral(R"({"custom":{},"serverData":[]})"), 0},
      {QStringLiteral(R"({"serverGroup":{},"custom":{},"serverData":[]})"), 0},
      {QStringLiteral(R"({"serverGroup":%1,"serverData":%2})").arg(groups, servers), 1},
      {QStringLiteral(R"({"serverGroup":%1,"custom":null,"serverData":%2})").arg(groups, servers),
       1},
      {QStringLiteral(R"({"serverGroup":%1,"custom":{}})").arg(groups), 1},
      {QStringLiteral(R"({"serverGroup":%1,"custom":{},"serverData":"none"})").arg(groups), 1},
  };
  for (const Case &c : cases) {
    TSrvlist list;
    list.LoadFromText(serverListDocument(R"([{"tag":5,"name":"old"}])", "[]"));
    EXPECT_THROW(list.LoadFromText(c.document), DirectoryError) << c.document.toStdString();
    ASSERT_EQ(list.GroupCount(), c.groupsLeft) << c.document.toStdString();
    if (c.groupsLeft) {
      EXPECT_EQ(list.Group(0)->Count(), 0);
    }
  }
}

// Empty text is ignored and keeps the loaded group. Non-empty text that is not JSON clears every
// group without throwing, whereas TModinfo keeps its fields in both cases.
TEST(DirSrvlist, NotJsonLeavesNoGroupsAndEmptyTextChangesNothing) {
  TSrvlist list;
  const QString document = serverListDocument(R"([{"tag":1,"name":"g"}])", "[]");
  list.LoadFromText(document);
  list.LoadFromText(QString());
  EXPECT_EQ(list.GroupCount(), 1);
  list.LoadFromText(QStringLiteral("garbage"));
  EXPECT_EQ(list.GroupCount(), 0);
}

// ----- the directory object -----

TEST(DirServerInfo, ValuesAtCreation) {
  // A new object has empty addresses and folder and three empty collections bound to it as owner.
  // Its display and client values start at fixed defaults. The seven IDShow flags start on and the
  // nine other ID flags start off.
  TServerInfo info;
  EXPECT_TRUE(info.LoginURL.isEmpty() && info.PayURL.isEmpty() && info.HomeURL.isEmpty() &&
              info.ContactURL.isEmpty() && info.MiniURL.isEmpty() && info.MiniPwd.isEmpty());
  EXPECT_FALSE(info.EnabledMini);
  EXPECT_TRUE(info.ResFolder().isEmpty());
  EXPECT_EQ(info.ServerList.Count(), 0);
  EXPECT_EQ(info.UpdateItems.Count(), 0);
  EXPECT_EQ(info.SecurityFiles.Count(), 0);
  EXPECT_EQ(info.ServerList.Owner(), &info);
  EXPECT_EQ(info.UpdateItems.Owner(), &info);
  EXPECT_EQ(info.DisplaySize, ds1024);
  EXPECT_TRUE(info.Do3D);
  EXPECT_TRUE(info.VBlank);
  EXPECT_TRUE(info.CreateShortCut);
  EXPECT_FALSE(info.FullScreen);
  EXPECT_TRUE(info.ClassicsUI);
  EXPECT_EQ(info.LoginVerKind, dkHttp);
  EXPECT_FALSE(info.LoginVerZip);
  EXPECT_TRUE(info.AutoClientType);
  EXPECT_EQ(info.ClientType, 0);
  EXPECT_EQ(info.MaxClient, 3);
  EXPECT_EQ(info.AssistantKind, 0);
  EXPECT_EQ(info.ClientFileName, "Corvane.exe");
  const bool shown[] = {info.IDShowName, info.IDShowBirth, info.IDShowQS,    info.IDShowMail,
                        info.IDShowQQ,   info.IDShowID,    info.IDShowMobile};
  const bool other[] = {info.IDLetterNum, info.IDFirstLetter, info.IDNameReq,
                        info.IDBirthReq,  info.IDQSReq,       info.IDMailReq,
                        info.IDQQReq,     info.IDIDReq,       info.IDMobileReq};
  for (bool b : shown)
    EXPECT_TRUE(b);
  for (bool b : other)
    EXPECT_FALSE(b);
  EXPECT_TRUE(info.SrvListurl.isEmpty());
  EXPECT_TRUE(info.Modinfo.srvlist.isEmpty());
  EXPECT_EQ(info.Srvlist.GroupCount(), 0);
}

// ResetDirectory clears ServerList and UpdateItems and restores the addresses and the display,
// mini and assistant values. SecurityFiles, the resource folder, MaxClient, CreateShortCut and the
// loaded Modinfo keep what they had.
TEST(DirServerInfo, ResetDirectoryRestoresDefaultsAndLeavesTheRest) {
  TServerInfo info;
  info.LoadModinfo(modinfoDocument("[" + kFirstModule + "]"));
  info.ServerList.Add();
  info.UpdateItems.Add();
  info.SecurityFiles.Add();
  info.ClassicsUI = false;
  info.FullScreen = true;
  info.VBlank = false;
  info.Do3D = false;
  info.DisplaySize = ds800;
  info.MiniPwd = "p";
  info.MiniURL = "u";
  info.EnabledMini = true;
  info.AssistantKind = 2;
  info.SetResFolder("res\\");
  info.MaxClient = 9;
  info.CreateShortCut = false;

  info.ResetDirectory();
  EXPECT_EQ(info.ServerList.Count(), 0);
  EXPECT_EQ(info.UpdateItems.Count(), 0);
  EXPECT_TRUE(info.LoginURL.isEmpty() && info.PayURL.isEmpty() && info.HomeURL.isEmpty() &&
              info.ContactURL.isEmpty());
  EXPECT_TRUE(info.ClassicsUI);
  EXPECT_FALSE(info.FullScreen);
  EXPECT_TRUE(info.VBlank);
  EXPECT_TRUE(info.Do3D);
  EXPECT_EQ(info.DisplaySize, ds1024);
  EXPECT_TRUE(info.MiniPwd.isEmpty() && info.MiniURL.isEmpty());
  EXPECT_FALSE(info.EnabledMini);
  EXPECT_EQ(info.AssistantKind, 0);
  // Not touched by the reset.
  EXPECT_EQ(info.SecurityFiles.Count(), 1);
  EXPECT_EQ(info.ResFolder(), "res\\");
  EXPECT_EQ(info.MaxClient, 9);
  EXPECT_FALSE(info.CreateShortCut);
  EXPECT_EQ(info.Modinfo.srvlist, "http://x/srv.json");
}

// A new object's folder reads back empty (see ValuesAtCreation), so the default folder appears
// only when empty text is set through SetResFolder. Any other text is stored as given.
TEST(DirServerInfo, EmptyResFolderStandsForTheDefaultFolder) {
  TServerInfo info;
  info.SetResFolder(QString());
  EXPECT_EQ(info.ResFolder(), "VexaResource\\");
  info.SetResFolder("Other\\");
  EXPECT_EQ(info.ResFolder(), "Other\\");
}

// The page addresses come from the first module: LoginURL from noticeURL, PayURL and HomeURL both
// from homeURL, and ContactURL from helpURL.
TEST(DirServerInfo, LoadModinfoCopiesThePageAddresses) {
  TServerInfo info;
  info.LoadModinfo(modinfoDocument("[" + kFirstModule + "]"));
  EXPECT_EQ(info.LoginURL, "http://x/notice");
  EXPECT_EQ(info.PayURL, "http://x/home");
  EXPECT_EQ(info.HomeURL, "http://x/home");
  EXPECT_EQ(info.ContactURL, "http://x/help");
  // Without modData the load throws, yet the top-level resVer is already stored in Modinfo.
  EXPECT_THROW(info.LoadModinfo(QStringLiteral(R"({"resVer":"9"})")), DirectoryError);
  EXPECT_EQ(info.Modinfo.resVer, "9");
}

// ServerList follows group order, not server order, so 乙 (tag 1) comes first though listed second.
// 丙, in state 5, is left out. Port and state may be numbers or text, and a port text that is no
// number gives 7000.
TEST(DirServerInfo, LoadSrvlistBuildsSelectableServers) {
  TServerInfo info;
  info.LoadSrvlist(serverListDocument(
      R"([{"tag":1,"name":"电信"},{"tag":2,"name":"网通"}])",
      R"([{"tag":2,"srvname":"甲","srvid":"21","srvip":"10.1.1.1","port":"abc","state":4},)"
      R"({"tag":1,"srvname":"乙","srvid":"11","mainsrvid":7,"port":7100,"state":"3"},)"
      R"({"tag":1,"srvname":"丙","srvid":"12","port":"7200","state":5}])"));
  ASSERT_EQ(info.ServerList.Count(), 2);
  const TServerItem &b = info.ServerList[0];
  EXPECT_EQ(b.GroupName, "电信");
  EXPECT_EQ(b.DisplayName, "乙");
  EXPECT_EQ(b.Host, "s7-root");
  EXPECT_EQ(b.Port, 7100);
  EXPECT_EQ(b.Srvid, "11");
  EXPECT_EQ(b.State, 3);
  EXPECT_EQ(b.StateText(), "-爆满");
  // A listed server gets ImageIndex 1, where a new item starts at -1. Key and ServerName stay
  // empty.
  EXPECT_EQ(b.ImageIndex, 1);
  EXPECT_TRUE(b.Key.isEmpty());
  EXPECT_TRUE(b.ServerName.isEmpty());
  EXPECT_TRUE(b.Available());
  const TServerItem &a = info.ServerList[1];
  EXPECT_EQ(a.GroupName, "网通");
  EXPECT_EQ(a.Host, "10.1.1.1");
  EXPECT_EQ(a.Port, 7000) << "a port that is no number falls back to 7000";
  EXPECT_EQ(a.DisplayName + a.StateText(), "甲-维护");
}

// LoadSrvlist appends to ServerList without clearing it, while the Srvlist model is replaced on
// each load. Of the calls shown, only ResetDirectory empties ServerList.
TEST(DirServerInfo, LoadingTwiceWithoutResetListsEveryServerTwice) {
  TServerInfo info;
  const QString document =
      serverListDocument(R"([{"tag":1,"name":"g"}])", "[" + server(1, "x") + "]");
  info.LoadSrvlist(document);
  info.LoadSrvlist(document);
  ASSERT_EQ(info.ServerList.Count(), 2);
  EXPECT_EQ(info.ServerList[1].DisplayName, "x");
  EXPECT_EQ(info.Srvlist.Group(0)->Count(), 1) << "the document model is replaced, not added to";
}

// An entry without a state stops the build with DirectoryError. Entries before it stay in
// ServerList, and those after it are not added.
TEST(DirServerInfo, StateThatIsNoIntegerStopsAtThatEntry) {
  TServerInfo info;
  const QString document =
      serverListDocument(R"([{"tag":1,"name":"g"}])",
                         R"([{"tag":1,"srvname":"ok","state":2},{"tag":1,"srvname":"nostate"},)"
                         R"({"tag":1,"srvname":"after","state":1}])");
  EXPECT_THROW(info.LoadSrvlist(document), DirectoryError);
  ASSERT_EQ(info.ServerList.Count(), 1);
  EXPECT_EQ(info.ServerList[0].DisplayName, "ok");
}

// A document without serverData throws before any server is added, yet its group is already made.
// Text that is not JSON then clears the groups without throwing.
TEST(DirServerInfo, IncompleteServerListAddsNoServers) {
  TServerInfo info;
  EXPECT_THROW(info.LoadSrvlist(QStringLiteral(R"({"serverGroup":[{"tag":1}],"custom":{}})")),
               DirectoryError);
  EXPECT_EQ(info.ServerList.Count(), 0);
  EXPECT_EQ(info.Srvlist.GroupCount(), 1);
  info.LoadSrvlist(QStringLiteral("not json"));
  EXPECT_EQ(info.Srvlist.GroupCount(), 0);
}

// States 1 to 4 map to fixed texts that begin with a dash, ready to append to DisplayName. Every
// other value, 0, 5 and -1 included, gives empty text.
TEST(DirServerInfo, StateTexts) {
  const std::pair<int, const char *> cases[] = {
      {1, "-新服"}, {2, "-畅通"}, {3, "-爆满"}, {4, "-维护"}, {0, ""}, {5, ""}, {-1, ""}};
  for (const auto &[state, text] : cases) {
    TServerItem item;
    item.State = state;
    EXPECT_EQ(item.StateText(), QString::fromUtf8(text)) << state;
  }
}

// A new server item is enabled and available, with port 0, ImageIndex -1 and state 0. A new update
// item is enabled, not zipped, fetched by dkHttp and of type dtSystem.
TEST(DirServerInfo, ItemValuesAtCreation) {
  TServerItem server;
  EXPECT_TRUE(server.Enable);
  EXPECT_TRUE(server.Available());
  EXPECT_EQ(server.Port, 0);
  EXPECT_EQ(server.ImageIndex, -1);
  EXPECT_EQ(server.State, 0);
  EXPECT_TRUE(server.Host.isEmpty() && server.DisplayName.isEmpty() && server.Srvid.isEmpty());
  TUpdateItem update;
  EXPECT_TRUE(update.Enable);
  EXPECT_FALSE(update.Zip);
  EXPECT_EQ(update.DownKind, dkHttp);
  EXPECT_EQ(update.DownType, dtSystem);
}

// Each counter counts the items of one DownType: two dtSystem and three dtBackground here, while
// dtDownIfNeed counts in neither.
TEST(DirServerInfo, UpdateCounters) {
  TServerInfo info;
  const TutDownType types[] = {dtSystem,     dtBackground, dtDownIfNeed,
                               dtBackground, dtSystem,     dtBackground};
  for (TutDownType type : types)
    info.UpdateItems.Add().DownType = type;
  EXPECT_EQ(info.CountSystemUpdates(), 2);
  EXPECT_EQ(info.CountBackgroundUpdates(), 3);
}

} // namespace
} // namespace vexa
