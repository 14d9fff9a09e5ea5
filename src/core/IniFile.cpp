#include "core/IniFile.h"

namespace vexa {

bool IniFile::parse(const QString &text) {
  sections_.assign(1, Section{});
  for (QString line : text.split('\n')) {
    if (line.endsWith('\r'))
      line.chop(1);
    if (line.startsWith(QChar(0xFEFF)))
      line.remove(0, 1);
    const QString content = line.trimmed();
    if (content.isEmpty() || content.startsWith(';') || content.startsWith('#')) {
      sections_.back().entries.push_back({QString(), line});
    } else if (content.startsWith('[') && content.endsWith(']')) {
      sections_.push_back(Section{content.mid(1, content.size() - 2).trimmed(), {}});
    } else if (const qsizetype eq = content.indexOf('='); eq > 0) {
      sections_.back().entries.push_back(
          {content.left(eq).trimmed(), content.mid(eq + 1).trimmed()});
    } else {
      sections_.clear();
      return false;
    }
  }
  // Drop the trailing empty line that split() yields for a final line break.
  auto &last = sections_.back().entries;
  if (!last.empty() && last.back().key.isEmpty() && last.back().value.isEmpty())
    last.pop_back();
  return true;
}

QString IniFile::toText() const {
  QString out;
  for (const Section &section : sections_) {
    if (!section.name.isEmpty())
      out += '[' + section.name + "]\n";
    for (const Entry &e : section.entries)
      out += e.key.isEmpty() ? QString(e.value + '\n') : QString(e.key + '=' + e.value + '\n');
  }
  return out;
}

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

void IniFile::setValue(const QString &section, const QString &key, const QString &value) {
  if (sections_.empty())
    sections_.push_back(Section{});
  Section *s = find(section);
  if (!s) {
    sections_.push_back(Section{section, {}});
    s = &sections_.back();
  }
  for (Entry &e : s->entries)
    if (!e.key.isEmpty() && e.key.compare(key, Qt::CaseInsensitive) == 0) {
      e.value = value;
      return;
    }
  s->entries.push_back({key, value});
}

std::optional<int> IniFile::intValue(const QString &section, const QString &key) const {
  const auto text = value(section, key);
  if (!text)
    return std::nullopt;
  bool ok = false;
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
  const auto number = intValue(section, key);
  return number ? std::optional<bool>(*number != 0) : std::nullopt;
}

void IniFile::setInt(const QString &section, const QString &key, int value) {
  setValue(section, key, QString::number(value));
}

void IniFile::setBool(const QString &section, const QString &key, bool value) {
  setValue(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace vexa
