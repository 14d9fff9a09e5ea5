// Runs the game-module update window against an operator site, for looking at it under a
// display:  update-window-preview --url WINURL --game DIR [--repair]
#include "core/Globals.h"
#include "directory/Modinfo.h"
#include "ui/dialogs/UpgradeDownload.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"url", "Base address of the version file and packages.", "winURL"});
  parser.addOption({"game", "Game directory to update.", "dir"});
  parser.addOption({"repair", "Fetch the main package again."});
  parser.process(app);
  if (!parser.isSet("url") || !parser.isSet("game"))
    parser.showHelp(2);
  vexa::TModinfo modinfo;
  modinfo.winURL = parser.value("url");
  vexa::g_sGamePath = QDir(parser.value("game")).absolutePath() + u'/';
  vexa::ShowUpdateWindow(parser.isSet("repair"), modinfo);
  return 0;
}
