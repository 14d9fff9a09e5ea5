// Shows the launcher window built from the default skin with sample content, for looking at it
// under a real or virtual display.
//   skin-preview [--colour-keyed] [--no-server] [--seconds N]
#include "core/Globals.h"
#include "core/Trace.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/windows/MainForm.h"
#include "ui/skin/SkinCodec.h"
#include "ui/windows/SplashForm.h"
#include "ui/controls/WebBrowser.h"
#include "ui/forms/ComponentStream.h"
#include "ui/forms/TextForm.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {
// Returns an empty array both when the file cannot be opened and when it is empty, so the caller
// treats the two alike.
QByteArray ReadFileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const bool colourKeyed = args.contains(QStringLiteral("--colour-keyed"));
  const qsizetype secondsAt = args.indexOf(QStringLiteral("--seconds"));
  // Index 0 is the program name, so only a later "--seconds" counts; a missing or non-numeric
  // value after it gives 0, which later means no timer.
  const int seconds = secondsAt > 0 ? args.value(secondsAt + 1).toInt() : 0;

  using namespace vexa;
  // Set before the background window is built, because that window takes its title from g_sTitle
  // when it is constructed.
  g_sTitle = QStringLiteral("维克萨远航");
  const QByteArray text = ReadFileBytes(QStringLiteral(LAUNCHER_DEFAULT_SKIN));
  if (text.isEmpty()) {
    std::fprintf(stderr, "skin-preview: cannot read %s\n", LAUNCHER_DEFAULT_SKIN);
    return 1;
  }
  // Decodes the text skin, compiles it to an object tree, writes it as a component stream and
  // packs it, giving the same bytes StoredSkin makes from a tree, so FormCreate gets the stored
  // form.
  const QByteArray stored = PackSkinStream(
      forms::WriteComponentStream(forms::CompileTextForm(forms::DecodeTextForm(text))));

  TSplashForm_Login_Vexa splash(colourKeyed ? TSplashForm_Login_Vexa::Background::ColourKeyed
                                            : TSplashForm_Login_Vexa::Background::Detect);
  // The background window owns the launcher window and deletes it, so nothing here frees it.
  auto *window = new TMainForm(&splash);
  // Group nodes are drawn yellow; a server is lime when its UserRole flag is true and red
  // otherwise.
  window->setTreeDrawHandler([](const QTreeWidgetItem &node) -> std::optional<QColor> {
    if (!node.parent())
      return ToQColor(clYellow);
    return ToQColor(node.data(0, Qt::UserRole).toBool() ? clLime : clRed);
  });
  window->FormCreate(stored);
  splash.show();

  // Each accessor is checked because a skin without that control gives no widget to fill.
  if (TuTreeView *tree = window->serverTree()) {
    const std::pair<const char *, QStringList> groups[] = {
        {"电信专区", {"晨港一区 (火爆)", "晨港二区 (良好)", "琥珀湾 (维护)"}},
        {"网通专区", {"潮汐归航 (良好)", "星火长夜 (新区)"}}};
    for (const auto &[group, servers] : groups) {
      auto *node = new QTreeWidgetItem(tree, {QString::fromUtf8(group)});
      for (const QString &server : servers) {
        auto *child = new QTreeWidgetItem(node, {server});
        // The flag is false only for labels containing "维护", so "琥珀湾 (维护)" is drawn red.
        child->setData(0, Qt::UserRole, !server.contains(QStringLiteral("维护")));
      }
    }
    tree->expandAll();
    // Selects the second server of the first group, "晨港二区 (良好)".
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
  }
  if (TuResolutionCombobox *box = window->resolutionBox()) {
    box->addItems({"1600x900", "1440x900", "1366x768", "1360x768", "1280x800", "1280x768",
                   "1152x864", "1024x768", "800x600"});
    // Index 7 of the list above is "1024x768".
    box->setCurrentIndex(7);
  }
  if (TuWebBrowser *browser = window->webBrowser())
    browser->setHtml(QStringLiteral(
        "<html><body style='margin:0;background:#0b0908;color:#d8d0c0;font:13px \"Noto Sans CJK "
        "SC\";'><div style='padding:14px 18px'><h3 style='color:#f0d9a0;margin:0 0 10px'>"
        "游戏公告</h3><p>【新区】星火长夜今晚20:00开启，首日登录即送航海图！</p>"
        "<p>【活动】琥珀湾帆船赛报名开始，冠军船队获得灯塔旗帜。</p>"
        "<p>【维护】每周三 06:00–08:00 例行维护，请提前下线。</p></div></body></html>"));
  // Five items overall, three finished, one started, then a progress of 62 against 100.
  window->setOverallTotal(5);
  for (int item = 0; item < 3; ++item)
    window->itemFinished();
  window->itemStarted();
  window->progress(100, 62);
  Print(0, QStringLiteral("服务器状态良好"));
  // With "--no-server" SetAccountButtons is never called.
  if (!args.contains(QStringLiteral("--no-server")))
    window->SetAccountButtons(true);

  if (seconds > 0)
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}
