// The replacement scripts: the batch text line by line, and the sh script run for real on
// paths that a careless script would split or execute.
#include "update/ReplaceScript.h"

#include "UpdateTestSupport.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace vexa::update {
namespace {

using test::NewScratchSubdir;
using test::ReadFileBytes;
using test::WriteFileMakingFolders;

// Each step loops on its own label until the file is gone or moved: deleting the running launcher,
// the old launcher and the destination, then moving the download. After that the new launcher is
// started, and del %0 removes the batch file itself.
TEST(BatchScript, PlainReplacementOfALauncherWithANewName) {
  ReplacePlan plan;
  plan.runningLauncher = QStringLiteral("C:\\Games\\Vexa\\VexaLogin.exe");
  plan.oldLauncher = QStringLiteral("C:\\Games\\Vexa\\VexaLogin.exe");
  plan.newLauncher = QStringLiteral("C:\\Games\\Vexa\\VexaLogin2.exe");
  // destinations and sources are paired by index: source i is moved to destination i.
  plan.destinations = {QStringLiteral("C:\\Games\\Vexa\\VexaLogin2.exe")};
  plan.sources = {QStringLiteral("C:\\Temp\\tmp1A2B.tmp")};
  plan.unpackDir = QStringLiteral("C:\\Temp\\");
  plan.tempDir = QStringLiteral("C:\\Temp");
  const QStringList expected = {
      ":DelMySelf",
      "del \"C:\\Games\\Vexa\\VexaLogin.exe\"",
      "if exist \"C:\\Games\\Vexa\\VexaLogin.exe\" goto DelMySelf",
      ":DelMyOldExe",
      "del \"C:\\Games\\Vexa\\VexaLogin.exe\"",
      "if exist \"C:\\Games\\Vexa\\VexaLogin.exe\" goto DelMyOldExe",
      ":DeleteDest0",
      "del \"C:\\Games\\Vexa\\VexaLogin2.exe\"",
      "if exist \"C:\\Games\\Vexa\\VexaLogin2.exe\" goto DeleteDest0",
      ":moveFile0",
      "move \"C:\\Temp\\tmp1A2B.tmp\" \"C:\\Games\\Vexa\\VexaLogin2.exe\"",
      "if exist \"C:\\Temp\\tmp1A2B.tmp\" goto moveFile0",
      "\"C:\\Games\\Vexa\\VexaLogin2.exe\"",
      "del %0",
  };
  EXPECT_EQ(BatchScriptLines(plan), expected);
}

// 27 lines in all: 6 for the two launcher delete loops, 3 per member for deletes, 3 per member for
// moves, then the folder removal, the start and the self-delete.
TEST(BatchScript, ArchiveOfThreeMembersMovesEachAndRemovesTheUnpackFolder) {
  const QString unpack = QStringLiteral("C:\\Temp\\0123456789ABCDEF0123456789ABCDEF\\");
  ReplacePlan plan;
  plan.runningLauncher = QStringLiteral("D:\\Vexa\\login.exe");
  plan.oldLauncher = QStringLiteral("D:\\Vexa\\login.exe");
  plan.newLauncher = QStringLiteral("D:\\Vexa\\login.exe");
  for (const char *member : {"login.exe", "data\\skin.dat", "fonts\\a b.ttf"}) {
    plan.sources << unpack + member;
    plan.destinations << QStringLiteral("D:\\Vexa\\") + member;
  }
  plan.unpackDir = unpack;
  plan.tempDir = QStringLiteral("C:\\Temp\\");
  const QStringList lines = BatchScriptLines(plan);
  ASSERT_EQ(lines.size(), 6 + 9 + 9 + 3);
  for (int i = 0; i < 3; ++i) {
    const QString n = QString::number(i);
    const QString dest = '"' + plan.destinations[i] + '"';
    const QString source = '"' + plan.sources[i] + '"';
    EXPECT_EQ(lines.mid(6 + 3 * i, 3), QStringList({":DeleteDest" + n, "del " + dest,
                                                    "if exist " + dest + " goto DeleteDest" + n}));
    EXPECT_EQ(lines.mid(15 + 3 * i, 3), QStringList({":moveFile" + n, "move " + source + ' ' + dest,
                                                     "if exist " + source + " goto moveFile" + n}));
  }
  // The first plan's unpack folder was the temp folder and got no rd line. Here the unpack folder
  // is a subfolder of it and is removed.
  EXPECT_EQ(lines.mid(24),
            QStringList({"rd/s/q \"" + unpack + '"', "\"D:\\Vexa\\login.exe\"", "del %0"}));
}

// % is doubled so that cmd does not expand %PATH%, while & stays literal inside the quotes. With
// no old launcher and no files, the script is just the 3-line self-delete loop, the start line and
// del %0.
TEST(BatchScript, PathsCannotBreakOutOfTheirQuotes) {
  ReplacePlan plan;
  plan.runningLauncher = QStringLiteral("C:\\100%PATH%\\a&b.exe");
  plan.newLauncher = plan.runningLauncher;
  const QStringList lines = BatchScriptLines(plan);
  EXPECT_EQ(lines[1], "del \"C:\\100%%PATH%%\\a&b.exe\"");
  EXPECT_EQ(lines.size(), 3 + 2);

  // A double quote or a line break cannot be kept inside a quoted batch argument, so such a path
  // makes BatchScriptLines throw ScriptError.
  for (const QString &hostile :
       {QStringLiteral("C:\\a\" & calc & \".exe"), QStringLiteral("C:\\a\r\ndel C:\\x.exe")}) {
    plan.newLauncher = hostile;
    EXPECT_THROW(BatchScriptLines(plan), ScriptError) << hostile.toStdString();
  }
}

TEST(BatchScript, FileIsAnsiTextWithCrLfLineEnds) {
  ReplacePlan plan;
  plan.runningLauncher = QStringLiteral("C:\\雾港\\登陆器.exe");
  plan.newLauncher = plan.runningLauncher;
  const QByteArray gbkPath = "C:\\\xCE\xED\xB8\xDB\\\xB5\xC7\xC2\xBD\xC6\xF7.exe";
  // The script is encoded to bytes, every line ends in CR LF including the last, and the path is
  // stored in the encoded form given above.
  EXPECT_EQ(BatchScriptBytes(plan), ":DelMySelf\r\ndel \"" + gbkPath + "\"\r\nif exist \"" +
                                        gbkPath + "\" goto DelMySelf\r\n\"" + gbkPath +
                                        "\"\r\ndel %0\r\n");
}

// Each word is quoted with ShellQuote and printed back by a real /bin/sh as printf '%s\0'. The NUL
// separator keeps the newline word and the empty word apart. Splitting leaves an empty element
// after the last NUL, which is removed.
TEST(ShellQuoting, ShReadsEveryWordBackUnchanged) {
  const QStringList words = {"plain", "with space", "it's",      "\"dq\"", "$HOME", "`id`",
                             "a;b",   "$(touch x)", "new\nline", "-n",     "\\",    ""};
  QByteArray script;
  for (const QString &word : words)
    script += "printf '%s\\0' " + ShellQuote(word) + '\n';
  QProcess sh;
  sh.start("/bin/sh", {"-c", QString::fromUtf8(script)});
  ASSERT_TRUE(sh.waitForFinished(10000));
  QList<QByteArray> printed = sh.readAllStandardOutput().split('\0');
  printed.removeLast();
  ASSERT_EQ(printed.size(), words.size());
  for (int i = 0; i < words.size(); ++i)
    EXPECT_EQ(QString::fromUtf8(printed[i]), words[i]);
}

// A folder name that a script which forgot any quoting would split, expand or run.
const QString kHostileName =
    QStringLiteral("Vexa it's \"a\" $HOME `touch BT` ; touch SC $(touch DS)");

// Lists the .sh files in the system temp folder, used to see the script appear and later remove
// itself.
QStringList scriptsLeft() {
  return QDir(QDir::tempPath()).entryList({"*.sh"}, QDir::Files);
}

// A stand-in launcher: a script that leaves a marker beside itself when started.
QByteArray markerLauncher(const QByteArray &marker) {
  // The new launcher's content is a shell script that writes the marker file into its own folder,
  // so the marker proves which file was started.
  return "#!/bin/sh\necho started > \"$(dirname \"$0\")/" + marker + "\"\n";
}

// One parameter set: a case name for gtest, whether the files come from an unpacked archive, and
// the new launcher's file name.
struct Replacement {
  const char *name;
  bool archive;
  QString newName;
};

// Makes gtest print only the case name for a failing parameter.
void PrintTo(const Replacement &replacement, std::ostream *out) {
  *out << replacement.name;
}

class ShScriptRun : public ::testing::TestWithParam<Replacement> {};

TEST_P(ShScriptRun, WaitsForTheLauncherThenReplacesStartsAndRemovesItself) {
  const Replacement &c = GetParam();
  // Both the install folder and the unpack folder end in the hostile name, so every path in the
  // script contains quotes, $, backticks and ;.
  const QString base = NewScratchSubdir("install") + '/' + kHostileName + '/';
  const QString unpack = NewScratchSubdir("unpack") + '/' + kHostileName + '/';
  const QString running = base + QStringLiteral("Vexa Login");
  WriteFileMakingFolders(running, "old launcher");

  ReplacePlan plan;
  plan.runningLauncher = running;
  plan.oldLauncher = running;
  plan.newLauncher = base + c.newName;
  plan.tempDir = QDir::tempPath();
  const QByteArray launcherBytes = markerLauncher("started.txt");
  QByteArray dataBytes = "data of the new version";
  if (c.archive) {
    WriteFileMakingFolders(unpack + c.newName, launcherBytes);
    WriteFileMakingFolders(unpack + "data/skin 1.dat", dataBytes);
    plan.sources = {unpack + c.newName, unpack + "data/skin 1.dat"};
    plan.destinations = {base + c.newName, base + "data/skin 1.dat"};
    plan.unpackDir = unpack;
  } else {
    // In the plain case the download sits directly in the temp folder, and the temp folder is also
    // the unpack folder, which must survive the script, as checked at the end.
    const QString download = QDir::tempPath() + "/tmp0F0F.tmp";
    WriteFileMakingFolders(download, launcherBytes);
    plan.sources = {download};
    plan.destinations = {base + c.newName};
    plan.unpackDir = QDir::tempPath() + '/';
  }

  QProcess launcher; // the process the script must wait for
  launcher.start("sleep", {"60"});
  ASSERT_TRUE(launcher.waitForStarted());
  // The pid of a sleep process stands in for the running launcher, so the script has to wait until
  // that process ends.
  plan.launcherPid = launcher.processId();
  const QStringList scriptsBefore = scriptsLeft();
  // The test never starts the script itself. The marker appearing after the kill shows that
  // WriteReplaceScript also set it running.
  ASSERT_TRUE(WriteReplaceScript(plan));
  EXPECT_EQ(scriptsLeft().size(), scriptsBefore.size() + 1);

  // For 1.5 s while the sleeper is alive, neither the replacement nor the start may happen.
  QThread::msleep(1500);
  EXPECT_EQ(ReadFileBytes(running), "old launcher") << "replaced while the launcher still ran";
  EXPECT_FALSE(QFile::exists(base + "started.txt"));

  launcher.kill();
  ASSERT_TRUE(launcher.waitForFinished());
  ASSERT_TRUE(test::WaitUntil([&] { return QFile::exists(base + "started.txt"); }));
  // After starting the new launcher, the script must delete its own .sh file, bringing the listing
  // back to its earlier state.
  ASSERT_TRUE(test::WaitUntil([&] { return scriptsLeft() == scriptsBefore; }));

  EXPECT_EQ(ReadFileBytes(base + c.newName), launcherBytes);
  EXPECT_TRUE(QFileInfo(base + c.newName).isExecutable());
  // When the new name differs, the old launcher must be gone. With the same name it has been
  // overwritten instead.
  if (c.newName != QStringLiteral("Vexa Login")) {
    EXPECT_FALSE(QFile::exists(running)) << "the old launcher stays beside the new one";
  }
  for (const QString &source : plan.sources)
    EXPECT_FALSE(QFile::exists(source));
  if (c.archive) {
    EXPECT_EQ(ReadFileBytes(base + "data/skin 1.dat"), dataBytes);
    EXPECT_FALSE(QFileInfo::exists(unpack));
  } else {
    EXPECT_TRUE(QFileInfo(plan.tempDir).isDir());
  }
  // Nothing in the names ran as a command, here or in the working directory.
  for (const QString &dir : QStringList{base, QDir::currentPath() + '/', QDir::tempPath() + '/'})
    for (const char *canary : {"BT", "SC", "DS"})
      EXPECT_FALSE(QFile::exists(dir + canary)) << QString(dir + canary).toStdString();
  // Only the new files and the marker: no half-written copies beside them.
  QStringList expected = {c.newName, "started.txt"};
  // Sorted to match entryList with QDir::Name. data/skin 1.dat lives in a subfolder, so it does
  // not appear in this file list.
  expected.sort();
  EXPECT_EQ(QDir(base).entryList(QDir::Files, QDir::Name), expected);
}

// Three cases: a plain download under the same name, under a new name, and an archive with a
// subfolder. Each test's name is taken from the case name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShScriptRun,
    ::testing::Values(Replacement{"PlainSameName", false, QStringLiteral("Vexa Login")},
                      Replacement{"PlainNewName", false, QStringLiteral("Vexa Login 2")},
                      Replacement{"ArchiveWithAFolder", true, QStringLiteral("Vexa Login")}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a launcher pid the sh script is refused. With a pid but a source that has no paired
// destination, it is refused as well.
TEST(ShScript, RefusesAPlanWithoutAProcessToWaitFor) {
  ReplacePlan plan;
  plan.newLauncher = QStringLiteral("/opt/vexa/launcher");
  EXPECT_THROW(ShellScriptText(plan), ScriptError);
  plan.launcherPid = 42;
  plan.sources = {QStringLiteral("/tmp/a")};
  EXPECT_THROW(ShellScriptText(plan), ScriptError) << "a source without a destination";
}

} // namespace
} // namespace vexa::update
