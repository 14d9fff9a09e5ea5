#pragma once
// A small INI document kept as readable UTF-8: sections and keys in file order, comments
// and unknown entries preserved on save.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vexa {

class IniFile {
public:
  // Parses the text; false (and an empty document) when a line is neither a section, a
  // key=value pair, a comment nor blank.
  bool parse(const QString &text);
  QString toText() const;

  std::optional<QString> value(const QString &section, const QString &key) const;
  void setValue(const QString &section, const QString &key, const QString &value);

  std::optional<int> intValue(const QString &section, const QString &key) const;
  std::optional<bool> boolValue(const QString &section, const QString &key) const;
  void setInt(const QString &section, const QString &key, int value);
  void setBool(const QString &section, const QString &key, bool value);

private:
  struct Entry {
    QString key; // empty for a comment or blank line kept as raw text
    QString value;
  };
  struct Section {
    QString name;
    std::vector<Entry> entries;
  };
  Section *find(const QString &name);
  const Section *find(const QString &name) const;
  std::vector<Section> sections_; // the first one has an empty name: lines before any header
};

} // namespace vexa
