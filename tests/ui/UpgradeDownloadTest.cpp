// The update window "自动更新" under the offscreen platform, fed by a loopback server that sends
// the package slowly or holds it back.
#include "ui/dialogs/UpgradeDownload.h"

#include "UpdateTestSupport.h"
#include "core/Globals.h"
#include "directory/Modinfo.h"
#include "launch/ClientEnvironment.h"
#include "support/EventWait.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vexa {
namespace {

using namespace update;
using test::NewScratchSubdir;
using test::ReadFileBytes;

// Serves a version file (after a pause, so the check is seen) and the main package in small
// pieces; a held-back package sends its first piece and then nothing until the client leaves.
class TrickleModuleServer {
public:
  // The package goes out through a content provider, so the client receives it in pieces and not
  // in one write. holdBack decides whether any piece after the first is ever sent.
  TrickleModuleServer(QByteArray package, bool holdBack)
      : package_(std::move(package)), holdBack_(holdBack) {
    http_.server().Get("/mods/mod_tarn_version.txt",
                       [](const httplib::Request &, httplib::Response &response) {
                         // The 300 ms pause keeps the update-information status on screen long
                         // enough for the first test's polling to catch it.
                         std::this_thread::sleep_for(std::chrono::milliseconds(300));
                         response.set_content(R"({"version":"1.0"})", "application/json");
                       });
    http_.server().Get(
        "/mods/mod_tarn.zip", [this](const httplib::Request &, httplib::Response &response) {
          // httplib calls the provider again after each write with a larger offset. Returning
          // false from it ends the response before the declared size is reached.
          response.set_content_provider(
              static_cast<size_t>(package_.size()), "application/zip",
              [this](size_t offset, size_t, httplib::DataSink &sink) {
                // offset is 0 only on the first call, so a held-back package still sends its first
                // piece and the client reports a download in progress. The wait then lasts at most
                // 1500 × 20 ms = 30 s. It ends sooner once the client drops the connection (the
                // sink stops being writable) or stopping_ is raised.
                if (holdBack_ && offset > 0) {
                  for (int i = 0; i < 1500 && sink.is_writable() && !stopping_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                // Each piece is at most 1024 bytes. For a 3000-byte package the calls see offsets
                // 0, 1024 and 2048, and the last piece is 3000 - 2048 = 952 bytes.
                const size_t chunk = std::min<size_t>(1024, package_.size() - offset);
                return sink.write(package_.constData() + offset, chunk);
              });
        });
  }
  // Raising the flag lets a provider still waiting in the hold-back loop return within one 20 ms
  // step.
  ~TrickleModuleServer() { stopping_ = true; }
  bool Start() { return http_.Start(); }
  QString base() const { return http_.url("/mods/"); }

private:
  test::LoopbackHttp http_;
  QByteArray package_;
  bool holdBack_;
  std::atomic<bool> stopping_{false};
};

class UiUpdateWindow : public ::testing::Test {
protected:
  void SetUp() override {
    // The trailing slash matters because the tests build paths by appending names directly, as in
    // game_ + "Game.exe".
    game_ = NewScratchSubdir("game") + u'/';
    g_sGamePath = game_;
    const QString zip = NewScratchSubdir("zip") + "/mod_tarn.zip";
    QByteArray filler;
    // Numbers are appended until the filler holds at least 20000 bytes, so the package spans many
    // 1024-byte pieces and progress can be seen between them.
    for (int i = 0; filler.size() < 20000; ++i)
      filler += QByteArray::number(i * 7919 % 100003);
    test::WriteZip(zip, {{"Game.exe", "module"}, {"filler.dat", filler}});
    package_ = ReadFileBytes(zip);
  }
  // The globals outlive the fixture, so clearing them keeps a later test from inheriting this
  // test's directories.
  void TearDown() override {
    g_sGamePath.clear();
    uHomePath.clear();
  }

  QString game_;
  QByteArray package_;
};

// One poll's snapshot of the status text and the current bar, kept for checking after the window
// has gone.
struct Sample {
  QString text;
  int value;
  int maximum;
};

TEST_F(UiUpdateWindow, BarsFollowTheDownloadAndTheWindowClosesItself) {
  TrickleModuleServer server(package_, false);
  ASSERT_TRUE(server.Start());
  WriteEncryptedFile(game_ + "env.json", QStringLiteral(R"({"serverId":4})"));
  TfrmUpgradeDownload window;
  EXPECT_EQ(window.windowTitle(), "自动更新");
  EXPECT_EQ(window.stopButton()->text(), "停止");
  window.StartUpdate(false, {server.base(), {}, game_});
  window.show();

  std::vector<Sample> samples;
  // A snapshot is taken on every poll until the window hides itself, with a 30 s limit. The
  // intermediate states are transient, so they are checked afterwards from the samples.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        samples.push_back({window.statusLabel()->text(), window.currentBar()->value(),
                           window.currentBar()->maximum()});
        return !window.isVisible();
      },
      30000));

  const auto saw = [&](const std::function<bool(const Sample &)> &what) {
    return std::any_of(samples.begin(), samples.end(), what);
  };
  EXPECT_TRUE(saw([](const Sample &s) { return s.text == "正在取得更新信息..."; }));
  // The first capture is the bytes received so far and the second is the total. A sample counts
  // only if the total equals the package size and the count lies strictly between 0 and the total.
  const QRegularExpression downloading(
      QStringLiteral(R"(^正在下载 mod_tarn\.zip \((\d+)/(\d+)\)$)"));
  EXPECT_TRUE(saw([&](const Sample &s) {
    const auto match = downloading.match(s.text);
    return match.hasMatch() && match.captured(1).toInt() > 0 &&
           match.captured(1).toInt() < match.captured(2).toInt() &&
           match.captured(2).toInt() == package_.size();
  }));
  // A value strictly between 0 and the maximum proves an intermediate state was shown, not only an
  // empty bar and then a full one.
  EXPECT_TRUE(saw([](const Sample &s) { return s.value > 0 && s.value < s.maximum; }))
      << "the current bar moves with the download";
  // Once the window has closed itself, both bars must stand full and the overall bar must have a
  // real range.
  EXPECT_EQ(window.currentBar()->value(), window.currentBar()->maximum());
  EXPECT_EQ(window.overallBar()->value(), window.overallBar()->maximum());
  EXPECT_GT(window.overallBar()->maximum(), 0);
  EXPECT_TRUE(window.downLoads()->Finished());
  EXPECT_EQ(ReadFileBytes(game_ + "Game.exe"), "module");
  const auto env = ReadEncryptedFile(game_ + "env.json");
  ASSERT_TRUE(env);
  // env.json held serverId before the update, so its absence now shows the update rewrote the
  // file.
  EXPECT_FALSE(QJsonDocument::fromJson(env->toUtf8()).object().contains("serverId"))
      << "env.json was refreshed to its short form";
}

TEST_F(UiUpdateWindow, StopEndsTheWorkerAndTheWindow) {
  // Held back: the client gets the first piece and then waits for more that the server keeps back
  // for up to 30 s.
  TrickleModuleServer server(package_, true);
  ASSERT_TRUE(server.Start());
  WriteEncryptedFile(game_ + "env.json", QStringLiteral(R"({"serverId":4})"));
  TfrmUpgradeDownload window;
  window.StartUpdate(false, {server.base(), {}, game_});
  window.show();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return window.statusLabel()->text().startsWith("正在下载 mod_tarn.zip"); }));

  // The click hides the window synchronously, which the next line checks without waiting.
  window.stopButton()->click();
  EXPECT_FALSE(window.isVisible());
  // 10 s is far below the 30 s the server would hold the transfer, so passing shows the worker
  // dropped the transfer itself.
  EXPECT_TRUE(test::WaitUntil([&] { return window.downLoads()->Finished(); }, 10000))
      << "the transfer is abandoned at once, not when the server gives up";
  // The package never arrived in full, so nothing was extracted into the game directory.
  EXPECT_FALSE(QFileInfo::exists(game_ + "Game.exe"));
  const auto env = ReadEncryptedFile(game_ + "env.json");
  ASSERT_TRUE(env);
  EXPECT_FALSE(QJsonDocument::fromJson(env->toUtf8()).object().contains("serverId"))
      << "the finishing step still runs, unseen";
}

TEST_F(UiUpdateWindow, NeitherStopNorCloseEndsTheFinishingStep) {
  TrickleModuleServer server(package_, true);
  ASSERT_TRUE(server.Start());
  TfrmUpgradeDownload window;
  window.StartUpdate(false, {server.base(), {}, game_});
  window.show();
  // The test holds the worker's progress record by reference and writes its state directly below.
  TUpdateProgress &progress = window.downLoads()->Progress();
  ASSERT_TRUE(test::WaitUntil([&] { return progress.state == usDownloading; }));

  // The worker is held inside the download; the window sees the state it would see while the
  // finishing step runs.
  progress.state = usFinishing;
  // With the state at usFinishing, the stop button, close() and Escape each leave the window
  // visible.
  window.stopButton()->click();
  EXPECT_TRUE(window.isVisible());
  window.close();
  EXPECT_TRUE(window.isVisible());
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible());

  // Once the state is back at usDownloading, the same close() is honoured and the worker ends.
  progress.state = usDownloading;
  window.close(); // closing the window stops the update, as the stop button does
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(test::WaitUntil([&] { return window.downLoads()->Finished(); }, 10000));
}

// The module lands in the chosen game directory, or in the launcher's own directory while none
// has been chosen (as the game launch does).
TEST_F(UiUpdateWindow, ShowUpdateWindowReturnsWhenTheUpdateIsOver) {
  const QString ownDirectory = NewScratchSubdir("launcher") + u'/';
  struct Case {
    const char *name;
    QString gamePath;
    QString expectedDirectory;
  };
  // In the second case g_sGamePath is empty and uHomePath names the launcher directory, so
  // Game.exe must land there.
  const Case cases[] = {{"chosen game directory", game_, game_},
                        {"no game directory yet", QString(), ownDirectory}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_sGamePath = c.gamePath;
    uHomePath = ownDirectory;
    // Each case gets a fresh server and performs a full download of its own.
    TrickleModuleServer server(package_, false);
    ASSERT_TRUE(server.Start());
    TModinfo modinfo;
    modinfo.winURL = server.base();
    bool timedOut = false;
    // ShowUpdateWindow blocks until the update is over. If it has not returned after 30 s, the
    // guard fires inside its event loop, closes the active modal widget and records the timeout,
    // so the test fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      if (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
    });
    guard.start(30000);
    ShowUpdateWindow(false, modinfo);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(ReadFileBytes(c.expectedDirectory + "Game.exe"), "module");
  }
}

} // namespace
} // namespace vexa
