#pragma once
// One download worker: a thread that carries out one job at a time and is idle exactly while it
// holds no job.
#include "minires/MiniResRecords.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vexa {

class TMiniResWorker {
public:
  using Runner = std::function<void(const TMiniResRequest &job)>;
  // run carries a job out; finished is called after the worker has become idle again.
  TMiniResWorker(bool reservedForUrgent, Runner run, std::function<void()> finished);
  ~TMiniResWorker(); // waits for the running job to end
  TMiniResWorker(const TMiniResWorker &) = delete;
  TMiniResWorker &operator=(const TMiniResWorker &) = delete;

  bool HasJob() const { return busy_; }
  // Hands the job over and resumes the thread; only while idle.
  void Resume(std::unique_ptr<TMiniResRequest> job);

  const bool ReservedForUrgent;

private:
  void Body();
  Runner run_;
  std::function<void()> finished_;
  std::mutex mutex_;
  std::condition_variable resumed_;
  std::unique_ptr<TMiniResRequest> Job;
  std::atomic<bool> busy_{false};
  bool stop_ = false;
  std::thread thread_;
};

} // namespace vexa
