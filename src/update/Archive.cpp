/*
 * Unpacks zip and RAR archives with libarchive in two passes over the same file. The first pass,
 * listMembers, reads every header. It refuses the whole archive on an unsafe name, too many
 * members or too large a declared total, and records each member's safe path, kind and
 * permissions. ExtractArchive then reopens the archive and walks its headers again in step with
 * that list, so both passes must meet the members in the same order. Files are written block by
 * block with the byte budget checked on the real output, and each folder is created once.
 */
#include "update/Archive.h"

#include "common/Ansi.h"
#include "core/Trace.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>

namespace vexa::update {
namespace {

struct ReaderDeleter {
  // archive_read_free also closes the archive, so a throw at any point after opening releases the
  // reader.
  void operator()(archive *reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// libarchive leaves the error text unset for some damaged archives.
std::string errorText(archive *reader) {
  const char *text = archive_error_string(reader);
  return text ? text : "damaged archive";
}

Reader openReader(const QString &path) {
  Reader reader(archive_read_new());
  if (!reader)
    throw ArchiveError("libarchive cannot create a reader");
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_rar(reader.get());
  archive_read_support_format_rar5(reader.get());
  // 64 KiB is the block size libarchive reads the file in.
  if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 64 * 1024) !=
      ARCHIVE_OK)
    throw ArchiveError("cannot open archive " + path.toStdString() + ": " +
                       errorText(reader.get()));
  return reader;
}

bool startsWithDriveLetter(const QString &name) {
  // Runs after backslashes have become slashes, so "C:\x" and "c:x" are both caught.
  return name.size() >= 2 && name[1] == QChar(':') && name[0].isLetter();
}

QString memberName(archive_entry *entry) {
  if (const char *utf8 = archive_entry_pathname_utf8(entry))
    return QString::fromUtf8(utf8);
  if (const wchar_t *wide = archive_entry_pathname_w(entry))
    return QString::fromWCharArray(wide);
  const char *raw = archive_entry_pathname(entry);
  // Names that are neither UTF-8 nor wide fall back to the raw bytes, decoded as ANSI.
  return raw ? FromAnsi(QByteArray(raw)) : QString();
}

enum class MemberKind { File, Folder, Skipped };

MemberKind kindOf(archive_entry *entry) {
  switch (archive_entry_filetype(entry)) {
  case AE_IFREG:
    // A regular entry that carries a hard-link target is a hard link and is left out like other
    // links.
    return archive_entry_hardlink(entry) ? MemberKind::Skipped : MemberKind::File;
  case AE_IFDIR:
    return MemberKind::Folder;
  default:
    return MemberKind::Skipped;
  }
}

struct Member {
  QString path;
  MemberKind kind;
  mode_t permissions;
};

// The first pass: every name is judged and the declared sizes are added up.
std::vector<Member> listMembers(const QString &archivePath, const ArchiveBudget &budget,
                                qint64 &declared) {
  Reader reader = openReader(archivePath);
  std::vector<Member> members;
  declared = 0;
  archive_entry *entry = nullptr;
  int status = ARCHIVE_OK;
  // ARCHIVE_WARN still delivers a usable header, so the walk goes on.
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK ||
         status == ARCHIVE_WARN) {
    const QString name = memberName(entry);
    const QString path = SafeMemberPath(name);
    if (path.isEmpty())
      throw ArchiveError("unsafe member name \"" + name.toStdString() + "\" in " +
                         archivePath.toStdString());
    // The count is checked before the push, so with maxMembers 2 the third header throws.
    if (static_cast<int>(members.size()) >= budget.maxMembers)
      throw ArchiveError("more than " + std::to_string(budget.maxMembers) + " members in " +
                         archivePath.toStdString());
    // A member without a declared size adds nothing here; the per-block check in writeMember still
    // limits it.
    if (archive_entry_size_is_set(entry))
      declared += archive_entry_size(entry);
    if (declared > budget.maxTotalBytes)
      throw ArchiveError("members of " + archivePath.toStdString() + " exceed " +
                         std::to_string(budget.maxTotalBytes) + " bytes");
    members.push_back({path, kindOf(entry), archive_entry_perm(entry)});
  }
  // Any end other than EOF means the header walk broke off, and the archive is refused.
  if (status != ARCHIVE_EOF)
    throw ArchiveError("cannot read archive " + archivePath.toStdString() + ": " +
                       errorText(reader.get()));
  return members;
}

// The member's read and execute bits for everyone, never set-id bits or others' write; the
// owner may always read and write. A game module's executables must stay executable.
void applyPermissions(const QString &target, mode_t stored) {
  namespace fs = std::filesystem;
  // Stored 04777 becomes 0755, since the mask drops the set-id bit and others' write; stored 0400
  // becomes 0600 after the owner bits are added.
  const auto kept =
      static_cast<fs::perms>(stored & 0755) | fs::perms::owner_read | fs::perms::owner_write;
  std::error_code ignored;
  // A failure to set permissions is ignored, and the file keeps the mode it was created with.
  fs::permissions(QFile::encodeName(target).toStdString(), kept, ignored);
}

void writeMember(archive *reader, const QString &target, qint64 &written,
                 const ArchiveBudget &budget, const std::function<bool()> &progress) {
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw ArchiveError("cannot write " + target.toStdString());
  const void *block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int status = ARCHIVE_OK;
  while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
    // written runs across all members, so the budget limits the whole archive, not each file.
    written += static_cast<qint64>(size);
    // Declared sizes can lie; the budget holds for the bytes really unpacked.
    if (written > budget.maxTotalBytes)
      throw ArchiveError("unpacked members exceed " + std::to_string(budget.maxTotalBytes) +
                         " bytes");
    // Each block goes to the offset libarchive reports, which can skip ahead for sparse data.
    if (!out.seek(offset) || out.write(static_cast<const char *>(block),
                                       static_cast<qint64>(size)) != static_cast<qint64>(size))
      throw ArchiveError("cannot write " + target.toStdString());
    // A false from progress stops the extraction; files already written stay on disk.
    if (progress && !progress())
      throw ArchiveError("unpacking abandoned");
  }
  if (status != ARCHIVE_EOF)
    throw ArchiveError("cannot unpack " + target.toStdString() + ": " + errorText(reader));
}

} // namespace

QString SafeMemberPath(const QString &name) {
  QString unified = name;
  unified.replace(QChar('\\'), QChar('/'));
  if (unified.startsWith(QChar('/')) || startsWithDriveLetter(unified) ||
      unified.contains(QChar(u'\0')))
    return {};
  QStringList kept;
  // SkipEmptyParts drops doubled and trailing slashes. "a/./b/../c" keeps [a], then [a,b], then
  // [a], then [a,c], giving "a/c"; "../x" returns empty, and "a/.." joins to an empty string,
  // naming nothing.
  const QStringList segments = unified.split(QChar('/'), Qt::SkipEmptyParts);
  for (const QString &segment : segments) {
    if (segment == QLatin1String("."))
      continue;
    if (segment == QLatin1String("..")) {
      if (kept.isEmpty())
        return {};
      kept.removeLast();
      continue;
    }
    kept.append(segment);
  }
  return kept.join(QChar('/'));
}

QStringList ExtractArchive(const QString &archivePath, const QString &destination,
                           const ArchiveBudget &budget, const ExtractProgress &progress) {
  qint64 declared = 0;
  // The first pass throws before any folder is created or any byte is written.
  const std::vector<Member> members = listMembers(archivePath, budget, declared);
  const QString root = QDir::cleanPath(destination);
  if (!QDir().mkpath(root))
    throw ArchiveError("cannot create " + root.toStdString());

  Reader reader = openReader(archivePath);
  QStringList files;
  qint64 written = 0;
  std::function<bool()> report;
  if (progress)
    report = [&] { return progress(written, declared); };
  // Thousands of members share a few folders: each is made once.
  QSet<QString> folders;
  const auto makeFolder = [&folders](const QString &folder) {
    // A folder is remembered only once mkpath succeeds, so a failed one is tried again; the
    // failure shows up when writeMember cannot open the file.
    if (!folders.contains(folder) && QDir().mkpath(folder))
      folders.insert(folder);
  };
  archive_entry *entry = nullptr;
  for (const Member &member : members) {
    // The loop relies on this pass meeting as many headers as the first; a header that fails to
    // read now throws even after earlier members were written.
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      throw ArchiveError("cannot read archive " + archivePath.toStdString() + ": " +
                         errorText(reader.get()));
    const QString target = root + QChar('/') + member.path;
    switch (member.kind) {
    case MemberKind::Folder:
      makeFolder(target);
      break;
    case MemberKind::File:
      // section(…, 0, -2) drops the last segment, so "root/a/b.txt" gives "root/a".
      makeFolder(target.section(QChar('/'), 0, -2));
      writeMember(reader.get(), target, written, budget, report);
      applyPermissions(target, member.permissions);
      files.append(member.path);
      break;
    case MemberKind::Skipped:
      // The data of a skipped member is never read; libarchive passes over it at the next header.
      DebugOut(QStringLiteral("archive member left out (link or special file): ") + member.path);
      break;
    }
  }
  return files;
}

} // namespace vexa::update
