#include "TypicalRun.h"

#include "LauncherProcess.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace vexa::test {
namespace {

QString sourcePath(const QString &relative) {
  return QDir(QStringLiteral(LAUNCHER_SOURCE_DIR)).filePath(relative);
}

// Runs a helper program to its end; false and a test failure when it fails.
bool runToEnd(const QString &program, const QStringList &arguments, QString *out = nullptr) {
  // A timeout after 120 seconds, a crash and a non-zero exit all count as failure; standard output
  // is read only on success.
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                  << " failed: " << p.readAllStandardError().toStdString();
    return false;
  }
  if (out)
    *out = QString::fromUtf8(p.readAllStandardOutput());
  return true;
}

bool copyTree(const QString &from, const QString &to) {
  // With -a the copy keeps file modes, so programs in the template stay executable; the target
  // does not exist yet, so cp creates it as the copy.
  return runToEnd(QStringLiteral("cp"), {"-a", from, to});
}

bool buildSite(const QString &work, quint16 loginPort, const QStringList &options) {
  // Extra options go after the fixed ones, so rebuild can add to them.
  return runToEnd(QStringLiteral("python3"),
                  QStringList{sourcePath("demo/build-site.py"), "--work", work, "--game-client",
                              BuiltProgram("tools/game-standin/game-standin"), "--login-port",
                              QString::number(loginPort), "--filler-bytes", "65536"} +
                      options);
}

QString replaced(const QString &file, const QString &base) {
  return QString::fromUtf8(ReadFileBytes(file)).replace(QStringLiteral("{{base}}"), base);
}

} // namespace

// --- PrivateDisplay ----------------------------------------------------------------------------

PrivateDisplay::PrivateDisplay() {
  // Without Xvfb or xdotool the constructor returns leaving name_ empty and starts no server.
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
      QStandardPaths::findExecutable("xdotool").isEmpty())
    return;
  // -displayfd 1 makes Xvfb write the display number it picked to standard output; a line "5"
  // becomes the name ":5".
  server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
  const QDeadlineTimer deadline(30000);
  // Waits up to 30 seconds in all for one whole line; if none comes, name_ stays empty.
  while (!server_.canReadLine() && server_.waitForReadyRead(int(deadline.remainingTime())))
    ;
  if (server_.canReadLine())
    name_ = ':' + QString::fromLatin1(server_.readLine()).trimmed();
}

PrivateDisplay::~PrivateDisplay() {
  // The server is sent SIGTERM and given 5 seconds to finish.
  server_.terminate();
  server_.waitForFinished(5000);
}

QString PrivateDisplay::xdotool(const QStringList &arguments) const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // DISPLAY is overridden so xdotool talks to this private server only.
  env.insert("DISPLAY", name_);
  p.setProcessEnvironment(env);
  p.start("xdotool", arguments);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString PrivateDisplay::window(const QString &title, int width) const {
  // The title is regex-escaped and anchored, so only visible windows with exactly that title
  // match.
  const QStringList ids =
      xdotool({"search", "--onlyvisible", "--name", '^' + QRegularExpression::escape(title) + '$'})
          .split('\n', Qt::SkipEmptyParts);
  for (const QString &id : ids) {
    const QRegularExpressionMatch size =
        QRegularExpression("WIDTH=(\\d+)").match(xdotool({"getwindowgeometry", "--shell", id}));
    // Width 0 accepts the first match; otherwise the WIDTH line of the shell-style geometry must
    // equal width. With no match the result is empty.
    if (width == 0 || (size.hasMatch() && size.captured(1).toInt() == width))
      return id;
  }
  return {};
}

QString PrivateDisplay::waitForWindow(const QString &title, int width, int timeoutMs) const {
  QString id;
  // Polls until a window is found or the timeout passes; on timeout the id is empty.
  WaitUntil([&] { return !(id = window(title, width)).isEmpty(); }, timeoutMs);
  return id;
}

void PrivateDisplay::click(const QString &window, int x, int y) const {
  // The coordinates are relative to the given window.
  xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
}

// --- OperatorSite ------------------------------------------------------------------------------

QString OperatorSite::BuildTemplate(quint16 loginPort) {
  // The login port is stored in the template, so each copy can read it back without being told.
  const QString work = NewScratchSubdir("site-template");
  if (!buildSite(work, loginPort, {}))
    return {};
  WriteFileBytes(work + "/login-port", QByteArray::number(loginPort));
  return work;
}

OperatorSite::OperatorSite(const QString &templateWork, const QStringList &serverOptions) {
  work_ = NewScratchSubdir("operator") + "/work";
  // With no template, or if the copy fails, no server is started.
  if (templateWork.isEmpty() || !copyTree(templateWork, work_))
    return;
  loginPort_ = static_cast<quint16>(ReadFileBytes(work_ + "/login-port").toUInt());
  // The server logs each request to requests.log, which requests() reads back.
  server_ = std::make_unique<DemoOperatorProcess>(
      work_ + "/site",
      QStringList{"--album", work_ + "/album/harbor-charts.bin", "--log", work_ + "/requests.log"} +
          serverOptions);
}

// Rebuilds the copied site in place with the same login port and the given options.
bool OperatorSite::rebuild(const QStringList &options) const {
  return buildSite(work_, loginPort_, options);
}

QStringList OperatorSite::requests() const {
  return QString::fromUtf8(ReadFileBytes(work_ + "/requests.log")).split('\n', Qt::SkipEmptyParts);
}

// --- Machine -----------------------------------------------------------------------------------

Machine::Machine() : root_(NewScratchSubdir("machine")) {
  // These directories are the ones environment() points HOME and the XDG variables at.
  for (const char *sub : {"apps", "home/Desktop", "tmp", "config", "data", "cache", "state"})
    QDir().mkpath(root_ + '/' + sub);
  // The runtime directory is made private to the user, as the XDG base directory rules require.
  QDir().mkpath(root_ + "/runtime");
  ::chmod(qPrintable(root_ + "/runtime"), 0700);
}

QString Machine::registryGamePath(int channel) const {
  const QString text =
      QString::fromUtf8(ReadFileBytes(root_ + "/config/vexa-launcher/HKEY_LOCAL_MACHINE.reg"));
  // Finds the quoted "PathN" value in the registry file the launcher writes; with no match the
  // result is empty.
  const QRegularExpressionMatch value =
      QRegularExpression(QStringLiteral("^\"Path%1\"=\"(.*)\"$").arg(channel),
                         QRegularExpression::MultilineOption)
          .match(text);
  // Stored backslashes and quotes are unescaped: a stored C:\\Game gives C:\Game.
  return value.hasMatch() ? value.captured(1).replace("\\\\", "\\").replace("\\\"", "\"")
                          : QString();
}

QProcessEnvironment Machine::environment(const OperatorSite &site) const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root_ + "/home");
  env.insert("TMPDIR", root_ + "/tmp");
  env.insert("XDG_CONFIG_HOME", root_ + "/config");
  env.insert("XDG_DATA_HOME", root_ + "/data");
  env.insert("XDG_CACHE_HOME", root_ + "/cache");
  env.insert("XDG_STATE_HOME", root_ + "/state");
  env.insert("XDG_RUNTIME_DIR", root_ + "/runtime");
  // Turns on the launcher.* logging categories so their lines reach the trace.
  env.insert("QT_LOGGING_RULES", "launcher.*=true");
  const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(site.port());
  // Both hosts point at the same local site server.
  env.insert("LAUNCHER_360_HOST", hostPort);
  env.insert("LAUNCHER_ALBUM_HOST", hostPort);
  env.insert("GAME_STANDIN_REPORT", root_ + "/game-report.json");
  env.insert("GAME_STANDIN_LIFETIME_MS", "1500");
  return env;
}

// --- LauncherRun -------------------------------------------------------------------------------

LauncherRun::LauncherRun(const QString &path, const QProcessEnvironment &environment) {
  traceFile_ = NewScratchSubdir("trace") + "/launcher.trace";
  process_.setProcessEnvironment(environment);
  // Standard error goes to a file so the trace can be read again at any time; standard output is
  // dropped.
  process_.setStandardErrorFile(traceFile_);
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(path, {});
  process_.waitForStarted();
}

LauncherRun::~LauncherRun() {
  // A launcher still running when the object dies is killed, not shut down.
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString LauncherRun::trace() const {
  return QString::fromUtf8(ReadFileBytes(traceFile_));
}

bool LauncherRun::waitForTrace(const QString &text, int timeoutMs) {
  // Each poll reads the whole trace file again.
  return WaitUntil([&] { return trace().contains(text); }, timeoutMs);
}

// Returns false if the process had already ended; otherwise true only on a normal exit with code 0
// within 20 seconds.
bool LauncherRun::terminate() {
  if (process_.state() == QProcess::NotRunning)
    return false;
  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  return process_.waitForFinished(20000) && process_.exitStatus() == QProcess::NormalExit &&
         process_.exitCode() == 0;
}

// --- Packing -----------------------------------------------------------------------------------

bool PackDemoLauncher(const QString &base, const QString &bareLauncher, const QString &path) {
  const QString dir = NewScratchSubdir("pack");
  // The config and the skin both get {{base}} replaced before packing.
  WriteFileBytes(dir + "/launcher.json", replaced(sourcePath("demo/launcher.json"), base).toUtf8());
  WriteFileBytes(dir + "/skin.dfm", replaced(BuiltProgram("demo/skin/skin.dfm"), base).toUtf8());
  // The output's folder is created first, so path may point into a new directory.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const ToolRun run = RunPackTool({"--base", bareLauncher, "--config", dir + "/launcher.json",
                                   "--skin", dir + "/skin.dfm", "--out", path});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  return run.exitCode == 0;
}

QList<qint64> ProcessesRunning(const QString &path) {
  QList<qint64> found;
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    // Only numeric /proc entries whose exe link resolves exactly to path are kept.
    if (!isPid || QFileInfo("/proc/" + entry + "/exe").symLinkTarget() != path)
      continue;
    // An ended process may stay a zombie until it is reaped.
    const QByteArray stat = ReadFileBytes("/proc/" + entry + "/stat");
    // The command name in stat is in parentheses and may itself hold ')', so the state letter is
    // taken two characters after the last ')'.
    const int close = stat.lastIndexOf(')');
    if (close > 0 && stat.mid(close + 2, 1) != "Z")
      found << pid;
  }
  return found;
}

// Shared by every test in the suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
StandInProcess *DemoSiteSuite::standIn_ = nullptr;
QString DemoSiteSuite::template_;

void DemoSiteSuite::SetUpTestSuite() {
  standIn_ = new StandInProcess();
  if (standIn_->port() != 0)
    template_ = OperatorSite::BuildTemplate(standIn_->port());
}

void DemoSiteSuite::TearDownTestSuite() {
  delete standIn_;
  standIn_ = nullptr;
  template_.clear();
}

void DemoSiteSuite::SetUp() {
  ASSERT_NE(standIn_->port(), 0);
  ASSERT_FALSE(template_.isEmpty()) << "the demo site could not be built";
}

} // namespace vexa::test
