#pragma once
// Zip and RAR extraction through libarchive. Every member path is checked before anything is
// written: an archive with one hostile name is refused whole.
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace vexa::update {

class ArchiveError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Limits for one archive as a whole.
struct ArchiveBudget {
  int maxMembers = 100000;
  qint64 maxTotalBytes = 0x7FFFFFFF; // unpacked bytes of all members together
};

// The member path relative to the target with "/" separators, "." and empty segments removed
// and ".." applied; empty when the name is absolute, carries a drive letter, climbs above the
// target or names nothing.
QString SafeMemberPath(const QString &name);

// Unpacks the regular files and folders of a zip or RAR archive below destination (created
// when missing) and returns the files' relative paths in archive order. Links and other
// special members are left out: a link could lead a later write out of the target.
// Throws ArchiveError when the archive cannot be read, a name is unsafe or the budget is
// exceeded; nothing is written in the last two cases.
// Told after every block written: the bytes unpacked so far and the members' declared total.
// Returning false abandons the extraction with an ArchiveError.
using ExtractProgress = std::function<bool(qint64 written, qint64 declared)>;
QStringList ExtractArchive(const QString &archive, const QString &destination,
                           const ArchiveBudget &budget = {}, const ExtractProgress &progress = {});

} // namespace vexa::update
