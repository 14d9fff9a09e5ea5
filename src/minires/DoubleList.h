#pragma once
// A list filled by producers under a lock and drained by one consumer without it.
#include "minires/SortList.h"

namespace vexa {

template <class T> class TDoubleList : public TLockSortList<T> {
public:
  // Any thread: appends to the incoming list under the lock.
  void Append(T item) {
    std::lock_guard guard(this->mutex_);
    incoming_.Add(std::move(item));
  }
  // Any thread: appends only while the incoming list holds fewer than limit items.
  bool AppendBelow(T item, std::size_t limit) {
    std::lock_guard guard(this->mutex_);
    if (static_cast<std::size_t>(incoming_.Count()) >= limit)
      return false;
    incoming_.Add(std::move(item));
    return true;
  }
  // Consumer: moves the incoming items to the end of the main list.
  void Flush() {
    std::lock_guard guard(this->mutex_);
    this->AddList(incoming_);
  }
  // Consumer only, without the lock.
  TSortList<T> &Main() { return *this; }

private:
  TSortList<T> incoming_;
};

} // namespace vexa
