#pragma once
// Collection base classes shared by the directory model and the resource service.
#include <QString>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vexa {

// Base of objects that own collections; a collection reports it as its owner.
class TPersistent {
public:
  virtual ~TPersistent() = default;
};

// One item of a TuCollection: a name and an enabled flag that starts true.
class TuCollectionItem {
public:
  TuCollectionItem() = default;
  virtual ~TuCollectionItem() = default;
  TuCollectionItem(const TuCollectionItem &) = default;
  TuCollectionItem &operator=(const TuCollectionItem &) = default;

  // Copies Name and the enabled flag only; derived properties stay as they are.
  void Assign(const TuCollectionItem &source);

  QString Name;
  bool Enabled = true;
};

// An ordered collection that owns its items and remembers the object that owns it.
// Items keep their address for their whole life, so views may hold pointers to them.
template <class Item> class TuCollection {
public:
  explicit TuCollection(TPersistent *owner = nullptr) : owner_(owner) {}
  TuCollection(const TuCollection &) = delete;
  TuCollection &operator=(const TuCollection &) = delete;

  TPersistent *Owner() const { return owner_; }

  Item &Add() { return *items_.emplace_back(std::make_unique<Item>()); }
  int Count() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // Null when the index is outside the collection.
  Item *At(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
  }
  Item &operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Delete(int index) {
    if (index >= 0 && index < Count())
      items_.erase(items_.begin() + index);
  }
  void Clear() { items_.clear(); }

  template <class Predicate> int CountIf(Predicate predicate) const {
    int n = 0;
    for (const auto &item : items_)
      n += predicate(*item) ? 1 : 0;
    return n;
  }

  class Iterator {
  public:
    using Base = typename std::vector<std::unique_ptr<Item>>::const_iterator;
    explicit Iterator(Base it) : it_(it) {}
    Item &operator*() const { return **it_; }
    Item *operator->() const { return it_->get(); }
    Iterator &operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const Iterator &other) const { return it_ == other.it_; }

  private:
    Base it_;
  };
  Iterator begin() const { return Iterator(items_.begin()); }
  Iterator end() const { return Iterator(items_.end()); }

private:
  TPersistent *owner_;
  std::vector<std::unique_ptr<Item>> items_;
};

// A list guarded by its own lock. Every access goes through LockList() (or Lock/UnLock
// around Items()), so several threads can share it.
template <class T> class TGList {
public:
  class Locked {
  public:
    Locked(std::mutex &mutex, std::vector<T> &items) : lock_(mutex), items_(items) {}
    std::vector<T> &operator*() const { return items_; }
    std::vector<T> *operator->() const { return &items_; }

  private:
    std::unique_lock<std::mutex> lock_;
    std::vector<T> &items_;
  };

  Locked LockList() { return Locked(mutex_, items_); }
  void Lock() { mutex_.lock(); }
  bool TryLock() { return mutex_.try_lock(); }
  void UnLock() { mutex_.unlock(); }
  // Only while the lock is held.
  std::vector<T> &Items() { return items_; }

  void Add(T value) {
    std::lock_guard guard(mutex_);
    items_.push_back(std::move(value));
  }
  int Count() {
    std::lock_guard guard(mutex_);
    return static_cast<int>(items_.size());
  }
  void Clear() {
    std::lock_guard guard(mutex_);
    items_.clear();
  }

private:
  std::mutex mutex_;
  std::vector<T> items_;
};

} // namespace vexa
