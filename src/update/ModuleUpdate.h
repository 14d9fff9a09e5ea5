#pragma once
// The game-module update: a worker thread checks the operator's version file, downloads the
// main package (game client missing, or a repair) and the patch package (newer version) with
// resume, unpacks them into the game directory, repairs the unpacked names, puts the game
// module in place as "Game.exe" and refreshes env.json. A window watches the shared progress
// state; the worker never touches widgets.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vexa::update {

inline constexpr char kModuleVersionFile[] = "mod_tarn_version.txt";
inline constexpr char kModuleMainPackage[] = "mod_tarn.zip";
inline constexpr char kModulePatchPackage[] = "mod_tarn_patch.zip";
inline constexpr char kGameProgram[] = "Game.exe";

// True when local is empty, or at the first position (dot-separated parts, empty parts left
// out, a part that is no number read as 0, missing local parts as 0) where the local part is
// smaller than the remote one. Not lexicographic: local 2.0 against remote 1.5 needs it.
bool VersionNeedsUpdate(const QString &local, const QString &remote);

// Repairs the names of the files directly in the directory that unpacking gave UTF-8 names
// read as ANSI, and renames a game-module executable to "Game.exe" unless that exists.
void RenameModuleFiles(const QString &directory);

enum TUpdateState : std::uint8_t {
  usChecking = 1,
  usDownloading = 2, // and unpacking
  usFinishing = 3,
  usDone = 5,
  usClosing = 6,
};

enum TDownLoadPhase : std::uint8_t { dpDownloading = 0, dpUnpacking = 2 };

// One package to fetch and unpack. The worker writes the progress fields, the window reads them.
struct TDownLoadFile {
  std::uint8_t kind = 2; // zip package, the only kind there is
  QString fileName;
  QString fileDir;  // the game directory, with a trailing separator
  QString fullName; // fileDir + fileName
  QString url;
  std::atomic<bool> done{false};
  int passes = 0;
  std::atomic<qint32> maximum{0};
  std::atomic<qint32> position{0};
  std::atomic<std::uint8_t> phase{dpDownloading};
  bool downloaded = false;
};

// What the window reads while the worker runs. Shared, so that it outlives a window closed
// before the worker has finished.
class TUpdateProgress {
public:
  std::atomic<std::uint8_t> state{usChecking};
  std::atomic<const TDownLoadFile *> current{nullptr};
  std::atomic<int> currentIndex{0};
  std::atomic<int> itemCount{0};

  QString Status() const;
  void SetStatus(const QString &text);

private:
  mutable std::mutex lock_;
  QString status_;
};

// Where the module comes from and goes to.
struct TModuleSource {
  QString winURL; // base address of the version file and the packages
  QString resVer; // appended to every file's address
  QString gameDir;
};

// The update thread. Dropping the object does not wait for the thread: it finishes its
// remaining steps on its own, holding what it needs.
class TDownLoads {
public:
  TDownLoads(bool createSuspended, bool forceMain, TModuleSource source);
  ~TDownLoads();
  TDownLoads(const TDownLoads &) = delete;
  TDownLoads &operator=(const TDownLoads &) = delete;

  // Starts a thread created suspended; later calls do nothing.
  void Start();
  // Ends the current item at once (its transfer or unpacking is abandoned) and skips the
  // items after it; the finishing step still runs.
  void Stop();
  bool Finished() const;
  TUpdateProgress &Progress() const;

  struct Work;

private:
  std::shared_ptr<Work> work_;
  bool started_ = false;
};

} // namespace vexa::update
