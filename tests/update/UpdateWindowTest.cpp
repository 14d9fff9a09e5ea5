// The file updates driving a real launcher window: its bars and status line, while its
// thread keeps running.
#include "../ui/SkinTestSupport.h"
#include "UpdateTestSupport.h"
#include "core/Globals.h"
#include "support/TestEnvironment.h"
#include "ui/controls/ProgressBars.h"
#include "ui/controls/SkinLabels.h"
#include "ui/windows/MainForm.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace vexa::update {
namespace {

using namespace vexa::test;

TEST(UpdateWindow, FileUpdatesFillTheWindowsBarsWithoutHoldingItsThread) {
  ResetSharedVariables();
  TMainForm window;
  window.FormCreate(StoredSkin(MainFormTree({
      Component("TuCurProgressBar", "pbCur"),
      Component("TuAllProgressBar", "pbAll"),
      Component("TuInfLable", "lblStatus"),
  })));
  TuCurProgressBar *current = nullptr;
  TuAllProgressBar *all = nullptr;
  TuInfLable *status = nullptr;
  // Takes the first widget of each control type among the window's components.
  for (QWidget *w : window.components()) {
    current = current ? current : dynamic_cast<TuCurProgressBar *>(w);
    all = all ? all : dynamic_cast<TuAllProgressBar *>(w);
    status = status ? status : dynamic_cast<TuInfLable *>(w);
  }
  ASSERT_TRUE(current && all && status);

  // Slow answers: the window's own timer must keep ticking meanwhile.
  LoopbackHttp http;
  const QByteArray body(70000, 'v');
  http.server().Get(R"(/(\w+)\.dat)", [&](const httplib::Request &, httplib::Response &res) {
    // Each request sleeps 300 ms, so the three downloads take at least 900 ms, during which the 20
    // ms ticker could fire about 45 times. Requiring 20 ticks shows the window's thread stayed
    // free.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(body.constData(), body.size(), "application/octet-stream");
  });
  ASSERT_TRUE(http.Start());
  TServerInfo info;
  for (const char *name : {"first", "second", "third"}) {
    TUpdateItem &item = info.UpdateItems.Add();
    item.FileName = QString::fromLatin1(name) + ".dat";
    item.Url = http.url("/" + item.FileName);
    // third.dat is the only background item, which is why the overall bar ends at 1 of 1.
    item.DownType = item.FileName == "third.dat" ? dtBackground : dtSystem;
  }
  // base ends in "/" so file names append directly.
  const QString base = NewScratchSubdir("launcher") + '/';

  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  // The window serves both as the object whose thread receives progress and as the progress host.
  ASSERT_TRUE(RunOffWindowThread(window, window, [&](IUpdateProgressHost &progress) {
    RunCriticalUpdates(info, base, progress);
    RunBackgroundUpdates(info, base, progress);
  }));

  for (const char *name : {"first.dat", "second.dat", "third.dat"})
    EXPECT_EQ(ReadFileBytes(base + name), body) << name;
  EXPECT_GE(ticks, 20) << "the window's thread waited on the downloads";
  EXPECT_EQ(current->maximum(), body.size());
  EXPECT_EQ(current->position(), body.size());
  EXPECT_EQ(all->maximum(), 1) << "the background run counts its one item";
  EXPECT_EQ(all->position(), 1);
  EXPECT_EQ(status->captionText(), QStringLiteral("所有后台文件更新完成..."));
  EXPECT_EQ(status->fontColor(), clLime);
}

} // namespace
} // namespace vexa::update
