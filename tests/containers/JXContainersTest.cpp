#include "containers/JXContainers.h"

#include "ContainerFixtures.h"
#include "TestAllocator.h"
#include "containers/JXCardinalItemHandler.h"
#include "containers/JXWideStringCIKeyHandler.h"
#include "containers/JXWideStringCardinalItemHandler.h"
#include "containers/JXWideStringItemHandler.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace Fixtures;

namespace {

// The define table: case-insensitive names with a number each.
struct TDefines : TJXHash {
  TDefines() : TJXHash(CardinalItemHandler(), WideStringCIKeyHandler()) {}
  std::uint32_t* Add(const std::u16string& Name, std::uint32_t Value) {
    auto* Item = static_cast<std::uint32_t*>(Insert(&Name));
    if (Item) *Item = Value;
    return Item;
  }
  const std::u16string& KeyString(std::int32_t Index) const { return SlotString(KeyAt(Index)); }
};

std::u16string Name(int I) {
  return u"K" + std::u16string(1, char16_t(u'A' + I % 26)) +
         std::u16string(std::size_t(I / 26), u'x');
}

// The keys on the chain of Bucket, in chain order.
std::vector<std::uint32_t> Chain(const TJXHash& Table, std::uint32_t Bucket) {
  std::vector<std::uint32_t> Keys;
  for (std::int32_t I = Table.Buckets[Bucket]; I >= 0; I = Table.LinkAt(I))
    Keys.push_back(Number(Table.KeyAt(I)));
  return Keys;
}

}  // namespace

TEST(GrowCapacity, StepsByAQuarterOfTheLastPowerOfTwo) {
  std::vector<std::int32_t> Steps;
  for (std::int32_t N = 0; N <= 80; ++N)
    if (Steps.empty() || GrowCapacity(N) != Steps.back()) Steps.push_back(GrowCapacity(N));
  EXPECT_EQ(Steps, (std::vector<std::int32_t>{0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40,
                                              48, 56, 64, 80}));
  for (std::int32_t N = 1; N <= 5000; ++N)
    ASSERT_GE(GrowCapacity(N), N) << N;

  const std::pair<std::int32_t, std::int32_t> Large[] = {
      {-5, 0},
      {1 << 30, 1 << 30},
      {(1 << 30) + 1, (1 << 30) + (1 << 28)},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
  };
  for (auto [N, Capacity] : Large)
    EXPECT_EQ(GrowCapacity(N), Capacity) << N;
}

TEST(ShrinkLimit, IsTheFirstCountOfTheSameCapacity) {
  for (std::int32_t N = 0; N <= 3000; ++N) {
    std::int32_t M = 0;
    while (GrowCapacity(M) != GrowCapacity(N))
      ++M;
    ASSERT_EQ(ShrinkLimit(N), M) << N;
  }
  EXPECT_EQ(ShrinkLimit(std::numeric_limits<std::int32_t>::max()),
            ShrinkLimit((1 << 30) + 3 * (1 << 28) + 1));
}

TEST(Handlers, AreSharedAndStateTheirStoredSizes) {
  EXPECT_EQ(&CardinalItemHandler(), &CardinalItemHandler());
  EXPECT_EQ(&WideStringCIKeyHandler(), &WideStringCIKeyHandler());
  EXPECT_EQ(CardinalItemHandler().ItemSize, 4);
  EXPECT_EQ(WideStringItemHandler().ItemSize, 4);
  EXPECT_EQ(WideStringCardinalItemHandler().ItemSize, 8);
  EXPECT_EQ(WideStringCIKeyHandler().KeySize, 4);
  EXPECT_EQ(CardinalItemHandler().FreeItem, nullptr);  // a number owns nothing
  EXPECT_NE(WideStringItemHandler().FreeItem, nullptr);
}

TEST(TJXHash, NewTableIsEmpty) {
  TDefines Table;
  const std::u16string Key = u"A";
  EXPECT_EQ(Table.Count, 0);
  EXPECT_EQ(Table.BucketCount, 3u);
  EXPECT_EQ(Table.Find(&Key), nullptr);
  EXPECT_FALSE(Table.Exists(&Key));
  Table.Delete(&Key);
  EXPECT_EQ(Table.Count, 0);
}

TEST(TJXHash, KeysIgnoreCaseAndKeepTheirFirstSpelling) {
  TDefines Table;
  ASSERT_NE(Table.Add(u"DEBUG", 5), nullptr);
  EXPECT_EQ(Table.Add(u"debug", 6), nullptr);
  EXPECT_EQ(Table.Add(u"Debug", 7), nullptr);
  EXPECT_EQ(Table.Count, 1);
  const std::u16string Mixed = u"dEbUg";
  ASSERT_NE(Table.Find(&Mixed), nullptr);
  EXPECT_EQ(*static_cast<std::uint32_t*>(Table.Find(&Mixed)), 5u);
  EXPECT_EQ(Table.KeyString(0), u"DEBUG");
  Table.Delete(&Mixed);
  EXPECT_FALSE(Table.Exists(&Mixed));
}

TEST(TJXHash, BucketsGrowWhenTheCountReachesThem) {
  TDefines Table;
  std::vector<std::pair<std::int32_t, std::uint32_t>> Changes;  // count, new bucket count
  std::uint32_t Buckets = Table.BucketCount;
  for (int I = 0; Table.Count < 131; ++I) {
    ASSERT_NE(Table.Add(Name(I), std::uint32_t(I)), nullptr);
    if (Table.BucketCount != Buckets) Changes.push_back({Table.Count, Table.BucketCount});
    Buckets = Table.BucketCount;
  }
  const std::vector<std::pair<std::int32_t, std::uint32_t>> Expected = {
      {3, 7},   {7, 11},  {11, 15}, {15, 19}, {19, 23}, {23, 27},  {27, 31},   {31, 35},  {35, 43},
      {43, 51}, {51, 59}, {59, 67}, {67, 83}, {83, 99}, {99, 115}, {115, 131}, {131, 163}};
  EXPECT_EQ(Changes, Expected);
  for (int I = 0; I < 131; ++I) {
    const std::u16string Key = Name(I);
    ASSERT_NE(Table.Find(&Key), nullptr) << I;
    EXPECT_EQ(*static_cast<std::uint32_t*>(Table.Find(&Key)), std::uint32_t(I));
  }
}

// Room made before the keys arrive: no bucket change while they go in, the keys already there
// stay findable across the one rehash, and a smaller reservation keeps the room there is.
TEST(TJXHash, ReserveMakesRoomForTheKeysToCome) {
  TDefines Table;
  ASSERT_NE(Table.Add(Name(0), 0), nullptr);
  Table.Reserve(131);
  const std::uint32_t Buckets = Table.BucketCount;
  EXPECT_GT(Buckets, 131u);
  Table.Reserve(10);
  EXPECT_EQ(Table.BucketCount, Buckets);
  for (int I = 1; I < 131; ++I)
    ASSERT_NE(Table.Add(Name(I), std::uint32_t(I)), nullptr);
  EXPECT_EQ(Table.BucketCount, Buckets);
  for (int I = 0; I < 131; ++I) {
    const std::u16string Key = Name(I);
    ASSERT_NE(Table.Find(&Key), nullptr) << I;
    EXPECT_EQ(*static_cast<std::uint32_t*>(Table.Find(&Key)), std::uint32_t(I));
  }
}

TEST(Containers, StorageGrowsInCapacitySteps) {
  // A fresh array is allocated before the old one is released, so each growth shows as a new
  // address; the counts at which it happens give the capacities 1, 2, 4, 6, 8, 10, ..., 20.
  const std::vector<std::int32_t> Expected = {1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 21};
  TDefines Table;
  TJXVector Vector(CardinalItemHandler());
  std::vector<std::int32_t> TableGrowth, VectorGrowth;
  for (int I = 0; I < 22; ++I) {
    const std::uint8_t* OldEntries = Table.Entries.get();
    const std::uint8_t* OldItems = Vector.Items.get();
    Table.Add(Name(I), 0);
    Vector.AddItem();
    if (Table.Entries.get() != OldEntries) TableGrowth.push_back(Table.EntryCount);
    if (Vector.Items.get() != OldItems) VectorGrowth.push_back(Vector.Count);
  }
  EXPECT_EQ(TableGrowth, Expected);
  EXPECT_EQ(VectorGrowth, Expected);
}

TEST(TJXHash, ChainsAppendNewKeysAndRehashHighestIndexFirst) {
  TJXHash Table(CardinalItemHandler(), NumberKeyHandler());
  auto Insert = [&](std::uint32_t Key) { return Table.Insert(&Key); };
  auto Delete = [&](std::uint32_t Key) { Table.Delete(&Key); };
  // 1, 8 and 15 share bucket 1 of 7; the third insertion grows the buckets from 3 to 7.
  Insert(1);
  Insert(8);
  Insert(15);
  ASSERT_EQ(Table.BucketCount, 7u);
  EXPECT_EQ(Chain(Table, 1), (std::vector<std::uint32_t>{15, 8, 1}));
  Insert(22);
  EXPECT_EQ(Chain(Table, 1), (std::vector<std::uint32_t>{15, 8, 1, 22}));
  Delete(8);  // from the middle of the chain; 3 is not below ShrinkLimit(4), so no pack
  EXPECT_EQ(Chain(Table, 1), (std::vector<std::uint32_t>{15, 1, 22}));
  EXPECT_EQ(Table.FreeIndex, 1);
  EXPECT_TRUE(Table.IsDeleted(1));
  Insert(29);  // takes the deleted slot and goes to the end of the chain
  EXPECT_EQ(Table.EntryCount, 4);
  EXPECT_EQ(Table.FreeIndex, NoEntry);
  EXPECT_EQ(Number(Table.KeyAt(1)), 29u);
  EXPECT_EQ(Chain(Table, 1), (std::vector<std::uint32_t>{15, 1, 22, 29}));
}

TEST(TJXHash, DeleteBelowTheShrinkLimitPacksInOrder) {
  TDefines Table;
  Table.Add(u"A", 1);
  Table.Add(u"B", 2);
  Table.Add(u"C", 3);
  const std::u16string B = u"B";
  Table.Delete(&B);
  EXPECT_EQ(Table.Count, 2);
  EXPECT_EQ(Table.EntryCount, 2);
  EXPECT_EQ(Table.FreeIndex, NoEntry);
  EXPECT_EQ(Table.KeyString(0), u"A");
  EXPECT_EQ(Table.KeyString(1), u"C");
  const std::u16string C = u"C";
  ASSERT_NE(Table.Find(&C), nullptr);
  EXPECT_EQ(*static_cast<std::uint32_t*>(Table.Find(&C)), 3u);
}

TEST(TJXHash, DeletedSlotsAreReusedMostRecentFirst) {
  TDefines Table;
  for (int I = 0; I < 8; ++I)
    Table.Add(Name(I), 0);
  const std::u16string Third = Name(3);
  Table.Delete(&Third);  // 7 is not below ShrinkLimit(8) = 7: the slot stays a hole
  EXPECT_EQ(Table.EntryCount, 8);
  const std::uint8_t* Entries = Table.Entries.get();
  Table.Add(u"New", 0);
  EXPECT_EQ(Table.Entries.get(), Entries);
  EXPECT_EQ(Table.EntryCount, 8);
  EXPECT_EQ(Table.KeyString(3), u"New");

  // With 32 entries three holes fit before a pack; they are refilled last-deleted first.
  TDefines Big;
  for (int I = 0; I < 32; ++I)
    Big.Add(Name(I), 0);
  for (int I : {5, 10, 20}) {
    const std::u16string Key = Name(I);
    Big.Delete(&Key);
  }
  ASSERT_EQ(Big.EntryCount, 32);
  for (int Slot : {20, 10, 5}) {
    const std::u16string Key = u"R" + Name(Slot);
    Big.Add(Key, 0);
    EXPECT_EQ(Big.KeyString(Slot), Key);
  }
  Big.Add(u"Last", 0);
  EXPECT_EQ(Big.EntryCount, 33);
  EXPECT_EQ(Big.Count, 33);
}

TEST(TJXHash, DeletingTheLastEntryReleasesTheArray) {
  TDefines Table;
  for (int I = 0; I < 5; ++I)
    Table.Add(Name(I), 0);
  for (int I = 0; I < 5; ++I) {
    const std::u16string Key = Name(I);
    Table.Delete(&Key);
  }
  EXPECT_EQ(Table.Count, 0);
  EXPECT_EQ(Table.EntryCount, 0);
  EXPECT_EQ(Table.Entries, nullptr);
}

TEST(TJXHash, ClearForgetsHolesAndBuckets) {
  TDefines Table;
  for (int I = 0; I < 8; ++I)
    Table.Add(Name(I), 0);
  const std::u16string Key = Name(6);
  Table.Delete(&Key);
  ASSERT_NE(Table.FreeIndex, NoEntry);
  Table.Clear();
  EXPECT_EQ(Table.Count, 0);
  EXPECT_EQ(Table.EntryCount, 0);
  EXPECT_EQ(Table.BucketCount, 3u);
  EXPECT_EQ(Table.FreeIndex, NoEntry);
  EXPECT_FALSE(Table.Exists(&Key));
  Table.Add(u"Again", 1);
  EXPECT_EQ(Table.EntryCount, 1);
  EXPECT_EQ(Table.KeyString(0), u"Again");
}

TEST(TJXHash, ReleasesEveryKeyAndItemOnce) {
  {
    TJXHash Table(CountingItemHandler(), CountingKeyHandler());
    for (int I = 0; I < 40; ++I) {
      const std::u16string Key = Name(I);
      SetSlotString(Table.Insert(&Key), u"item " + Key);
    }
    for (int I = 0; I < 40; I += 3) {  // holes and packs
      const std::u16string Key = Name(I);
      Table.Delete(&Key);
      ASSERT_EQ(LiveKeys, Table.Count);
      ASSERT_EQ(LiveItems, Table.Count);
    }
    const std::u16string Kept = Name(1);
    EXPECT_EQ(SlotString(Table.Find(&Kept)), u"item KB");
    Table.Clear();
    EXPECT_EQ(LiveKeys, 0);
    EXPECT_EQ(LiveItems, 0);
    for (int I = 0; I < 10; ++I) {
      const std::u16string Key = Name(I);
      Table.Insert(&Key);
    }
  }
  EXPECT_EQ(LiveKeys, 0);
  EXPECT_EQ(LiveItems, 0);
}

TEST(TJXHash, FailedInsertLeavesTheTableUnchanged) {
  // Ten entries: the eleventh grows the entry array and the buckets and copies its key, and
  // each of these allocations is made to fail in turn.
  TDefines Table;
  for (int I = 0; I < 10; ++I)
    Table.Add(Name(I), std::uint32_t(I));
  const std::u16string Key = u"Eleven";  // short: the string object is its only allocation
  long Failures = 0;
  for (;; ++Failures) {
    void* Item = nullptr;
    bool Failed = false;
    {
      TestAllocator::TFailAfter Fail(Failures);
      try {
        Item = Table.Insert(&Key);
      } catch (const std::bad_alloc&) {
        Failed = true;
      }
    }
    if (!Failed) {
      EXPECT_NE(Item, nullptr);
      break;
    }
    SCOPED_TRACE(Failures);
    EXPECT_EQ(Table.Count, 10);
    EXPECT_EQ(Table.EntryCount, 10);
    EXPECT_EQ(Table.BucketCount, 11u);
    EXPECT_EQ(Table.FreeIndex, NoEntry);
    EXPECT_FALSE(Table.Exists(&Key));
    for (int I = 0; I < 10; ++I) {
      const std::u16string Old = Name(I);
      ASSERT_NE(Table.Find(&Old), nullptr);
      EXPECT_EQ(*static_cast<std::uint32_t*>(Table.Find(&Old)), std::uint32_t(I));
    }
  }
  EXPECT_EQ(Failures, 3);
  EXPECT_EQ(Table.Count, 11);
  EXPECT_EQ(Table.BucketCount, 15u);
}

TEST(TJXVector, FindItemPassesKeyAndUserDataFromTheStartIndex) {
  TJXVector Vector(CardinalItemHandler());
  const TJXVector::TFindTest AtLeast = [](const TJXVector&, const void* Item, const void* Key,
                                          std::uint32_t UserData) {
    return Number(Item) >= Number(Key) + UserData;
  };
  const std::uint32_t Key = 10;
  EXPECT_EQ(Vector.FindItem(&Key, AtLeast, 0, 0), nullptr);
  for (std::uint32_t V : {5u, 12u, 30u, 11u})
    *static_cast<std::uint32_t*>(Vector.AddItem()) = V;
  const struct {
    std::int32_t Start;
    std::uint32_t UserData;
    std::int32_t Found;  // index, or -1
  } Cases[] = {{0, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, -1}, {0, 15, 2}, {3, 15, -1}, {-2, 0, 1}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Start << " " << Case.UserData);
    void* Found = Vector.FindItem(&Key, AtLeast, Case.Start, Case.UserData);
    EXPECT_EQ(Found, Case.Found < 0 ? nullptr : Vector.ItemAt(Case.Found));
  }
}

TEST(TJXErrorObject, NamesTheClassAndFormatsTheMessage) {
  try {
    TJXErrorObject::Error("TJXWideStringVector", "Invalid ItemSize (%d)", {std::int64_t(8)});
    FAIL();
  } catch (const EJXContainerError& E) {
    EXPECT_STREQ(E.what(), "Class TJXWideStringVector: Invalid ItemSize (8)");
  }
}
