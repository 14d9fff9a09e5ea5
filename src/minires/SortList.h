#pragma once
// The request lists of the micro-client service: an insertion-ordered array of items whose
// positions are checked, and the same with its own lock.
#include <QString>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vexa {

class ESortListError : public std::out_of_range {
public:
  explicit ESortListError(int index)
      : std::out_of_range(
            QStringLiteral("List index out of bounds (%1)").arg(index).toStdString()) {}
};

template <class T> class TSortList {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  void Add(T item) { items_.push_back(std::move(item)); }
  // Valid positions are 0 to Count() inclusive.
  void Insert(int index, T item) {
    if (index < 0 || index > Count())
      throw ESortListError(index);
    items_.insert(items_.begin() + index, std::move(item));
  }
  T &operator[](int index) { return items_[checked(index)]; }
  const T &operator[](int index) const { return items_[checked(index)]; }
  // Moves the later items down by one.
  void Delete(int index) { items_.erase(items_.begin() + static_cast<long>(checked(index))); }
  // Moves every item of the other list to the end of this one and empties it.
  void AddList(TSortList &other) {
    for (T &item : other.items_)
      items_.push_back(std::move(item));
    other.items_.clear();
  }
  void Clear() { items_.clear(); }
  // Standard-library spellings, for range code and tools.
  size_t size() const { return items_.size(); }
  void clear() { Clear(); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

private:
  size_t checked(int index) const {
    if (index < 0 || index >= Count())
      throw ESortListError(index);
    return static_cast<size_t>(index);
  }
  std::vector<T> items_;
};

template <class T> class TLockSortList : public TSortList<T> {
public:
  void Lock() { mutex_.lock(); }
  void UnLock() { mutex_.unlock(); }

protected:
  std::mutex mutex_;
};

} // namespace vexa
