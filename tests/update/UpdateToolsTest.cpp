// The download tools and the update manager against demo-operator (HTTP, cloud-store and
// album pages) and vsftpd (FTP), all on loopback.
#include "update/UpdateTools.h"

#include "UpdateTestSupport.h"
#include "support/DemoOperatorProcess.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <filesystem>

namespace vexa::update {
namespace {

using test::NewScratchSubdir;
using test::ReadFileBytes;
using test::WriteFileMakingFolders;

// Builds deterministic test bytes where byte i is (13·i + seed + i/97) mod 256, so seed 1 gives 1,
// 14, 27 and so on. The i/97 term shifts the sequence every 97 bytes, so the data does not simply
// repeat every 256 bytes. Different seeds give different contents of the same size.
QByteArray patterned(int size, int seed) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 13 + seed + i / 97) & 0xFF);
  return bytes;
}

// Files below dir (relative, sorted), hidden ones included.
QStringList filesBelow(const QString &dir) {
  QStringList files;
  // Lists only files, so folders a run creates but leaves empty do not show up. QDir::Hidden makes
  // dot-named leftovers count too.
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext())
    files.append(QDir(dir).relativeFilePath(it.next()));
  files.sort();
  return files;
}

// Unpack folders (a GUID as 32 hexadecimal digits) left in the temporary directory.
QStringList unpackFoldersLeft() {
  // Matches only names of exactly 32 upper-case hex digits, so unrelated temporary folders are
  // ignored. An empty result shows that no unpack folder of that form was left.
  return QDir(QDir::tempPath())
      .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
      .filter(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")));
}

// Collects every callback of one tool run so a test can compare whole sequences. progress keeps
// (maximum, position) pairs in arrival order.
struct Recorder {
  QStringList statuses;
  std::vector<std::pair<qint64, qint64>> progress;
  std::vector<qint64> began;
  int ended = 0;
  // The handlers capture this, so the Recorder must outlive every callback. run declares it before
  // the tool's scope, so the tool is destroyed before the recorder is returned.
  void attach(TUpdateTool &tool) {
    tool.OnStatus = [this](TUpdateItem &, const QString &text) { statuses.append(text); };
    tool.OnProgress = [this](TUpdateItem &, qint64 maximum, qint64 position) {
      progress.emplace_back(maximum, position);
    };
    tool.OnDownBegin = [this](TUpdateItem &, qint64 total) { began.push_back(total); };
    tool.OnDownEnd = [this](TUpdateItem &) { ++ended; };
  }
};

// Gives the statuses of one full pass for an item: checking, updating, then done or failed as done
// says. Items that stop earlier show only part of this list or a different one.
QStringList cycle(const QString &name, bool done) {
  return {QStringLiteral("正在检查：") + name, QStringLiteral("正在更新：") + name,
          (done ? QStringLiteral("更新完成：") : QStringLiteral("更新失败：")) + name};
}

class UpdTools : public ::testing::Test {
protected:
  // site_ is the folder the demo operator serves and base_ is the game directory the tools install
  // into. Every test can fetch the 40000 patterned bytes at /files/app.dat.
  void SetUp() override {
    site_ = NewScratchSubdir("site");
    base_ = NewScratchSubdir("game");
    app_ = patterned(40000, 1);
    WriteFileMakingFolders(site_ + "/files/app.dat", app_);
  }
  void startSite() {
    server_ = std::make_unique<test::DemoOperatorProcess>(site_);
    ASSERT_TRUE(server_->started());
    const QByteArray host = QStringLiteral("127.0.0.1:%1").arg(server_->port()).toUtf8();
    // Both host variables point at this loopback server, so the cloud-store and album tools in the
    // tests below reach it instead of an outside host.
    qputenv("LAUNCHER_360_HOST", host);
    qputenv("LAUNCHER_ALBUM_HOST", host);
  }
  // Items are appended to info_, the same list the manager tests build TUpdateManager from. Every
  // item added before the manager is constructed is therefore run by it.
  TUpdateItem &item(const QString &url, const QString &fileName, TupDownKind kind = dkHttp) {
    TUpdateItem &it = info_.UpdateItems.Add();
    it.Url = url;
    it.FileName = fileName;
    it.DownKind = kind;
    return it;
  }
  // Runs the item through its tool; the tool's temporary file must be gone afterwards.
  Recorder run(TUpdateItem &it) {
    Recorder recorder;
    QString temp;
    {
      std::unique_ptr<TUpdateTool> tool = TUpdateTool::CreateTool(it);
      EXPECT_TRUE(tool);
      tool->BaseDir = base_;
      tool->DollarDir = QStringLiteral("res\\");
      recorder.attach(*tool);
      // The name is read before Run because the tool no longer exists when the file is checked.
      temp = tool->TempFile();
      tool->Run();
    }
    EXPECT_FALSE(QFile::exists(temp));
    return recorder;
  }
  QString site_, base_;
  QByteArray app_;
  TServerInfo info_;
  std::unique_ptr<test::DemoOperatorProcess> server_;
};

// Each row pairs an item Path with the folder expected when BaseDir is "/base" and DollarDir is
// "res". A leading "$" goes under DollarDir, "." prefixes drop, backslashes become slashes, and
// the result always ends in "/". The port 9 URL is never fetched; only the path logic runs.
TEST_F(UpdTools, TargetDirTable) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"$data", "/base/res/data/"},
      {".\\bin", "/base/bin/"},
      {"", "/base/"},
      {"\\", "/base/"},
      {"sub\\deep\\", "/base/sub/deep/"},
      {"$", "/base/res/"},
      {"./x", "/base/x/"},
  };
  for (const auto &[path, expected] : cases) {
    TUpdateItem &it = item("http://127.0.0.1:9/x", "f.txt");
    it.Path = path;
    auto tool = TUpdateTool::CreateTool(it);
    tool->BaseDir = "/base";
    tool->DollarDir = "res";
    EXPECT_EQ(tool->TargetDir(), expected) << path.toStdString();
    // The target file is the target folder with FileName appended.
    EXPECT_EQ(tool->TargetFile(), expected + "f.txt");
  }
}

// Every row leads outside base_ through Path, FileName or both, including a "$" path whose ".."
// climbs past DollarDir. Each item must get the failed status alone, with no checking status
// before it, and nothing may be written.
TEST_F(UpdTools, ItemsLeadingOutOfTheGameDirectoryAreRefusedUnfetched) {
  startSite();
  const std::vector<std::pair<QString, QString>> cases = {
      {"..\\outside", "app.dat"}, {"$..\\..\\outside", "app.dat"}, {"bin\\..\\..", "app.dat"},
      {"", "..\\app.dat"},        {".\\", "sub/../../app.dat"},
  };
  // The parent folder's listing is taken before and compared after. Any file written beside base_
  // fails the test even when filesBelow(base_) stays empty.
  const QString outside = QDir(base_ + "/..").absolutePath();
  const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  for (const auto &[path, fileName] : cases) {
    TUpdateItem &it = item(server_->url("/files/app.dat"), fileName);
    it.Path = path;
    EXPECT_EQ(run(it).statuses, QStringList{"更新失败：" + fileName}) << path.toStdString();
  }
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  EXPECT_TRUE(filesBelow(base_).isEmpty());
}

TEST_F(UpdTools, CreateToolPicksTheClassByKind) {
  TUpdateItem &it = item("http://127.0.0.1:9/x", "f");
  const auto toolFor = [&](int kind) {
    it.DownKind = static_cast<TupDownKind>(kind);
    return TUpdateTool::CreateTool(it);
  };
  EXPECT_TRUE(dynamic_cast<THttpUpdateTool *>(toolFor(dkHttp).get()));
  EXPECT_TRUE(dynamic_cast<TBAIDUStoreUpdateTool *>(toolFor(dkBAIDUNetDisk).get()));
  EXPECT_TRUE(dynamic_cast<T360StoreUpdateTool *>(toolFor(dt360NetDisk).get()));
  EXPECT_TRUE(dynamic_cast<TFtpUpdateTool *>(toolFor(dkFtp).get()));
  EXPECT_TRUE(dynamic_cast<TAlbumUpdateTool *>(toolFor(dkAlbum).get()));
  // Kind 5 is none of the kinds above, and CreateTool returns an empty pointer for it instead of a
  // tool.
  EXPECT_FALSE(toolFor(5));
}

TEST_F(UpdTools, HttpDownloadIsInstalledThenNotFetchedAgain) {
  startSite();
  TUpdateItem &it = item(server_->url("/files/app.dat"), "app.dat");
  it.Path = ".\\bin";
  it.Code = test::Md5Of(app_); // lower case; the file's digest is upper case
  const Recorder first = run(it);
  EXPECT_EQ(first.statuses, cycle("app.dat", true));
  EXPECT_EQ(ReadFileBytes(base_ + "/bin/app.dat"), app_);
  ASSERT_FALSE(first.progress.empty());
  // The last progress report has both maximum and position at the 40000-byte size.
  EXPECT_EQ(first.progress.back(), std::make_pair(qint64(app_.size()), qint64(app_.size())));
  EXPECT_EQ(filesBelow(base_), QStringList{"bin/app.dat"});

  // The second run stops after the checking status because the installed file now matches Code, so
  // nothing is downloaded.
  const Recorder second = run(it);
  EXPECT_EQ(second.statuses, QStringList{"正在检查：app.dat"});
}

TEST_F(UpdTools, ExistingFileWithoutCodeIsNeverFetchedAgain) {
  // The refusing port makes any fetch fail. A checking status alone therefore shows the tool kept
  // the file without contacting the source: with no Code, an existing file counts as current.
  test::RefusingLoopbackPort refusing;
  WriteFileMakingFolders(base_ + "/keep.dat", "local copy");
  TUpdateItem &it = item(refusing.url("/keep.dat"), "keep.dat");
  EXPECT_EQ(run(it).statuses, QStringList{"正在检查：keep.dat"});
  EXPECT_EQ(ReadFileBytes(base_ + "/keep.dat"), "local copy");
}

TEST_F(UpdTools, Md5MismatchKeepsTheOldFile) {
  startSite();
  WriteFileMakingFolders(base_ + "/app.dat", "old but whole");
  TUpdateItem &it = item(server_->url("/files/app.dat"), "app.dat");
  // The served bytes cannot match this Code, so the run fails after downloading. The old file
  // stays untouched, and filesBelow shows no temporary copy left beside it.
  it.Code = test::Md5Of("what the operator meant to publish");
  EXPECT_EQ(run(it).statuses, cycle("app.dat", false));
  EXPECT_EQ(ReadFileBytes(base_ + "/app.dat"), "old but whole");
  EXPECT_EQ(filesBelow(base_), QStringList{"app.dat"});
}

TEST_F(UpdTools, UnreachableSourceFails) {
  test::RefusingLoopbackPort refusing;
  TUpdateItem &it = item(refusing.url("/app.dat"), "app.dat");
  // A refused connection fails the item, and nothing is created under base_.
  EXPECT_EQ(run(it).statuses, cycle("app.dat", false));
  EXPECT_TRUE(filesBelow(base_).isEmpty());
}

TEST_F(UpdTools, ZipMembersAreInstalledUnderTheDollarFolder) {
  test::ZipMember tool("data/run.sh", "#!/bin/sh\n");
  tool.permissions = 04777; // set-id and others' write are not carried over
  test::WriteZip(site_ + "/files/maps.zip", {test::ZipMember::Folder("data/"),
                                             tool,
                                             {"data/one.txt", "first member"},
                                             {"two.txt", "second member"}});
  startSite();
  // An older two.txt already sits where a member lands, and the run must replace it.
  WriteFileMakingFolders(base_ + "/res/maps/two.txt", "older version");
  TUpdateItem &it = item(server_->url("/files/maps.zip"), "maps.zip");
  it.Zip = true;
  it.Path = "$maps";
  // This Code matches no installed file, so the check cannot skip the download.
  it.Code = "not the MD5 of any installed file";
  EXPECT_EQ(run(it).statuses, cycle("maps.zip", true));
  // The Folder member adds no entry because only files are listed. "$maps" places everything under
  // res/maps.
  EXPECT_EQ(filesBelow(base_),
            (QStringList{"res/maps/data/one.txt", "res/maps/data/run.sh", "res/maps/two.txt"}));
  EXPECT_EQ(ReadFileBytes(base_ + "/res/maps/data/one.txt"), "first member");
  namespace fs = std::filesystem;
  const auto mode = [&](const char *name) {
    return fs::status(QString(base_ + "/res/maps/data/" + name).toStdString()).permissions() &
           fs::perms::mask;
  };
  // 04777 comes out as 0755: the set-id bits and the write bits of group and others are dropped
  // while every execute bit stays. one.txt keeps the default 0644.
  EXPECT_EQ(mode("run.sh"), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode("one.txt"), static_cast<fs::perms>(0644));
  EXPECT_EQ(ReadFileBytes(base_ + "/res/maps/two.txt"), "second member");
  EXPECT_TRUE(unpackFoldersLeft().isEmpty());
}

TEST_F(UpdTools, RarMembersAreInstalled) {
  const QString rar = test::FixturePath("rar/test_read_format_rar5_multiple_files.rar");
  // Skips the test when the fixture archive is absent.
  SKIP_WITHOUT_FIXTURE(rar);
  QFile::copy(rar, site_ + "/files/pack.rar");
  startSite();
  TUpdateItem &it = item(server_->url("/files/pack.rar"), "pack.rar");
  it.Zip = true;
  EXPECT_EQ(run(it).statuses, cycle("pack.rar", true));
  // The four members land directly in base_ because Path is empty.
  EXPECT_EQ(filesBelow(base_), (QStringList{"test1.bin", "test2.bin", "test3.bin", "test4.bin"}));
  EXPECT_EQ(QFileInfo(base_ + "/test3.bin").size(), 4096);
  EXPECT_TRUE(unpackFoldersLeft().isEmpty());
}

TEST_F(UpdTools, HostileArchiveInstallsNothing) {
  test::WriteZip(site_ + "/files/evil.zip", {{"fine.txt", "fine"}, {"../../evil.txt", "evil"}});
  startSite();
  TUpdateItem &it = item(server_->url("/files/evil.zip"), "evil.zip");
  it.Zip = true;
  // Joined to deep/er, "../../evil.txt" would land at base_/evil.txt, still inside the game
  // directory. Yet the whole archive must fail, and even fine.txt must not be installed.
  it.Path = "deep\\er";
  EXPECT_EQ(run(it).statuses, cycle("evil.zip", false));
  EXPECT_TRUE(filesBelow(base_).isEmpty());
  // Searches the whole parent of base_, recursively, for any evil.txt written beside the game
  // directory.
  EXPECT_TRUE(filesBelow(QFileInfo(base_).absolutePath()).filter("evil.txt").isEmpty());
  EXPECT_TRUE(unpackFoldersLeft().isEmpty());
}

TEST_F(UpdTools, BaiduStoreResolvesTheDownloadLink) {
  // The page's JSON sits in a script string, so its quotes and slashes are escaped.
  WriteFileMakingFolders(
      site_ + "/pan/share.html",
      R"(<script>yunData.FILEINFO = "[{\"fs_id\":1,\"dlink\":\"{{base}}\\/files\\/app.dat\",\"size\":40000}]";</script>)");
  WriteFileMakingFolders(site_ + "/pan/empty.html", "<html>no link here</html>");
  startSite();
  TUpdateItem &it = item(server_->url("/pan/share.html"), "app.dat", dkBAIDUNetDisk);
  EXPECT_EQ(run(it).statuses, cycle("app.dat", true));
  EXPECT_EQ(ReadFileBytes(base_ + "/app.dat"), app_);
  // The tool writes the resolved link back into the item's Url. The expected value shows the
  // server replaced {{base}} in the page with its own address.
  EXPECT_EQ(it.Url, server_->url("/files/app.dat"));

  TUpdateItem &broken = item(server_->url("/pan/empty.html"), "other.dat", dkBAIDUNetDisk);
  // A page without the file list adds a download-failed status between updating and failed.
  EXPECT_EQ(run(broken).statuses, (QStringList{"正在检查：other.dat", "正在更新：other.dat",
                                               "other.dat下载失败", "更新失败：other.dat"}));
}

TEST_F(UpdTools, Store360AsksTheShareServiceForTheAddress) {
  // The page's nid and surl select the JSON the tool then requests,
  // /share/downloadfile/<nid>/<surl>.json, whose downloadurl names the real file.
  WriteFileMakingFolders(
      site_ + "/s/share.html",
      "<script>var SYS_CONF = { nid : '7700123', surl : 'Qz9Short', page : 1, };</script>");
  WriteFileMakingFolders(site_ + "/share/downloadfile/7700123/Qz9Short.json",
                         R"({"errno":0,"data":{"downloadurl":"{{base}}\/files\/app.dat"}})");
  startSite();
  TUpdateItem &it = item(server_->url("/s/share.html"), "app.dat", dt360NetDisk);
  // An upper-case Code is accepted as well as the lower-case one used elsewhere.
  it.Code = test::Md5Of(app_).toUpper();
  EXPECT_EQ(run(it).statuses, cycle("app.dat", true));
  EXPECT_EQ(ReadFileBytes(base_ + "/app.dat"), app_);
}

TEST_F(UpdTools, AlbumJoinsPicturesInNameOrder) {
  // The 3000 bytes are split 1800 and 1200 across two pictures of different sizes.
  const QByteArray file = patterned(3000, 7);
  // "a" carries the first part, "b" the second; the page lists b first.
  WriteFileMakingFolders(site_ + "/pics/first.bmp", test::CarrierBitmap(file.left(1800), 40, 16));
  WriteFileMakingFolders(site_ + "/pics/second.bmp", test::CarrierBitmap(file.mid(1800), 33, 13));
  WriteFileMakingFolders(site_ + "/album/main.html",
                         "<script>var opts = { picSign: 'sig42.json', x: 1 };</script>");
  WriteFileMakingFolders(
      site_ + "/picture/detail/sig42.json",
      R"({"list":[{"picture_name":"b","img_src_ac":"{{base}}\/pics\/second.bmp"},)"
      R"({"picture_name":"a","img_src_ac":"{{base}}\/pics\/first.bmp"}]})");
  WriteFileMakingFolders(site_ + "/album/uneven.html", "picSign: 'uneven.json'");
  WriteFileMakingFolders(
      site_ + "/picture/detail/uneven.json",
      R"({"picture_name":"a","img_src_ac":"{{base}}\/pics\/first.bmp"},{"picture_name":"b"})");
  startSite();

  TUpdateItem &it = item(server_->url("/album/main.html"), "carried.bin", dkAlbum);
  it.Code = test::Md5Of(file);
  const Recorder recorder = run(it);
  EXPECT_EQ(recorder.statuses, cycle("carried.bin", true));
  EXPECT_EQ(ReadFileBytes(base_ + "/carried.bin"), file);
  // The run gives one download-begin with total 2, one progress step per picture, and one end.
  EXPECT_EQ(recorder.began, std::vector<qint64>{2});
  EXPECT_EQ(recorder.progress, (std::vector<std::pair<qint64, qint64>>{{2, 1}, {2, 2}}));
  EXPECT_EQ(recorder.ended, 1);

  // Unequal numbers of names and addresses: nothing is fetched and nothing installed.
  TUpdateItem &uneven = item(server_->url("/album/uneven.html"), "uneven.bin", dkAlbum);
  // With two names but one address, the tool reports a begin total of 0 and fails without writing
  // the file.
  const Recorder none = run(uneven);
  EXPECT_EQ(none.statuses, cycle("uneven.bin", false));
  EXPECT_EQ(none.began, std::vector<qint64>{0});
  EXPECT_FALSE(QFile::exists(base_ + "/uneven.bin"));
}

TEST_F(UpdTools, FtpToolDownloadsFromARealFtpServer) {
  if (!QFileInfo(test::VsftpdProcess::Program()).isExecutable())
    GTEST_SKIP() << "vsftpd is not installed (scripts/install-deps.sh installs it)";
  // vsftpd serves site_ read-only, so the same /files/app.dat is fetched over FTP.
  test::VsftpdProcess ftp(site_);
  ASSERT_TRUE(ftp.started());
  TUpdateItem &it = item(ftp.url("/files/app.dat"), "app.dat", dkFtp);
  it.Code = test::Md5Of(app_);
  const Recorder recorder = run(it);
  EXPECT_EQ(recorder.statuses, cycle("app.dat", true));
  EXPECT_EQ(ReadFileBytes(base_ + "/app.dat"), app_);
  ASSERT_FALSE(recorder.progress.empty());
  // Only the maximum of the last report is checked.
  EXPECT_EQ(recorder.progress.back().first, app_.size());
}

TEST_F(UpdTools, ExtractToListNamesThePlainFileOrTheUnpackedMembers) {
  test::WriteZip(site_ + "/files/two.zip", {{"x/a.txt", "A"}, {"b.txt", "B"}});
  startSite();
  TUpdateItem &plain = item(server_->url("/files/app.dat"), "app.dat");
  // DownLoad and ExtractToList are called directly, without Run.
  auto tool = TUpdateTool::CreateTool(plain);
  ASSERT_TRUE(tool->DownLoad());
  QStringList list;
  tool->ExtractToList(list);
  // A plain item lists its temporary file itself, and UnpackDir is that file's folder with a
  // trailing slash.
  EXPECT_EQ(list, QStringList{tool->TempFile()});
  EXPECT_EQ(tool->UnpackDir(), QFileInfo(tool->TempFile()).absolutePath() + "/");

  TUpdateItem &zip = item(server_->url("/files/two.zip"), "two.zip");
  zip.Zip = true;
  auto zipTool = TUpdateTool::CreateTool(zip);
  ASSERT_TRUE(zipTool->DownLoad());
  list.clear();
  zipTool->ExtractToList(list);
  const QString unpack = zipTool->UnpackDir();
  // Archive members are listed in archive order as paths under UnpackDir.
  EXPECT_EQ(list, (QStringList{unpack + "x/a.txt", unpack + "b.txt"}));
  EXPECT_EQ(ReadFileBytes(unpack + "x/a.txt"), "A");
  // The test removes the unpack folder itself, since Run never went through for this tool.
  QDir(unpack).removeRecursively();
}

TEST_F(UpdTools, ManagerRunsTheEnabledItemsOfOneType) {
  WriteFileMakingFolders(site_ + "/files/three.dat", "background");
  startSite();
  // "$" now resolves to pack/ for every item of this manager.
  info_.SetResFolder("pack\\");
  TUpdateItem &one = item(server_->url("/files/app.dat"), "one.dat");
  one.Path = "$";
  TUpdateItem &two = item(server_->url("/files/app.dat"), "two.dat");
  two.Enable = false;
  TUpdateItem &three = item(server_->url("/files/three.dat"), "three.dat");
  three.DownType = dtBackground;
  TUpdateItem &strange = item(server_->url("/files/app.dat"), "strange.dat");
  // 7: no kind, yet a value the enumeration can hold.
  strange.DownKind = static_cast<TupDownKind>(7);
  // four.dat names a file the site does not have, so it fails after the updating status.
  item(server_->url("/files/absent.dat"), "four.dat");

  TUpdateManager manager(info_);
  manager.BaseDir = base_;
  QStringList events;
  std::vector<const TUpdateItem *> progressItems;
  manager.OnItemStart = [&](TUpdateManager &m) {
    EXPECT_EQ(&m, &manager);
    events.append("start");
  };
  manager.OnItemEnd = [&](TUpdateManager &) { events.append("end"); };
  manager.OnStatus = [&](TUpdateItem &, const QString &text) { events.append(text); };
  manager.OnProgress = [&](TUpdateItem &item, qint64, qint64) { progressItems.push_back(&item); };
  manager.RunItems(dtSystem);

  // The disabled item gives no events at all, and the background item is skipped in this pass. The
  // item of kind 7 gets start and end with no statuses, since no tool exists for its kind.
  const QStringList expected = QStringList{"start"} + cycle("one.dat", true) +
                               QStringList{"end", "start", "end", "start"} +
                               cycle("four.dat", false) + QStringList{"end"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(filesBelow(base_), QStringList{"pack/one.dat"});
  ASSERT_FALSE(progressItems.empty());
  // Progress callbacks carry the item being run, and the first one is one.dat.
  EXPECT_EQ(progressItems.front(), &one);
  // No tool remains current after RunItems returns.
  EXPECT_EQ(manager.CurrentTool(), nullptr);

  manager.RunItems(dtBackground);
  // The background pass installs three.dat at the top of base_ because its Path is empty.
  EXPECT_EQ(filesBelow(base_), (QStringList{"pack/one.dat", "three.dat"}));
}

// The manager runs on a worker; its events carry plain values, forwarded to the UI thread
// through the event loop as the update window does.
TEST_F(UpdTools, EventsForwardedFromAWorkerReachTheUiThread) {
  startSite();
  item(server_->url("/files/app.dat"), "app.dat");
  TUpdateManager manager(info_);
  manager.BaseDir = base_;
  QThread *const ui = QThread::currentThread();
  QStringList shown;
  // The bar starts at -1,-1 so a bar that no progress reached is caught.
  std::pair<qint64, qint64> bar{-1, -1};
  bool everyOnUi = true;
  manager.OnStatus = [&](TUpdateItem &, const QString &text) {
    // This handler runs on the worker, and the queued call runs after it returns, so text is
    // captured by value.
    QMetaObject::invokeMethod(
        qApp,
        [&, text] {
          // Records whether every queued call ran on the test's own thread.
          everyOnUi = everyOnUi && QThread::currentThread() == ui;
          shown.append(text);
        },
        Qt::QueuedConnection);
  };
  manager.OnProgress = [&](TUpdateItem &, qint64 maximum, qint64 position) {
    QMetaObject::invokeMethod(
        qApp,
        [&, maximum, position] {
          bar = {maximum, position};
        },
        Qt::QueuedConnection);
  };
  // RunItems runs on the worker while this thread spins the event loop that delivers the queued
  // calls.
  std::unique_ptr<QThread> worker(QThread::create([&] { manager.RunItems(dtSystem); }));
  QEventLoop loop;
  // finished crosses threads, so it reaches loop as a queued call on this thread.
  QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  worker->wait();
  // Delivers any calls still pending after the loop quit, before the checks.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, cycle("app.dat", true));
  EXPECT_TRUE(everyOnUi);
  EXPECT_EQ(bar, std::make_pair(qint64(app_.size()), qint64(app_.size())));
}

TEST_F(UpdTools, CancelSkipsTheItemsAfterTheCurrentOne) {
  startSite();
  item(server_->url("/files/app.dat"), "first.dat");
  item(server_->url("/files/app.dat"), "second.dat");
  std::atomic<bool> cancel{false};
  TUpdateManager manager(info_);
  manager.BaseDir = base_;
  manager.Cancel = &cancel;
  int started = 0;
  manager.OnItemStart = [&](TUpdateManager &) { ++started; };
  // Raising cancel at the end of the first item makes the manager skip the second before starting
  // it, so OnItemStart fires once.
  manager.OnItemEnd = [&](TUpdateManager &) { cancel = true; };
  manager.RunItems(dtSystem);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(filesBelow(base_), QStringList{"first.dat"});
}

} // namespace
} // namespace vexa::update
