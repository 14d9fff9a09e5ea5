#pragma once
// What the launcher's own update and the file updates show while they run. The launcher
// window implements it with its progress bars and status line.
#include <QString>

#include <cstdint>

namespace vexa::update {

class IUpdateProgressHost {
public:
  virtual ~IUpdateProgressHost() = default;
  // Every overall bar counts `items` steps from 0.
  virtual void setOverallTotal(std::int64_t items) = 0;
  // Current-file bars: 0 of 100.
  virtual void itemStarted() = 0;
  // Current-file bars: position of maximum.
  virtual void progress(std::int64_t maximum, std::int64_t position) = 0;
  // Current-file bars count `total` from 0.
  virtual void downloadBegan(std::int64_t total) = 0;
  // Overall bars advance by one.
  virtual void downloadEnded() = 0;
  // Current-file bars full, overall bars advance by one.
  virtual void itemFinished() = 0;
  // The status line in the normal colour.
  virtual void statusText(const QString &text) = 0;
};

} // namespace vexa::update
