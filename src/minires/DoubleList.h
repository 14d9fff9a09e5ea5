#pragma once
// A list filled by producers under a lock and drained by one consumer without it.
#include <mutex>
#include <vector>

namespace vexa {

template <class T> class TDoubleList {
public:
  // Any thread: appends to the incoming list under the lock.
  void Append(T item) {
    std::lock_guard guard(mutex_);
    incoming_.push_back(std::move(item));
  }
  // Any thread: whether the incoming list holds fewer than limit items; the append follows.
  bool AppendBelow(T item, std::size_t limit) {
    std::lock_guard guard(mutex_);
    if (incoming_.size() >= limit)
      return false;
    incoming_.push_back(std::move(item));
    return true;
  }
  // Consumer: moves the incoming items to the end of the main list.
  void Flush() {
    std::lock_guard guard(mutex_);
    for (T &item : incoming_)
      main_.push_back(std::move(item));
    incoming_.clear();
  }
  // Consumer only, without the lock.
  std::vector<T> &Main() { return main_; }

private:
  std::mutex mutex_;
  std::vector<T> incoming_;
  std::vector<T> main_;
};

} // namespace vexa
