// Collection base classes.
#include "common/Collections.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vexa {
namespace {

// Adds an int field that the base item does not have, so the Assign check below can show what is
// copied.
struct Entry : TuCollectionItem {
  int value = 0;
};

TEST(DirCollections, ItemStartsEnabledAndAssignCopiesNameAndFlag) {
  Entry a;
  EXPECT_TRUE(a.Enabled);
  EXPECT_TRUE(a.Name.isEmpty());
  a.Name = "a";
  a.Enabled = false;
  a.value = 5;
  Entry b;
  b.Assign(a);
  EXPECT_EQ(b.Name, "a");
  EXPECT_FALSE(b.Enabled);
  // value stays 0: Assign carries over Name and Enabled, not the field Entry adds.
  EXPECT_EQ(b.value, 0);
}

TEST(DirCollections, CollectionKeepsOwnerOrderAndItemAddresses) {
  TPersistent owner;
  TuCollection<Entry> collection(&owner);
  EXPECT_EQ(collection.Owner(), &owner);
  Entry &first = collection.Add();
  first.value = 1;
  for (int i = 2; i <= 100; ++i)
    collection.Add().value = i;
  EXPECT_EQ(&collection[0], &first) << "growing the collection keeps item addresses";
  EXPECT_EQ(collection.Count(), 100);
  // At(100) is one past the last index 99, and At(-1) is below the first; both give nullptr
  // instead of an item.
  EXPECT_EQ(collection.At(100), nullptr);
  EXPECT_EQ(collection.At(-1), nullptr);
  collection.Delete(0);
  EXPECT_EQ(collection[0].value, 2);
  int sum = 0;
  for (const Entry &entry : collection)
    sum += entry.value;
  // Deleting the item holding 1 leaves the values 2 to 100: 5050 - 1 = 5049.
  EXPECT_EQ(sum, 5049);
  // Of the values 2 to 100, the 50 even ones pass.
  EXPECT_EQ(collection.CountIf([](const Entry &e) { return e.value % 2 == 0; }), 50);
  collection.Clear();
  EXPECT_TRUE(collection.IsEmpty());
}

TEST(DirCollections, GuardedListTakesWritersFromSeveralThreads) {
  TGList<int> list;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&list, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each push happens while the list is locked, and the guard from LockList gives the lock
        // back when it goes out of scope at the end of the iteration.
        auto locked = list.LockList();
        locked->push_back(t * 1000 + i);
      }
    });
  for (std::thread &writer : writers)
    writer.join();
  EXPECT_EQ(list.Count(), 4000);
  // Items is read only between Lock and UnLock.
  list.Lock();
  long long sum = 0;
  for (int v : list.Items())
    sum += v;
  list.UnLock();
  // Thread t writes t*1000 to t*1000+999, so the four together write 0 to 3999 once each, which
  // sums to 3999*4000/2.
  EXPECT_EQ(sum, 3999LL * 4000 / 2);
}

} // namespace
} // namespace vexa
