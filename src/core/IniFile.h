#pragma once
// A small INI document kept as readable UTF-8: sections and keys in file order, comments
// and unknown entries preserved on save. What toBytes() writes, parse() reads back to the
// same document.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vexa {

class IniFile {
public:
  // Parses UTF-8 text (one leading byte-order mark is skipped). False, leaving an empty
  // document, when the bytes are no UTF-8 or a line is neither a section header with a name,
  // a key=value pair, a comment nor blank.
  bool parse(const QByteArray &utf8);
  QByteArray toBytes() const;

  std::optional<QString> value(const QString &section, const QString &key) const;
  // False, leaving the document as it was, for a text that would not read back the same:
  // line breaks, surrounding blanks, invalid UTF-16, an empty section or key, a key holding
  // '=' or starting like a comment or a section header.
  bool setValue(const QString &section, const QString &key, const QString &value);

  std::optional<int> intValue(const QString &section, const QString &key) const;
  std::optional<bool> boolValue(const QString &section, const QString &key) const;
  bool setInt(const QString &section, const QString &key, int value);
  bool setBool(const QString &section, const QString &key, bool value);

  bool operator==(const IniFile &) const = default;

private:
  struct Entry {
    QString key; // empty for a comment or blank line kept as raw text
    QString value;
    bool operator==(const Entry &) const = default;
  };
  struct Section {
    QString name;
    std::vector<Entry> entries;
    bool operator==(const Section &) const = default;
  };
  bool parseLine(QString line);
  Section *find(const QString &name);
  const Section *find(const QString &name) const;
  std::vector<Section> sections_; // the first one has an empty name: lines before any header
};

} // namespace vexa
