/*
 * Reads and writes the INI document line by line. parse() splits the decoded text into lines, and
 * parseLine() appends each one to the last section, so sections_ follows the file's order and
 * toBytes() writes the same sequence back. Lookups and setters match section names and then keys
 * without regard to case, and take the first match. Duplicate sections and keys are kept, but only
 * the first is seen. The setters refuse any text that toBytes() could not write in a form parse()
 * reads back unchanged.
 */
#include "core/IniFile.h"

#include <QStringDecoder>
#include <QStringList>

namespace vexa {
namespace {

constexpr QChar kByteOrderMark(0xFEFF);

// A text that fits on one line between its neighbours and survives the parser's trimming.
bool fitsOnALine(const QString &text) {
  // The trimmed comparison rejects leading or trailing blanks, which parseLine would strip: " a"
  // would read back as "a".
  return text.isValidUtf16() && text == text.trimmed() && !text.contains('\n') &&
         !text.contains('\r');
}

bool writableSection(const QString &name) {
  return !name.isEmpty() && fitsOnALine(name);
}

bool writableKey(const QString &key) {
  // A '=' would move the split point, and ';' or '#' would turn the line into a comment. A leading
  // '[' can form a header: key "[a" with value "b]" writes "[a=b]".
  return !key.isEmpty() && fitsOnALine(key) && !key.contains('=') && !key.startsWith(';') &&
         !key.startsWith('#') && !key.startsWith('[');
}

} // namespace

bool IniFile::parse(const QByteArray &utf8) {
  // The unnamed section holds lines before any header. parseLine always appends to back(), so the
  // vector must not be empty while parsing.
  sections_.assign(1, Section{});
  QStringDecoder decoder(QStringDecoder::Utf8); // skips a leading byte-order mark
  const QString text = decoder.decode(utf8);
  // split always yields at least one element. A final '\n' leaves an empty last element, which is
  // dropped so "a=1\n" gains no blank entry. Empty input gives a document with only the unnamed
  // section.
  QStringList lines = text.split('\n');
  if (lines.back().isEmpty())
    lines.removeLast(); // what follows the final line break
  bool ok = !decoder.hasError();
  for (qsizetype i = 0; ok && i < lines.size(); ++i)
    ok = parseLine(lines[i]);
  if (!ok)
    sections_.clear();
  return ok;
}

bool IniFile::parseLine(QString line) {
  // All trailing CRs are removed, so CRLF files parse like LF files. toBytes() writes LF only.
  while (line.endsWith('\r'))
    line.chop(1);
  const QString content = line.trimmed();
  if (content.isEmpty() || content.startsWith(';') || content.startsWith('#')) {
    // Comments and blanks keep their untrimmed text under an empty key, so indentation survives a
    // save.
    sections_.back().entries.push_back({QString(), line});
    return true;
  }
  if (content.startsWith('[') && content.endsWith(']')) {
    const QString name = content.mid(1, content.size() - 2).trimmed();
    sections_.push_back(Section{name, {}});
    return !name.isEmpty(); // a nameless header would be written as no header at all
  }
  const qsizetype eq = content.indexOf('=');
  // eq == 0 is an empty key and -1 is no '=' at all; both make the whole parse fail. The value may
  // hold '=': "a=b=c" gives key "a" and value "b=c".
  if (eq <= 0)
    return false;
  sections_.back().entries.push_back({content.left(eq).trimmed(), content.mid(eq + 1).trimmed()});
  return true;
}

QByteArray IniFile::toBytes() const {
  QString out;
  for (const Section &section : sections_) {
    if (!section.name.isEmpty())
      out += '[' + section.name + "]\n";
    for (const Entry &e : section.entries)
      out += e.key.isEmpty() ? QString(e.value + '\n') : QString(e.key + '=' + e.value + '\n');
  }
  // A key that starts with a byte-order mark keeps it only behind one the reader skips.
  if (out.startsWith(kByteOrderMark))
    out.prepend(kByteOrderMark);
  return out.toUtf8();
}

// Skips the unnamed section, so entries before the first header can never be looked up or set.
IniFile::Section *IniFile::find(const QString &name) {
  for (Section &s : sections_)
    if (!s.name.isEmpty() && s.name.compare(name, Qt::CaseInsensitive) == 0)
      return &s;
  return nullptr;
}

const IniFile::Section *IniFile::find(const QString &name) const {
  return const_cast<IniFile *>(this)->find(name);
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const {
  if (const Section *s = find(section))
    for (const Entry &e : s->entries)
      if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0)
        return e.value;
  return std::nullopt;
}

bool IniFile::setValue(const QString &section, const QString &key, const QString &value) {
  // Every check runs before any change, so a refusal leaves the document exactly as it was.
  if (!writableSection(section) || !writableKey(key) || !fitsOnALine(value))
    return false;
  // After a failed parse() cleared everything, the unnamed first section is restored before a
  // named one is added.
  if (sections_.empty())
    sections_.push_back(Section{});
  Section *s = find(section);
  if (!s) {
    sections_.push_back(Section{section, {}});
    // The pointer is taken after push_back, because reallocation would invalidate one taken
    // earlier.
    s = &sections_.back();
  }
  for (Entry &e : s->entries)
    if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0) {
      e.value = value;
      return true;
    }
  // A new key goes at the end of its section, after any comments already there.
  s->entries.push_back({key, value});
  return true;
}

std::optional<int> IniFile::intValue(const QString &section, const QString &key) const {
  const auto text = value(section, key);
  if (!text)
    return std::nullopt;
  bool ok = false;
  // Only a "0x" prefix selects base 16: "0x1f" gives 31 and "-0x1" fails. Out-of-range values fail
  // too and give nullopt.
  const int v =
      text->startsWith("0x", Qt::CaseInsensitive) ? text->mid(2).toInt(&ok, 16) : text->toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<bool> IniFile::boolValue(const QString &section, const QString &key) const {
  const auto text = value(section, key);
  if (!text)
    return std::nullopt;
  if (text->compare("true", Qt::CaseInsensitive) == 0)
    return true;
  if (text->compare("false", Qt::CaseInsensitive) == 0)
    return false;
  // Other texts fall back to the integer reading: "2" gives true, "0" false, "yes" nullopt.
  const auto number = intValue(section, key);
  return number ? std::optional<bool>(*number != 0) : std::nullopt;
}

bool IniFile::setInt(const QString &section, const QString &key, int value) {
  return setValue(section, key, QString::number(value));
}

bool IniFile::setBool(const QString &section, const QString &key, bool value) {
  return setValue(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace vexa
