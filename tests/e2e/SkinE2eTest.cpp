// Packed launchers with whole, damaged and odd skins, run as real processes.
#include "LauncherProcess.h"
#include "support/TestEnvironment.h"

#include "ui/forms/ComponentStream.h"
#include "ui/forms/TextForm.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>

using namespace vexa::test;

namespace {

// Start of the trace line the launcher writes when it cannot build the skin; the cut-short test
// appends " cannot be read" to it to tell a truncated stream apart.
const QString kSkinFailed = QStringLiteral("BuildWindow: the skin");
// Nothing listens on the discard port: the skin's pages stay on loopback and load nothing.
const QString kNowhere = QStringLiteral("http://127.0.0.1:9");

// The default skin's text form with its {{base}} addresses pointing nowhere.
QString DefaultSkinFile() {
  const QString built = QDir(QStringLiteral(LAUNCHER_BINARY_DIR)).filePath("demo/skin/skin.dfm");
  QByteArray text = ReadFileBytes(built);
  // The check is non-fatal, so a missing build still writes an empty scratch skin and returns its
  // path, and the later checks fail on their own.
  EXPECT_FALSE(text.isEmpty()) << "the default skin was not built (target default-skin): "
                               << built.toStdString();
  // Every {{base}} placeholder is replaced, not just the first, so each page address in the skin
  // points at kNowhere.
  text.replace("{{base}}", kNowhere.toUtf8());
  const QString path = NewScratchSubdir("skin") + "/skin.dfm";
  WriteFileBytes(path, text);
  return path;
}

// Packs the bare launcher with the real tool.
QString PackWithTool(const QString &title, const QString &skinPath) {
  // The title goes into the config written beside the output; a failed pack is only an
  // expectation, so the output path is returned even if the tool wrote nothing.
  const QString dir = NewScratchSubdir("packed");
  WriteFileBytes(dir + "/config.json", QJsonDocument(DemoConfig(title)).toJson());
  const QString out = dir + "/VexaLauncher";
  const ToolRun run = RunPackTool({"--base", BareLauncher(), "--config", dir + "/config.json",
                                   "--skin", skinPath, "--out", out});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  return out;
}

// Runs the tool's --inspect mode and keeps only the "skin" member of its JSON output; output that
// does not parse gives an empty object, because QJsonDocument::fromJson then yields a null
// document.
QJsonObject InspectSkin(const QString &launcher) {
  const ToolRun run = RunPackTool({"--inspect", launcher});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  return QJsonDocument::fromJson(run.out.toUtf8()).object().value("skin").toObject();
}

// Inverts count bytes starting at from in a copy of the launcher, so from + count must stay within
// the file; for example from = offset and count = 16 inverts bytes offset through offset + 15.
QString CopyWithFlippedBytes(const QString &launcher, qint64 from, qint64 count) {
  QByteArray bytes = ReadFileBytes(launcher);
  for (qint64 i = from; i < from + count; ++i)
    bytes[i] = static_cast<char>(~bytes[i]);
  const QString path = NewScratchSubdir("damaged") + "/VexaLauncher";
  WriteFileBytes(path, bytes);
  // The permissions are copied so the damaged copy can still be started.
  QFile::setPermissions(path, QFile::permissions(launcher));
  return path;
}

// A launcher started until its start-up sequence has run, with everything it traced so far.
struct RunningLauncher {
  // Owns the started process; each test stops it with Terminate before the test ends.
  std::unique_ptr<QProcess> process;
  // Grows by the process's "seen" output after each wait, so a failure message shows how far
  // start-up got.
  QString trace;
};

RunningLauncher StartUntilStartupRan(const QString &path) {
  RunningLauncher run{StartLauncher(path), {}};
  // kReady is awaited before kStartupRan; the loop stops at the first marker that does not appear.
  for (const QString &text : {kReady, kStartupRan}) {
    const bool seen = WaitForOutput(*run.process, text);
    run.trace += QString::fromUtf8(run.process->property("seen").toByteArray());
    EXPECT_TRUE(seen) << "no \"" << text.toStdString() << "\" in:\n" << run.trace.toStdString();
    if (!seen)
      break;
  }
  return run;
}

// Stops a launcher as the system would and checks that it shuts down cleanly.
void Terminate(QProcess &process) {
  // A failed ASSERT in a void helper returns only from Terminate, not from the calling test.
  ASSERT_EQ(process.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  // Allows the launcher up to 20 seconds to finish, and expects a normal exit with code 0.
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

// How many controls the launcher window holds, as the start-up sequence traces it.
int ControlCount(const QString &trace) {
  // Takes the number from the trace's count line; with no such line it returns -1, which equals no
  // real count, so the comparisons with 0 or a child count fail.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("窗体控件数量:(\\d+)")).match(trace);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

TEST(SkinnedLauncher, DefaultSkinBuildsTheWholeWindowAndInspectListsItsTree) {
  const QString launcher = PackWithTool(QStringLiteral("默认皮肤"), DefaultSkinFile());

  const QJsonObject skin = InspectSkin(launcher);
  EXPECT_FALSE(skin.contains("error")) << skin.value("error").toString().toStdString();
  // Only the top-level children of the inspected tree are listed; nested controls are not counted.
  const QJsonArray children = skin.value("tree").toObject().value("children").toArray();
  QStringList listed;
  for (const QJsonValue &child : children)
    listed << child.toObject().value("name").toString() + ": " +
                  child.toObject().value("class").toString();
  for (const char *expected : {"imgBackground: TuImage", "wbNews: TuWebBrowser",
                               "tvServers: TuTreeView", "btnStart: TuStartBtton"})
    EXPECT_TRUE(listed.contains(QString::fromLatin1(expected))) << expected;

  RunningLauncher run = StartUntilStartupRan(launcher);
  EXPECT_FALSE(run.trace.contains(kSkinFailed)) << run.trace.toStdString();
  // A skin that builds fully must produce no per-property or per-object skip lines either.
  EXPECT_FALSE(run.trace.contains("skin: skipped")) << run.trace.toStdString();
  // The traced control count must equal the inspected tree's top-level child count.
  EXPECT_EQ(ControlCount(run.trace), children.size());
  for (const QString &page : {QStringLiteral("sHomePage (%1/news/index.html)"),
                              QStringLiteral("sPayPage (%1/pay/index.html)"),
                              QStringLiteral("sContactPage (%1/contact/index.html)")})
    EXPECT_TRUE(run.trace.contains(page.arg(kNowhere))) << page.toStdString();
  Terminate(*run.process);
}

TEST(SkinnedLauncher, DamagedSkinStillStartsWithTheBareWindowAndTracesWhy) {
  const QString launcher = PackWithTool(QStringLiteral("损坏皮肤"), DefaultSkinFile());
  const QJsonObject skin = InspectSkin(launcher);
  // offset and size give where the packed skin lies inside the launcher file.
  const qint64 offset = skin.value("offset").toInteger();
  const qint64 size = skin.value("size").toInteger();
  // For example, with size 2000 the three 16-byte windows are offset..offset+15,
  // offset+1000..offset+1015 and offset+1984..offset+1999, the skin's last bytes.
  ASSERT_GT(size, 1024);

  struct Damage {
    const char *where;
    qint64 from;
  };
  // The first bytes carry the cipher's start and the zlib header, the middle the deflate data,
  // the last the cipher's padding and the zlib checksum.
  const Damage damages[] = {
      {"start", offset}, {"middle", offset + size / 2}, {"end", offset + size - 16}};
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.where);
    // Each damaged copy is made from the intact launcher, so every case has exactly one damaged
    // region.
    const QString damaged = CopyWithFlippedBytes(launcher, damage.from, 16);
    // The inspector reports the damage instead of failing on it.
    EXPECT_TRUE(InspectSkin(damaged).value("error").toString().contains("skin"));

    RunningLauncher run = StartUntilStartupRan(damaged);
    EXPECT_TRUE(run.trace.contains(kSkinFailed)) << run.trace.toStdString();
    // Whichever region is damaged, no control is built and no page is wired.
    EXPECT_EQ(ControlCount(run.trace), 0) << run.trace.toStdString();
    EXPECT_FALSE(run.trace.contains("sHomePage ("));
    Terminate(*run.process);
  }
}

// The stream is built here with the same form code the tools use, then cut, so the test knows how
// many controls precede the cut.
TEST(SkinnedLauncher, SkinCutShortKeepsTheControlsReadBeforeTheCut) {
  const QByteArray whole = vexa::forms::WriteComponentStream(
      vexa::forms::CompileTextForm(vexa::forms::DecodeTextForm(ReadFileBytes(DefaultSkinFile()))));
  // Integer arithmetic keeps the first two thirds: a 3000-byte stream keeps 2000 bytes.
  const QByteArray cut = whole.left(whole.size() * 2 / 3);
  const int readBeforeCut =
      static_cast<int>(vexa::forms::ReadComponentStream(cut).root.children.size());
  // The cut must leave at least one whole control, or the count check below would not tell partial
  // reading from none.
  ASSERT_GT(readBeforeCut, 0);

  RunningLauncher run = StartUntilStartupRan(PackedLauncher(DemoConfig("截断皮肤"), cut));
  EXPECT_TRUE(run.trace.contains(kSkinFailed + " cannot be read")) << run.trace.toStdString();
  EXPECT_EQ(ControlCount(run.trace), readBeforeCut);
  // lnkHome comes early in the skin: it was read and wired.
  EXPECT_TRUE(run.trace.contains(QStringLiteral("sHomePage (%1/news/index.html)").arg(kNowhere)));
  Terminate(*run.process);
}

TEST(SkinnedLauncher, UnknownClassesAndBadValuesAreSkippedAndTheRestIsBuilt) {
  const QString text = QStringLiteral(R"(object MainForm: TMainForm
  ClientWidth = 500
  ClientHeight = 300
  Color = 'not a colour'
  object lnkHome: TuURLButton
    Left = 'wide'
    Width = 80
    URL = 'http://127.0.0.1:9/home'
    URLKind = ukHomePage
  end
  object gadget: TuGadget
    Left = 3
    object inner: TuLable
      Caption = '里面'
    end
  end
  object lnkPay: TuURLButton
    URL = 'http://127.0.0.1:9/pay'
    URLKind = ukNoSuchKind
  end
  object lblStatus: TuInfLable
    Font.Color = 12.5
    Caption = '状态'
  end
  object lnkContact: TuURLButton
    URL = 'http://127.0.0.1:9/contact'
    URLKind = ukContactPage
  end
end
)");
  // The checks below depend on the compiled stream carrying the unknown class and the bad values
  // through to the launcher.
  const QByteArray stream = vexa::forms::WriteComponentStream(vexa::forms::CompileTextForm(text));

  RunningLauncher run = StartUntilStartupRan(PackedLauncher(DemoConfig("奇怪皮肤"), stream));
  EXPECT_FALSE(run.trace.contains(kSkinFailed)) << run.trace.toStdString();
  for (const char *skipped : {"skin: skipped MainForm.Color", "skin: skipped lnkHome.Left",
                              "skin: skipped gadget: TuGadget", "skin: skipped lnkPay.URLKind",
                              "skin: skipped lblStatus.Font.Color"})
    EXPECT_TRUE(run.trace.contains(QString::fromLatin1(skipped))) << skipped;
  // The unknown object's children go with it; everything after it is built and wired.
  EXPECT_EQ(ControlCount(run.trace), 4);
  // Of the five top-level objects, only gadget is dropped, which leaves four; lnkHome is still
  // wired despite its skipped Left.
  EXPECT_TRUE(run.trace.contains("sHomePage (http://127.0.0.1:9/home)"));
  EXPECT_TRUE(run.trace.contains("sContactPage (http://127.0.0.1:9/contact)"));
  // lnkPay is built but its URLKind was skipped, so no pay page is traced.
  EXPECT_FALSE(run.trace.contains("sPayPage ("));
  Terminate(*run.process);
}
