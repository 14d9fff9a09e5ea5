// Archive installation: libarchive's input, the member path checks and the budgets.
#include "FuzzSupport.h"

#include "update/Archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace vexa;

namespace {
// Each fuzz input is also tried as a member name. An empty result means the name was refused. A
// kept path must be relative, use only '/' as its separator, hold no NUL, and split into non-empty
// segments other than "." and "..". For example, a kept "a//b" would be a finding because of its
// empty middle segment.
void CheckMemberPath(const QString &name) {
  const QString path = update::SafeMemberPath(name);
  if (path.isEmpty())
    return;
  if (path.startsWith(QChar('/')) || path.contains(QChar('\\')) || path.contains(QChar(u'\0')))
    fuzz::Finding("a member path that is absolute or holds a separator of its own");
  for (const QString &segment : path.split(QChar('/')))
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
      fuzz::Finding("a member path with an empty, '.' or '..' segment");
}

// Nothing may land beside the destination: the sandbox holds the archive and the destination.
void CheckSandbox(const QString &sandbox, const QString &destination) {
  // Hidden and system entries are listed too, so a dot-file written beside the destination is
  // caught; only "input" and "target" may exist.
  const QStringList entries = QDir(sandbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                      QDir::Hidden | QDir::System);
  for (const QString &entry : entries)
    if (entry != QLatin1String("input") && entry != QLatin1String("target"))
      fuzz::Finding("an archive wrote beside its destination");
  // Walks the whole destination tree. Any symbolic link is a finding, wherever it points.
  QDirIterator it(destination,
                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (it.fileInfo().isSymLink())
      fuzz::Finding("an archive made a link");
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray input = fuzz::Bytes(data, size);
  CheckMemberPath(QString::fromUtf8(input));

  const QString sandbox = fuzz::ScratchDirectory();
  const QString archive = sandbox + QStringLiteral("/input");
  const QString destination = sandbox + QStringLiteral("/target");
  QFile file(archive);
  // A failed or short write leaves nothing real to test, so the target aborts instead of going on
  // with a partial file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
    fuzz::Finding("cannot write the input file");
  file.close();
  update::ArchiveBudget budget;
  budget.maxMembers = 256;
  // 8 << 20 is 8 MiB in all; together with the 256-member cap it keeps each run small.
  budget.maxTotalBytes = 8 << 20;
  try {
    // Every returned path must already be in its safe form, so SafeMemberPath must give it back
    // unchanged. ArchiveError is a refusal.
    for (const QString &path : update::ExtractArchive(archive, destination, budget))
      if (update::SafeMemberPath(path) != path)
        fuzz::Finding("an extracted member named by a path that is not safe");
  } catch (const update::ArchiveError &) {
  }
  // Also runs after a refused archive, because extraction may fail partway after writing some
  // members.
  CheckSandbox(sandbox, destination);
  // The scratch directory is shared by every run in the process, so the destination is removed and
  // the next input starts empty.
  QDir(destination).removeRecursively();
  return 0;
}
