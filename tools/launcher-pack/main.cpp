// launcher-pack: appends a configuration and a skin to a launcher executable, or shows what
// a packed launcher carries.
#include "Pack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

namespace {

// Prints the message and returns exit status 1, so callers can simply write return fail(...).
int fail(const QString &message) {
  std::fprintf(stderr, "launcher-pack: %s\n", qPrintable(message));
  return 1;
}

// Failures throw PackError so that they all reach the single catch in main.
QByteArray readFile(const QString &path, const char *what) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw vexa::pack::PackError(
        QStringLiteral("cannot read %1 %2: %3").arg(what, path, file.errorString()).toStdString());
  return file.readAll();
}

QJsonObject readConfig(const QString &path) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(readFile(path, "configuration"), &error);
  // error.offset is the position in the file's bytes where parsing stopped.
  if (error.error != QJsonParseError::NoError)
    throw vexa::pack::PackError(QStringLiteral("%1: %2 at offset %3")
                                    .arg(path, error.errorString())
                                    .arg(error.offset)
                                    .toStdString());
  // Valid JSON that is not an object, such as an array, is rejected because RecordFromJson reads
  // named members.
  if (!doc.isObject())
    throw vexa::pack::PackError(QStringLiteral("%1: not a JSON object").arg(path).toStdString());
  return doc.object();
}

// Writes the packed launcher atomically, keeping the base's permissions (the executable bit).
void writeOutput(const QString &path, const QByteArray &bytes, QFileDevice::Permissions perms) {
  QSaveFile out(path);
  // If the open, a short write or the commit fails, the existing target is left unchanged, because
  // QSaveFile replaces it only on commit.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
    throw vexa::pack::PackError(
        QStringLiteral("cannot write %1: %2").arg(path, out.errorString()).toStdString());
  // Permissions are applied to the file after commit; the result of setPermissions is not checked.
  QFile::setPermissions(path, perms);
}

// The browser engine plugin travels with the launcher: a packed launcher looks for it beside
// itself, so it is copied from beside the base when the output goes to another folder.
void copyBrowserPlugin(const QString &basePath, const QString &outPath) {
  const QString name = QStringLiteral("libvexa_browser.so");
  const QDir from = QFileInfo(basePath).absoluteDir(), to = QFileInfo(outPath).absoluteDir();
  // Nothing is copied when there is no plugin beside the base, or when the output goes to the same
  // folder, where the plugin already is.
  if (!from.exists(name) || from == to)
    return;
  writeOutput(to.filePath(name), readFile(from.filePath(name), "browser plugin"),
              QFile::permissions(from.filePath(name)));
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Packs a launcher:   launcher-pack --base LAUNCHER --config CONFIG.json [--skin SKIN] --out "
      "OUTPUT\nInspects one:       launcher-pack --inspect FILE");
  parser.addHelpOption();
  parser.addOptions({{"base", "Launcher executable to pack.", "LAUNCHER"},
                     {"config", "Configuration (JSON, one member per record field).", "CONFIG"},
                     {"skin", "Skin: a binary component stream or its text form.", "SKIN"},
                     {"out", "Packed launcher to write.", "OUTPUT"},
                     {"inspect", "Print what a packed launcher carries, as JSON.", "FILE"}});
  parser.process(app);
  try {
    // --inspect takes precedence; any packing options given along with it are ignored.
    if (parser.isSet("inspect")) {
      const QJsonObject info = vexa::pack::Inspect(parser.value("inspect"));
      std::fputs(QJsonDocument(info).toJson(QJsonDocument::Indented).constData(), stdout);
      return 0;
    }
    if (!parser.isSet("base") || !parser.isSet("config") || !parser.isSet("out"))
      return fail("--base, --config and --out are required (or --inspect FILE); see --help");
    const QString basePath = parser.value("base");
    const QByteArray base = readFile(basePath, "launcher");
    // The configuration is checked before the skin is read, so a bad configuration fails without
    // the skin file being opened.
    const vexa::TExeInfo record = vexa::pack::RecordFromJson(readConfig(parser.value("config")));
    const QByteArray skin =
        parser.isSet("skin")
            ? vexa::pack::SkinComponentStream(readFile(parser.value("skin"), "skin"))
            : QByteArray();
    // The output takes the base's permissions, so it is executable whenever the base is.
    writeOutput(parser.value("out"), vexa::pack::PackLauncher(base, record, skin),
                QFile::permissions(basePath));
    // The plugin is copied only after the launcher has been written. A failure here returns status
    // 1 even though the launcher file already exists.
    copyBrowserPlugin(basePath, parser.value("out"));
    return 0;
  } catch (const std::exception &e) {
    return fail(QString::fromUtf8(e.what()));
  }
}
