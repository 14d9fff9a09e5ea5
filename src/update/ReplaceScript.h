#pragma once
// The script that replaces the launcher's files once the launcher has ended, starts the new
// launcher and deletes itself. Windows gets the batch text; Linux an equivalent sh script.
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vexa::update {

struct ReplacePlan {
  QString runningLauncher; // the running launcher's full path
  QString oldLauncher;     // the launcher's directory + the running launcher's file name
  QString newLauncher;     // the launcher's directory + the new launcher's file name
  QStringList destinations;
  QStringList sources;    // sources[i] replaces destinations[i]
  QString unpackDir;      // removed afterwards unless it is the temporary directory itself
  QString tempDir;        // the user's temporary directory
  qint64 launcherPid = 0; // the process the sh script waits for
};

class ScriptError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The batch lines (without line ends). Every path stands in double quotes, with "%" doubled
// so that cmd reads it literally; a path holding a double quote, a line break or another
// control character cannot be quoted in a batch line and throws ScriptError.
QStringList BatchScriptLines(const ReplacePlan &plan);
// The batch file's bytes: those lines in the ANSI code page, each ending with CR LF.
QByteArray BatchScriptBytes(const ReplacePlan &plan);

// A word that sh reads back as exactly this text, whatever it holds.
QByteArray ShellQuote(const QString &text);

// The sh script: waits for launcherPid to end, puts every source in place through a new file
// beside its destination and a rename, removes the unpack directory, starts the new launcher
// and deletes itself.
QByteArray ShellScriptText(const ReplacePlan &plan);

// Writes the sh script into the temporary directory (GUID name) and starts it detached in a
// session of its own, its file steps at the lowest priority; false when it cannot be written
// or started (the script is then removed).
bool WriteReplaceScript(const ReplacePlan &plan);

} // namespace vexa::update
