#include "common/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace vexa {
namespace {

// The names this program makes in the temporary directory: "tmpXXXX.tmp", GUID unpack
// directories and GUID scripts. A name must be noted as well before it is removed.
const QRegularExpression &TempNamePattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^(tmp[0-9A-F]{4}\\.tmp|[0-9A-F]{32}(\\.sh)?)$"));
  return pattern;
}

const QRegularExpression &PartialCopyPattern() {
  static const QRegularExpression pattern(QStringLiteral("^\\..+\\.vexa-[A-Za-z0-9]{6}$"));
  return pattern;
}

// Kept outside the temporary directory, which this program leaves as it found it. It holds
// whole paths: a start with another temporary directory leaves the old one's names alone.
QString NotedNamesPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/vexa-launcher/temp-names");
}

QStringList ReadNotedNames() {
  QFile file(NotedNamesPath());
  if (QFileInfo(file).isSymLink() || !file.open(QIODevice::ReadOnly))
    return {};
  constexpr qint64 kMaxNotedBytes = 1 << 20;
  return QString::fromUtf8(file.read(kMaxNotedBytes)).split(u'\n', Qt::SkipEmptyParts);
}

// Rewritten whole through a new file, and removed once empty; two launchers noting at once may
// lose a name, which then only stays unremoved.
void WriteNotedNames(const QStringList &paths) {
  const QString path = NotedNamesPath();
  if (QFileInfo(path).isSymLink())
    return;
  if (paths.isEmpty()) {
    QFile::remove(path);
    return;
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  const QByteArray text = (paths.join(u'\n') + u'\n').toUtf8();
  if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
    file.commit();
}

// A noted path this start may judge: our name, directly in the current temporary directory.
bool InTempDirectory(const QString &path) {
  const QFileInfo info(path);
  return info.absolutePath() == UserTempDirectory() &&
         TempNamePattern().match(info.fileName()).hasMatch();
}

class Sweeper {
public:
  explicit Sweeper(const StaleTempSweep &sweep) : sweep_(sweep), budget_(sweep.maxEntries) {}

  void partialCopies(const QString &dir, int depth) {
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
      if (--budget_ < 0)
        return;
      if (entry.isSymLink())
        continue;
      if (entry.isDir()) {
        if (depth < sweep_.maxDepth)
          partialCopies(entry.filePath(), depth + 1);
      } else if (entry.isFile() && PartialCopyPattern().match(entry.fileName()).hasMatch() &&
                 entry.lastModified() < sweep_.processStart) {
        remove(entry);
      }
    }
  }

  void notedNames() {
    const QDateTime quietSince = std::min(
        sweep_.processStart, QDateTime::currentDateTime().addSecs(-sweep_.tempQuietSeconds));
    QStringList kept;
    for (const QString &path : ReadNotedNames()) {
      const QFileInfo entry(path);
      if (!entry.exists() && !entry.isSymLink())
        continue;
      if (InTempDirectory(path) && !entry.isSymLink() && entry.lastModified() < quietSince)
        remove(entry);
      else
        kept << path;
    }
    WriteNotedNames(kept);
  }

  QStringList removed;

private:
  void remove(const QFileInfo &entry) {
    const bool done = entry.isDir() ? QDir(entry.filePath()).removeRecursively()
                                    : QFile::remove(entry.filePath());
    if (done)
      removed << entry.filePath();
  }

  const StaleTempSweep &sweep_;
  qint64 budget_;
};

} // namespace

QString UserTempDirectory() {
  return QDir::cleanPath(QDir::tempPath());
}

QString NewGuidHex() {
  return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

QString CreateTempFileName() {
  const QDir dir(UserTempDirectory());
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    const auto unique = QRandomGenerator::global()->bounded(1, 0x10000);
    const QString path =
        dir.filePath(QStringLiteral("tmp%1.tmp")
                         .arg(QString::number(unique, 16).toUpper().rightJustified(4, QChar('0'))));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      RecordTempName(path);
      return path;
    }
  }
  throw std::runtime_error("no free temporary file name");
}

void RecordTempName(const QString &path) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (!InTempDirectory(clean))
    return;
  // Names whose files are gone are dropped here, so that the list stays short.
  QStringList paths;
  for (const QString &noted : ReadNotedNames()) {
    const QFileInfo entry(noted);
    if (noted != clean && (entry.exists() || entry.isSymLink()))
      paths << noted;
  }
  WriteNotedNames(paths << clean);
}

QString PartialCopyTemplate(const QString &target) {
  const QFileInfo info(target);
  return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
         QStringLiteral(".vexa-XXXXXX");
}

QStringList RemoveStaleTempFiles(const StaleTempSweep &sweep) {
  Sweeper sweeper(sweep);
  for (const QString &dir : sweep.writtenDirs)
    sweeper.partialCopies(dir, 0);
  sweeper.notedNames();
  return sweeper.removed;
}

} // namespace vexa
