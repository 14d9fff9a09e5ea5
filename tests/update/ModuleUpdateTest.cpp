// The game-module update worker against the real demo-operator (and a server that cuts its
// connection) on loopback: version check, downloads, resume, unpacking, Game.exe, env.json.
#include "update/ModuleUpdate.h"

#include "UpdateTestSupport.h"
#include "common/Ansi.h"
#include "core/Globals.h"
#include "launch/ClientEnvironment.h"
#include "support/DemoOperatorProcess.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <mutex>

namespace vexa::update {
namespace {

using test::BuiltProgram;
using test::NewScratchSubdir;
using test::ReadFileBytes;
using test::WriteFileMakingFolders;

// Bytes of the built module-stub program. Each fixture that uses it asserts in SetUp that the
// bytes are not empty.
QByteArray gameModule() {
  return ReadFileBytes(BuiltProgram("tests/update/module-stub"));
}
// Bytes of the built launcher-stub program. RenameModuleFiles must tell it apart from the game
// module by content.
QByteArray launcherProgram() {
  return ReadFileBytes(BuiltProgram("tests/update/launcher-stub"));
}

// The module as a zip member, executable as unpacked game programs are.
test::ZipMember moduleMember(const QString &name) {
  // 0755 is the mode stored in the zip member.
  test::ZipMember member(name, gameModule());
  member.permissions = 0755;
  return member;
}

// Bytes that do not compress, so that a package is about as large as its members.
QByteArray noise(int size) {
  QByteArray bytes;
  QByteArray block = "seed";
  while (bytes.size() < size) {
    block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
    bytes += block;
  }
  return bytes.left(size);
}

QByteArray versionText(const char *version) {
  // versionText("1.4") gives {"version":"1.4"}, the JSON form of a version file.
  return QByteArray(R"({"version":")") + version + "\"}";
}

// Runs one update to its end, as the window would.
TUpdateState RunUpdate(bool forceMain, TModuleSource source) {
  TDownLoads downLoads(false, forceMain, std::move(source));
  EXPECT_TRUE(test::WaitUntil([&] { return downLoads.Finished(); }, 60000));
  return static_cast<TUpdateState>(downLoads.Progress().state.load());
}

class UpdModuleSite : public ::testing::Test {
protected:
  // Points the global g_sGamePath at a fresh game folder that ends in a slash. TearDown clears it
  // so that no later test inherits it.
  void SetUp() override {
    ASSERT_FALSE(gameModule().isEmpty());
    site_ = NewScratchSubdir("site");
    game_ = NewScratchSubdir("game") + u'/';
    g_sGamePath = game_;
  }
  void TearDown() override { g_sGamePath.clear(); }

  void publish(const QString &name, const QByteArray &bytes) {
    WriteFileMakingFolders(site_ + "/mods/" + name, bytes);
  }
  void publishZip(const QString &name, const std::vector<test::ZipMember> &members) {
    test::WriteZip(site_ + "/mods/" + name, members);
  }
  // The demo-operator is started on the first call only. Later calls, such as a second RunUpdate,
  // reuse the same server. The source is the /mods/ base address, the query suffix "?r=7" and the
  // game folder.
  TModuleSource source() {
    if (!server_)
      server_ = std::make_unique<test::DemoOperatorProcess>(site_);
    EXPECT_TRUE(server_->started());
    return {server_->url("/mods/"), QStringLiteral("?r=7"), game_};
  }
  QByteArray local(const QString &name) const { return ReadFileBytes(game_ + name); }
  bool exists(const QString &name) const { return QFileInfo::exists(game_ + name); }

  QString site_;
  QString game_;
  std::unique_ptr<test::DemoOperatorProcess> server_;
};

// Judging by the table: a difference at any position of the remote version asks for an update in
// either direction (2.0 against 1.5); positions compare as numbers (9 against 10); extra local
// positions do not (1.2.1 against 1.2); an empty local version asks for one; a non-number or empty
// part ends the comparison with no update unless an earlier position already differed (0.9 against
// 1.y).
TEST(UpdModuleVersion, NeedsUpdateByPosition) {
  struct Case {
    const char *local;
    const char *remote;
    bool needed;
  };
  const Case cases[] = {
      {"", "1.0", true},      {"1.2.9", "1.2.10", true}, {"1.2", "1.2", false},
      {"2.0", "1.5", true},   {"1.2", "1.2.1", true},    {"1.2.1", "1.2", false},
      {"1.3", "1.2.9", true}, {"1.x", "1.0", false},     {"1..2", "1.2", false},
      {"1.2", "1.2.", false}, {"3", "", false},          {"0.9", "1.y", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(VersionNeedsUpdate(c.local, c.remote), c.needed) << c.local << " / " << c.remote;
}

// The local version already matches, but Game.exe is missing, so the main package is fetched and
// the patch is not. The module packed as Tarn.exe ends up as Game.exe.
TEST_F(UpdModuleSite, MissingGameProgramFetchesTheMainPackage) {
  publish("mod_tarn_version.txt", versionText("1.4"));
  publishZip(
      "mod_tarn.zip",
      {moduleMember("Tarn.exe"), {"maps/north.dat", "north"}, test::ZipMember::Folder("empty/")});
  publishZip("mod_tarn_patch.zip", {{"patched.dat", "patch"}});
  WriteFileMakingFolders(game_ + "mod_tarn_version.txt", versionText("1.4"));
  // The env.json written beforehand holds channel and serverId. After the update it must hold
  // exactly channel, gm and oper_mode, which QJsonObject::keys() lists in sorted order.
  WriteEncryptedFile(game_ + "env.json", QStringLiteral(R"({"channel":1,"serverId":9})"));

  EXPECT_EQ(RunUpdate(false, source()), usDone);

  EXPECT_EQ(local("Game.exe"), gameModule());
  EXPECT_FALSE(exists("Tarn.exe"));
  EXPECT_EQ(local("maps/north.dat"), "north");
  EXPECT_TRUE(QFileInfo(game_ + "empty").isDir());
  EXPECT_TRUE(QFileInfo(game_ + "Game.exe").isExecutable());
  EXPECT_FALSE(exists("patched.dat")) << "the version is current: no patch";
  EXPECT_FALSE(exists("mod_tarn_patch.zip"));
  EXPECT_TRUE(exists("mod_tarn.zip")) << "packages stay until the next download";
  // No hidden .unpack-* working folder may remain after unpacking.
  EXPECT_TRUE(QDir(game_).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

  const std::optional<QString> env = ReadEncryptedFile(game_ + "env.json");
  ASSERT_TRUE(env);
  const QJsonObject short_ = QJsonDocument::fromJson(env->toUtf8()).object();
  EXPECT_EQ(short_.keys(), (QStringList{"channel", "gm", "oper_mode"}));
  EXPECT_EQ(short_.value("oper_mode").toInt(), 1);
}

// The local 1.2.9 is older than the remote 1.2.10, so only the patch is fetched. Its module
// NewTarn.exe, packed without execute bits, must become an executable Game.exe.
TEST_F(UpdModuleSite, NewerVersionFetchesOnlyThePatchAndItsModuleBecomesGameExe) {
  publish("mod_tarn_version.txt", versionText("1.2.10"));
  publishZip("mod_tarn.zip", {{"full.dat", "full"}});
  publishZip("mod_tarn_patch.zip", {{"NewTarn.exe", gameModule()}, {"maps/b.dat", "b2"}});
  WriteFileMakingFolders(game_ + "Game.exe", "old game module");
  WriteFileMakingFolders(game_ + "maps/b.dat", "b1");
  WriteFileMakingFolders(game_ + "mod_tarn_version.txt", versionText("1.2.9"));

  EXPECT_EQ(RunUpdate(false, source()), usDone);

  EXPECT_EQ(local("Game.exe"), gameModule());
  EXPECT_TRUE(QFileInfo(game_ + "Game.exe").isExecutable()) << "packed without execute bits";
  EXPECT_FALSE(exists("NewTarn.exe"));
  EXPECT_EQ(local("maps/b.dat"), "b2");
  EXPECT_FALSE(exists("full.dat"));
  EXPECT_FALSE(exists("mod_tarn.zip"));
  EXPECT_EQ(local("mod_tarn_version.txt"), versionText("1.2.10"));
  EXPECT_FALSE(exists("env.json")) << "env.json is only refreshed when it exists";
}

// The site has no main package, and the local game has no version file. The patch is installed,
// but because it carries no game module, the existing Game.exe stays as it was.
TEST_F(UpdModuleSite, PatchWithoutAGameModuleLeavesGameExe) {
  publish("mod_tarn_version.txt", versionText("2"));
  publishZip("mod_tarn_patch.zip", {{"data.pak", "new data"}});
  WriteFileMakingFolders(game_ + "Game.exe", "current game module");
  EXPECT_EQ(RunUpdate(false, source()), usDone) << "no local version file: the patch is due";
  EXPECT_EQ(local("data.pak"), "new data");
  EXPECT_EQ(local("Game.exe"), "current game module");
  EXPECT_EQ(local("mod_tarn_version.txt"), versionText("2"));
}

// forceMain set to true fetches the main package even though the versions match. The stale local
// zip must be replaced byte for byte by the site's copy, not resumed from.
TEST_F(UpdModuleSite, RepairFetchesTheMainPackageAgain) {
  publish("mod_tarn_version.txt", versionText("3.0"));
  publishZip("mod_tarn.zip", {{"Game.exe", gameModule()}, {"base.dat", "whole"}});
  WriteFileMakingFolders(game_ + "Game.exe", "damaged");
  WriteFileMakingFolders(game_ + "mod_tarn.zip", "stale package from an earlier run");
  WriteFileMakingFolders(game_ + "mod_tarn_version.txt", versionText("3.0"));
  EXPECT_EQ(RunUpdate(true, source()), usDone);
  EXPECT_EQ(local("Game.exe"), gameModule());
  EXPECT_EQ(local("base.dat"), "whole");
  EXPECT_EQ(local("mod_tarn.zip"), ReadFileBytes(site_ + "/mods/mod_tarn.zip"));
}

// First the site has no version file, then it has an HTML page in its place. Neither run may queue
// the patch, and the local version file must keep 1.0.
TEST_F(UpdModuleSite, VersionFileMissingOrNoJsonQueuesNoPatch) {
  publishZip("mod_tarn_patch.zip", {{"patched.dat", "patch"}});
  WriteFileMakingFolders(game_ + "Game.exe", "game");
  WriteFileMakingFolders(game_ + "mod_tarn_version.txt", versionText("1.0"));
  EXPECT_EQ(RunUpdate(false, source()), usDone);
  EXPECT_FALSE(exists("patched.dat"));

  // This run reuses the server already started by source(), which now serves the HTML page as the
  // version file.
  publish("mod_tarn_version.txt", "<html>not json</html>");
  EXPECT_EQ(RunUpdate(false, source()), usDone);
  EXPECT_FALSE(exists("patched.dat"));
  EXPECT_EQ(local("mod_tarn_version.txt"), versionText("1.0"));
}

// The remote version is 9, but there is no patch zip yet. The update still ends done, with no
// partial zip and no local version file, so the next run tries again and installs once the patch
// is published.
TEST_F(UpdModuleSite, PatchNotInstalledKeepsTheLocalVersionAndLeavesNoFileBehind) {
  publish("mod_tarn_version.txt", versionText("9"));
  WriteFileMakingFolders(game_ + "Game.exe", "game");
  EXPECT_EQ(RunUpdate(false, source()), usDone);
  EXPECT_FALSE(exists("mod_tarn_patch.zip"));
  EXPECT_FALSE(exists("mod_tarn_version.txt")) << "the patch is tried again at the next start";

  WriteFileMakingFolders(game_ + "mod_tarn_version.txt", versionText("8"));
  publishZip("mod_tarn_patch.zip", {{"nine.dat", "9"}});
  EXPECT_EQ(RunUpdate(false, source()), usDone);
  EXPECT_EQ(local("nine.dat"), "9");
  EXPECT_EQ(local("mod_tarn_version.txt"), versionText("9"));
}

// The site has only the main package and no version file. Game.exe is missing, so the main package
// is still fetched and installed.
TEST_F(UpdModuleSite, MainPackageQueuedBeforeAnUnreachableVersionFileIsStillFetched) {
  publishZip("mod_tarn.zip", {{"Game.exe", gameModule()}});
  EXPECT_EQ(RunUpdate(false, source()), usDone);
  EXPECT_EQ(local("Game.exe"), gameModule());
}

// One member path climbs out of the game folder with ../../. The whole patch is refused: even the
// harmless fine.dat is not written, and Game.exe is kept, yet the run still ends done.
TEST_F(UpdModuleSite, HostilePackageWritesNothing) {
  publish("mod_tarn_version.txt", versionText("1"));
  publishZip("mod_tarn_patch.zip", {{"fine.dat", "fine"}, {"../../escaped.dat", "bad"}});
  WriteFileMakingFolders(game_ + "Game.exe", "game");
  EXPECT_EQ(RunUpdate(false, source()), usDone);
  EXPECT_FALSE(exists("fine.dat"));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(game_ + "../../escaped.dat").absoluteFilePath()));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(game_ + "../escaped.dat").absoluteFilePath()));
  EXPECT_TRUE(QDir(game_).entryList({".unpack-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_EQ(local("Game.exe"), "game");
}

// The working folder is switched to an empty scratch folder, so anything the worker wrongly writes
// relative to it shows up in the check below. EXPECT does not abort, so the folder is always
// restored afterwards.
TEST_F(UpdModuleSite, NoGameDirectoryEndsTheUpdate) {
  const QString before = QDir::currentPath();
  QDir::setCurrent(NewScratchSubdir("cwd"));
  publishZip("mod_tarn.zip", {{"Game.exe", gameModule()}});
  TModuleSource withoutDir = source();
  withoutDir.gameDir.clear();
  EXPECT_EQ(RunUpdate(false, withoutDir), usDone);
  EXPECT_TRUE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  QDir::setCurrent(before);
}

// The module's package, whose first `cuts` requests are cut; there is no version file.
std::unique_ptr<test::CuttingServer> CuttingModuleServer(const QByteArray &package, size_t cutAt,
                                                         int cuts) {
  // The server cuts the first `cuts` requests for the package after cutAt bytes. The version file
  // route answers 404.
  auto server = std::make_unique<test::CuttingServer>(package, "/mods/mod_tarn.zip", cutAt, cuts);
  server->server().Get(
      "/mods/mod_tarn_version.txt",
      [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
  return server;
}

class UpdModuleResume : public ::testing::Test {
protected:
  void SetUp() override {
    // The package holds Game.exe plus 8000 incompressible bytes, so both cut offsets used below
    // fall inside it.
    game_ = NewScratchSubdir("game") + u'/';
    g_sGamePath = game_;
    const QString zip = NewScratchSubdir("zip") + "/mod_tarn.zip";
    test::WriteZip(zip, {{"Game.exe", gameModule()}, {"pad.bin", noise(8000)}});
    package_ = ReadFileBytes(zip);
    ASSERT_GT(package_.size(), 4000);
  }
  void TearDown() override { g_sGamePath.clear(); }
  QString game_;
  QByteArray package_;
};

TEST_F(UpdModuleResume, SecondPassAsksForTheRestAfterACut) {
  // One cut at 3000 bytes: the second request asks for the rest, and the package and Game.exe both
  // end up complete.
  const auto server = CuttingModuleServer(package_, 3000, 1);
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(RunUpdate(false, {server->url("/mods/"), {}, game_}), usDone);
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{"", "bytes=3000-"}));
  EXPECT_EQ(ReadFileBytes(game_ + "mod_tarn.zip"), package_);
  EXPECT_EQ(ReadFileBytes(game_ + "Game.exe"), gameModule());
}

TEST_F(UpdModuleResume, AtMostTwoPassesThenTheItemIsLeft) {
  // Five cuts are prepared, but only two requests are made. The file holds 1500 bytes from each
  // pass, 3000 in total, and is never unpacked, yet the run still ends done.
  const auto server = CuttingModuleServer(package_, 1500, 5);
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(RunUpdate(false, {server->url("/mods/"), {}, game_}), usDone);
  EXPECT_EQ(server->ranges(), (std::vector<std::string>{"", "bytes=1500-"}));
  EXPECT_EQ(QFileInfo(game_ + "mod_tarn.zip").size(), 3000);
  EXPECT_FALSE(QFileInfo::exists(game_ + "Game.exe"));
}

// ----- RenameModuleFiles -----

TEST(UpdModuleNames, NamesAreRepairedAndTheGameModuleBecomesGameExe) {
  // Each garbled name is made by reading UTF-8 bytes through FromAnsi, the way unpacking can
  // misread them. The ASSERT_NE makes sure the garbling actually changed the name.
  const QString dir = NewScratchSubdir("names") + u'/';
  // A UTF-8 name that unpacking read as ANSI text.
  const QString garbled = FromAnsi(QStringLiteral("地图.dat").toUtf8());
  ASSERT_NE(garbled, QStringLiteral("地图.dat"));
  WriteFileMakingFolders(dir + garbled, "map");
  WriteFileMakingFolders(dir + "说明.txt", "readme"); // a right name stays as it is
  const QString garbledLauncher = FromAnsi(QStringLiteral("登录.exe").toUtf8());
  WriteFileMakingFolders(dir + garbledLauncher, launcherProgram());
  WriteFileMakingFolders(dir + FromAnsi(QStringLiteral("游戏.exe").toUtf8()), gameModule());

  RenameModuleFiles(dir);

  EXPECT_EQ(ReadFileBytes(dir + "地图.dat"), "map");
  EXPECT_EQ(ReadFileBytes(dir + "说明.txt"), "readme");
  EXPECT_EQ(ReadFileBytes(dir + garbledLauncher), launcherProgram()) << "launchers keep names";
  EXPECT_EQ(ReadFileBytes(dir + "Game.exe"), gameModule());
  // Four files remain: the map, the readme, the launcher under its garbled name, and Game.exe. No
  // garbled copy is left beside a repaired one.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 4);
}

// A Game.exe already exists, so the module under Tarn.EXE keeps its name, and module.bin is
// ignored because it lacks an .exe extension.
TEST(UpdModuleNames, AGameModuleUnderAnotherNameKeepsItWhenGameExeExists) {
  const QString dir = NewScratchSubdir("keep") + u'/';
  WriteFileMakingFolders(dir + "Game.exe", "present");
  WriteFileMakingFolders(dir + "Tarn.EXE", gameModule());
  WriteFileMakingFolders(dir + "module.bin", gameModule()); // no .exe: not the game program
  RenameModuleFiles(dir);
  EXPECT_EQ(ReadFileBytes(dir + "Game.exe"), "present");
  EXPECT_EQ(ReadFileBytes(dir + "Tarn.EXE"), gameModule());
  EXPECT_EQ(ReadFileBytes(dir + "module.bin"), gameModule());
}

} // namespace
} // namespace vexa::update
