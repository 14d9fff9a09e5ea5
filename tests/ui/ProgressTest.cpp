/*
 * Tests ProgressRange's ordering rules and the main window's progress events. ProgressRange keeps
 * minimum, position and maximum in order over the full signed 64-bit span: setters that would
 * invert the range are refused, positions are clamped and advance saturates. RunSteps applies one
 * table of steps to a single range in order, so each row's expectation depends on the rows before
 * it. The event fixture builds two current bars, one overall bar and a status label, then drives
 * them through the window's item and download callbacks.
 */
#include "SkinTestSupport.h"

#include "core/Globals.h"
#include "core/Trace.h"
#include "ui/windows/MainForm.h"
#include "ui/controls/ProgressBars.h"
#include "ui/controls/SkinLabels.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexa {
namespace {

using namespace test;

// 2^40 is 1,099,511,627,776, well past the 32-bit limit, so values built from it need 64-bit
// storage.
constexpr std::int64_t kBig = std::int64_t(1) << 40; // beyond 32 bits

struct RangeStep {
  const char *what;
  std::function<void(ProgressRange &)> apply;
  std::int64_t min, max, position;
};

// Applies each step in turn and checks the range after it.
template <std::size_t N> void RunSteps(ProgressRange &range, const RangeStep (&steps)[N]) {
  for (const RangeStep &step : steps) {
    SCOPED_TRACE(step.what);
    step.apply(range);
    EXPECT_EQ(range.minimum(), step.min);
    EXPECT_EQ(range.maximum(), step.max);
    EXPECT_EQ(range.position(), step.position);
  }
}

TEST(ProgressRange, KeepsMinimumPositionMaximumInOrder) {
  ProgressRange range;
  const RangeStep steps[] = {
      {"defaults", [](ProgressRange &) {}, 0, 100, 0},
      {"position inside", [](ProgressRange &r) { r.setPosition(40); }, 0, 100, 40},
      {"position above is clamped", [](ProgressRange &r) { r.setPosition(500); }, 0, 100, 100},
      {"position below is clamped", [](ProgressRange &r) { r.setPosition(-3); }, 0, 100, 0},
      {"64-bit maximum", [](ProgressRange &r) { r.setMaximum(kBig); }, 0, kBig, 0},
      {"64-bit position", [](ProgressRange &r) { r.setPosition(kBig - 1); }, 0, kBig, kBig - 1},
      {"lower maximum clamps position", [](ProgressRange &r) { r.setMaximum(50); }, 0, 50, 50},
      {"maximum below minimum ignored",
       [](ProgressRange &r) {
         // A minimum of 10 is accepted because the position is 50, but a maximum of 5 would fall
         // below it and is refused.
         r.setMinimum(10);
         r.setMaximum(5);
       },
       10, 50, 50},
      {"minimum above maximum ignored", [](ProgressRange &r) { r.setMinimum(51); }, 10, 50, 50},
      {"raised minimum clamps position",
       [](ProgressRange &r) {
         // Position 12 and then a minimum of 20 pull the position up to 20.
         r.setPosition(12);
         r.setMinimum(20);
       },
       20, 50, 20},
      {"empty range", [](ProgressRange &r) { r.setMaximum(20); }, 20, 20, 20},
      {"advance stops at maximum", [](ProgressRange &r) { r.advance(1); }, 20, 20, 20},
      {"advance without overflow",
       [](ProgressRange &r) {
         // Advancing 5 from one below the int64 maximum would overflow; the expected result
         // saturates at the maximum.
         r.setMaximum(std::numeric_limits<std::int64_t>::max());
         r.setPosition(std::numeric_limits<std::int64_t>::max() - 1);
         r.advance(5);
       },
       20, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
  };
  RunSteps(range, steps);
}

// setRange replaces both ends at once, so a range wholly above or below the old one is accepted,
// though setting either end alone would invert it. The position is clamped into the new range; for
// example, -10 stays -10 in [-20, 30]. An inverted range returns false and changes nothing.
TEST(ProgressRange, SetRangeMovesBothEndsWhereverTheNewRangeLies) {
  ProgressRange range;
  range.setPosition(40);
  const RangeStep steps[] = {
      {"wholly above", [](ProgressRange &r) { EXPECT_TRUE(r.setRange(200, kBig)); }, 200, kBig,
       200},
      {"wholly below", [](ProgressRange &r) { EXPECT_TRUE(r.setRange(-kBig, -10)); }, -kBig, -10,
       -10},
      {"overlapping", [](ProgressRange &r) { EXPECT_TRUE(r.setRange(-20, 30)); }, -20, 30, -10},
      {"inverted is refused whole", [](ProgressRange &r) { EXPECT_FALSE(r.setRange(50, 40)); }, -20,
       30, -10},
      {"empty", [](ProgressRange &r) { EXPECT_TRUE(r.setRange(7, 7)); }, 7, 7, 7},
  };
  RunSteps(range, steps);
}

TEST(ProgressRange, FractionSpansTheFull64BitRange) {
  ProgressRange range;
  // The maximum is raised before the minimum is lowered, so neither call inverts the range.
  ASSERT_TRUE(range.setMinimum(0));
  ASSERT_TRUE(range.setMaximum(std::numeric_limits<std::int64_t>::max()));
  ASSERT_TRUE(range.setMinimum(std::numeric_limits<std::int64_t>::min()));
  // With the minimum at -2^63 and the maximum at 2^63-1, position 0 lies 2^63 above the minimum in
  // a span of 2^64-1, about 0.5. That span does not fit in int64.
  range.setPosition(0);
  EXPECT_NEAR(range.fraction(), 0.5, 1e-9);
  range.setPosition(std::numeric_limits<std::int64_t>::max());
  EXPECT_DOUBLE_EQ(range.fraction(), 1.0);
}

class ProgressEventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    window = std::make_unique<TMainForm>();
    // The skin gives pbCur1 Max 1000 and Position 10 and gives pbAll Position 60, yet the first
    // test expects every bar to be empty after the build.
    window->BuildWindow(StoredSkin(MainFormTree({
        Component("TuCurProgressBar", "pbCur1",
                  {Prop("Max", Int(1000)), Prop("Position", Int(10))}),
        Component("TuCurProgressBar", "pbCur2"),
        Component("TuAllProgressBar", "pbAll", {Prop("Position", Int(60))}),
        Component("TuInfLable", "lblStatus"),
    })));
    for (QWidget *w : window->components()) {
      if (auto *bar = dynamic_cast<TuCurProgressBar *>(w))
        current.push_back(bar);
      if (auto *bar = dynamic_cast<TuAllProgressBar *>(w))
        all = bar;
    }
    ASSERT_EQ(current.size(), 2u);
    ASSERT_NE(all, nullptr);
  }
  // Both current bars must share the same range and position.
  void expectCurrent(std::int64_t min, std::int64_t max, std::int64_t position) {
    for (SkinProgressBar *bar : current) {
      EXPECT_EQ(bar->minimum(), min);
      EXPECT_EQ(bar->maximum(), max);
      EXPECT_EQ(bar->position(), position);
    }
  }

  std::unique_ptr<TMainForm> window;
  std::vector<SkinProgressBar *> current;
  SkinProgressBar *all = nullptr;
};

TEST_F(ProgressEventsTest, BuildingTheWindowEmptiesEveryBar) {
  expectCurrent(0, 0, 0);
  EXPECT_EQ(all->maximum(), 0);
  EXPECT_EQ(all->position(), 0);
}

TEST_F(ProgressEventsTest, EventsMoveTheBarsAsTheUpdateRunsReport) {
  all->setMaximum(3);
  // itemStarted resets the current bars to 0..100 at position 0; downloadBegan then sets their
  // maximum to the download size.
  window->itemStarted();
  expectCurrent(0, 100, 0);
  window->downloadBegan(5 * kBig);
  expectCurrent(0, 5 * kBig, 0);
  window->progress(5 * kBig, 2 * kBig);
  expectCurrent(0, 5 * kBig, 2 * kBig);
  window->progress(5 * kBig, 7 * kBig); // beyond the maximum: clamped
  expectCurrent(0, 5 * kBig, 5 * kBig);
  // A total of -4 is refused as a maximum, yet the done value 3 still moves the position within
  // the old range.
  window->progress(-4, 3); // a maximum below the minimum is ignored
  expectCurrent(0, 5 * kBig, 3);
  // downloadEnded advances the overall bar by one; itemFinished fills the current bars and
  // advances it again, stopping at the maximum of 3.
  window->downloadEnded();
  EXPECT_EQ(all->position(), 1);
  window->itemFinished();
  expectCurrent(0, 5 * kBig, 5 * kBig);
  EXPECT_EQ(all->position(), 2);
  window->itemFinished();
  window->itemFinished(); // the overall bar stops at its maximum
  EXPECT_EQ(all->position(), 3);
}

TEST(ProgressEvents, StatusTextGoesToTheStatusLineAsInformation) {
  TMainForm window;
  window.FormCreate(StoredSkin(MainFormTree({Component("TuInfLable", "lblStatus")})));
  // statusText writes to the status label in lime, the same colour Print uses for kind 0.
  window.statusText(QStringLiteral("下载完成"));
  auto *label = dynamic_cast<TuInfLable *>(window.components().at(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->captionText(), QStringLiteral("下载完成"));
  EXPECT_EQ(label->fontColor(), clLime);
}

} // namespace
} // namespace vexa
