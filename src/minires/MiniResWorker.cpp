#include "minires/MiniResWorker.h"

namespace vexa {

TMiniResWorker::TMiniResWorker(bool reservedForUrgent, Runner run, std::function<void()> finished)
    : ReservedForUrgent(reservedForUrgent), run_(std::move(run)), finished_(std::move(finished)),
      thread_([this] { Body(); }) {}

TMiniResWorker::~TMiniResWorker() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  resumed_.notify_one();
  thread_.join();
}

void TMiniResWorker::Resume(std::unique_ptr<TMiniResRequest> job) {
  {
    std::lock_guard guard(mutex_);
    Job = std::move(job);
    busy_ = true;
  }
  resumed_.notify_one();
}

void TMiniResWorker::Body() {
  std::unique_lock lock(mutex_);
  for (;;) {
    resumed_.wait(lock, [this] { return stop_ || Job; });
    if (stop_)
      return;
    lock.unlock();
    try {
      run_(*Job);
    } catch (...) {
      // A job that fails leaves its traces in the part state and the log; the worker goes on.
    }
    lock.lock();
    Job.reset();
    busy_ = false;
    lock.unlock();
    finished_();
    lock.lock();
  }
}

} // namespace vexa
