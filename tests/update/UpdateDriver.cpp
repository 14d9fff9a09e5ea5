// Runs one real update step to its end, so that a test can kill it anywhere on the way:
//   update-driver module WINURL RESVER GAMEDIR        the game-module update
//   update-driver file URL MD5 BASEDIR FILENAME       one update item over HTTP
// Exits 0 when the work is done (now or by an earlier run), 1 when not, 2 on wrong arguments.
// Like the launcher's start, it first removes what a killed run left in GAMEDIR or BASEDIR and
// the temporary directory.
#include "common/TempFiles.h"
#include "core/Globals.h"
#include "directory/ServerInfo.h"
#include "update/ModuleUpdate.h"
#include "update/UpdateTools.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

using namespace vexa;
using namespace vexa::update;

namespace {

int RunModuleUpdate(const QStringList &args) {
  g_sGamePath = args[2];
  TDownLoads downLoads(false, false, {args[0], args[1], args[2]});
  while (!downLoads.Finished())
    QThread::msleep(10);
  return downLoads.Progress().state.load() == usDone ? 0 : 1;
}

int RunFileUpdate(const QStringList &args) {
  TUpdateItem item;
  item.Url = args[0];
  item.Code = args[1];
  item.FileName = args[3];
  const std::unique_ptr<TUpdateTool> tool = TUpdateTool::CreateTool(item);
  tool->BaseDir = args[2];
  QString status;
  tool->OnStatus = [&status](TUpdateItem &, const QString &text) { status = text; };
  tool->Run();
  if (!tool->NeedUpdate())
    return 0;
  std::fprintf(stderr, "file update not finished: %s\n", qUtf8Printable(status));
  return 1;
}

void RemoveLeftovers(const QString &dir) {
  StaleTempSweep sweep;
  sweep.writtenDirs = {dir};
  sweep.processStart = QDateTime::currentDateTime();
  for (const QString &path : RemoveStaleTempFiles(sweep))
    std::fprintf(stderr, "removed %s\n", qUtf8Printable(path));
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const QString mode = args.isEmpty() ? QString() : args.takeFirst();
  if (args.size() >= 3)
    RemoveLeftovers(args[2]);
  if (mode == QLatin1String("module") && args.size() == 3)
    return RunModuleUpdate(args);
  if (mode == QLatin1String("file") && args.size() == 4)
    return RunFileUpdate(args);
  std::fprintf(stderr, "usage: update-driver module WINURL RESVER GAMEDIR | file URL MD5 BASEDIR "
                       "FILENAME\n");
  return 2;
}
