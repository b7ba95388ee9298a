// The stored form of the containers: exact bytes, round trips, and loading damaged streams.

#include "ContainerFixtures.h"
#include "TestAllocator.h"
#include "containers/JXCardinalItemHandler.h"
#include "containers/JXContainers.h"
#include "containers/JXWideStringCIKeyHandler.h"
#include "containers/JXWideStringCardinalVector.h"
#include "containers/JXWideStringVector.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace Fixtures;

namespace {

constexpr std::uint8_t AllFlags = sfMagic | sfVersion | sfItemInfo;

std::unique_ptr<TJXHash> NewDefines() {
  return std::make_unique<TJXHash>(CardinalItemHandler(), WideStringCIKeyHandler());
}

void Define(TJXHash& Table, const std::u16string& Name, std::uint32_t Value) {
  *static_cast<std::uint32_t*>(Table.Insert(&Name)) = Value;
}

std::unique_ptr<TJXVector> NewNumbers(std::initializer_list<std::uint32_t> Values) {
  auto Vector = std::make_unique<TJXVector>(CardinalItemHandler());
  for (std::uint32_t V : Values)
    *static_cast<std::uint32_t*>(Vector->AddItem()) = V;
  return Vector;
}

std::unique_ptr<TJXWideStringVector> NewStrings(std::initializer_list<std::u16string> Strings) {
  auto Vector = std::make_unique<TJXWideStringVector>();
  for (const auto& S : Strings)
    Vector->AddString(S);
  return Vector;
}

std::unique_ptr<TJXWideStringCardinalVector> NewPairs() {
  auto Vector = std::make_unique<TJXWideStringCardinalVector>();
  TJXWideStringCardinalVector::Value(Vector->AddString(u"Ab")) = 300;
  TJXWideStringCardinalVector::Value(Vector->AddString(u"")) = 0x80000000u;
  return Vector;
}

std::unique_ptr<TJXHash> NewTableWithHoles() {
  auto Table = NewDefines();
  for (char16_t C = u'A'; C <= u'H'; ++C)
    Define(*Table, std::u16string(1, C), C - u'A');
  const std::u16string Deleted = u"C";
  Table->Delete(&Deleted);  // stays a hole: 7 is not below ShrinkLimit(8)
  return Table;
}

// A fresh, empty container of the same class.
std::unique_ptr<TJXContainer> EmptyLike(const TJXContainer& C) {
  if (auto* Table = dynamic_cast<const TJXHash*>(&C))
    return std::make_unique<TJXHash>(*Table->ItemHandler, *Table->KeyHandler);
  if (dynamic_cast<const TJXWideStringCardinalVector*>(&C))
    return std::make_unique<TJXWideStringCardinalVector>();
  if (dynamic_cast<const TJXWideStringVector*>(&C)) return std::make_unique<TJXWideStringVector>();
  return std::make_unique<TJXVector>(*C.ItemHandler);
}

struct TStoredCase {
  const char* Name;
  std::function<std::unique_ptr<TJXContainer>()> Make;
  std::uint8_t Flags;
  std::string Bytes;
};

std::vector<TStoredCase> StoredCases() {
  const std::string Long128 = Hex("24 00 01") + [] {
    std::string S;
    for (int I = 0; I < 128; ++I)
      S += Hex("78 00");
    return S;
  }();
  return {
      {"empty string vector", [] { return NewStrings({}); }, AllFlags,
       "JXVC" + Hex("02 01 02 04 02 00")},
      {"strings, no header",
       [] {
         return NewStrings({u"", u"abc", std::u16string(128, u'x')});
       },
       0, Hex("02 03 22 23 06 61 00 62 00 63 00") + Long128},
      {"numbers in every width",
       [] {
         return NewNumbers({0, 127, 128, 255, 256, 65535, 0x80000000u});
       },
       sfItemInfo, Hex("02 04 02 07 02 00 02 7F 03 80 03 FF 05 00 01 06 FF FF 0C 00 00 00 80")},
      {"string-number pairs", NewPairs, AllFlags,
       "JXVC" + Hex("02 01 02 08 02 02 23 04 41 00 62 00 05 2C 01 22 0C 00 00 00 80")},
      {"define table",
       [] {
         auto Table = NewDefines();
         Define(*Table, u"DEBUG", 1);
         return Table;
       },
       AllFlags, "JXHC" + Hex("02 01 02 04 02 01 23 0A 44 00 45 00 42 00 55 00 47 00 02 01")},
      {"table with a hole", NewTableWithHoles, sfVersion,
       Hex("02 01 02 07 23 02 41 00 02 00 23 02 42 00 02 01 23 02 44 00 02 03 23 02 45 00 02 04 "
           "23 02 46 00 02 05 23 02 47 00 02 06 23 02 48 00 02 07")},
  };
}

struct TLoadFailure {
  const char* Name;
  std::function<std::unique_ptr<TJXContainer>()> Make;  // holds one item before the load
  std::string Bytes;
  std::uint8_t Flags;
  bool ContainerError;  // EJXContainerError, else EReadError
  const char* Message;
  bool Cleared;  // else unchanged
};

}  // namespace

TEST(ContainerStreams, StoredBytes) {
  for (const auto& Case : StoredCases()) {
    SCOPED_TRACE(Case.Name);
    auto Container = Case.Make();
    EXPECT_EQ(Save(*Container, Case.Flags), Case.Bytes);
  }
}

TEST(ContainerStreams, LoadingStoredBytesGivesTheSameContainer) {
  for (const auto& Case : StoredCases()) {
    SCOPED_TRACE(Case.Name);
    auto Original = Case.Make();
    auto Copy = EmptyLike(*Original);
    Load(*Copy, Case.Bytes, Case.Flags);
    EXPECT_EQ(Copy->Count, Original->Count);
    EXPECT_EQ(Save(*Copy, Case.Flags), Case.Bytes);
    EXPECT_EQ(Save(*Copy, AllFlags), Save(*Original, AllFlags));
  }

  // A loaded table works as a table: its keys are found, ignoring case.
  auto Table = NewDefines();
  Load(*Table, Save(*NewTableWithHoles(), 0), 0);
  EXPECT_EQ(Table->EntryCount, 7);
  const std::u16string Lower = u"g", Deleted = u"C";
  ASSERT_NE(Table->Find(&Lower), nullptr);
  EXPECT_EQ(*static_cast<std::uint32_t*>(Table->Find(&Lower)), 6u);
  EXPECT_FALSE(Table->Exists(&Deleted));
  Define(*Table, u"C", 9);
  EXPECT_EQ(Table->Count, 8);

  auto Strings = NewStrings({u"x"});
  Load(*Strings, Hex("01 FF"), 0);  // a negative count loads nothing
  EXPECT_EQ(Strings->Count, 0);

  auto Pairs = std::make_unique<TJXWideStringCardinalVector>();
  Load(*Pairs, Save(*NewPairs(), AllFlags), AllFlags);
  ASSERT_EQ(Pairs->Count, 2);
  EXPECT_EQ(Pairs->GetString(0), u"Ab");
  EXPECT_EQ(Pairs->ValueAt(0), 300u);
  EXPECT_EQ(Pairs->ValueAt(1), 0x80000000u);
}

TEST(ContainerStreams, LoadedTableGetsBucketsForItsCount) {
  const std::pair<int, std::uint32_t> Cases[] = {{0, 3},  {2, 3},   {3, 7},
                                                 {7, 11}, {12, 15}, {17, 23}};
  for (auto [Entries, Buckets] : Cases) {
    SCOPED_TRACE(Entries);
    auto Source = NewDefines();
    for (int I = 0; I < Entries; ++I)
      Define(*Source, u"N" + std::u16string(1, char16_t(u'a' + I)), 0);
    auto Table = NewDefines();
    Load(*Table, Save(*Source, AllFlags), AllFlags);
    EXPECT_EQ(Table->BucketCount, Buckets);
    EXPECT_EQ(Table->Count, Entries);
  }
}

TEST(ContainerStreams, UserDataReachesTheHandlers) {
  TJXHash Table(CountingItemHandler(), CountingKeyHandler());
  const std::u16string Key = u"k";
  Table.Insert(&Key);
  std::string Bytes = Save(Table, 0, 0xDEADBEEF);
  EXPECT_EQ(LastUserData, 0xDEADBEEFu);
  Load(Table, Bytes, 0, 0x12345678);
  EXPECT_EQ(LastUserData, 0x12345678u);
}

TEST(ContainerStreams, BadStreamsFailWithTheirErrors) {
  auto Strings = [] { return NewStrings({u"kept"}); };
  auto Pairs = [] {
    auto V = std::make_unique<TJXWideStringCardinalVector>();
    V->AddString(u"kept");
    return V;
  };
  auto Table = [] {
    auto T = NewDefines();
    Define(*T, u"kept", 1);
    return T;
  };
  const char* Format = "Class TJXItemHandler: Invalid stream format";
  const TLoadFailure Cases[] = {
      {"vector magic", Strings, "JXHC" + Hex("02 01 02 04 02 00"), AllFlags, true, Format, false},
      {"table magic", Table, "JXVC" + Hex("02 01 02 04 02 00"), AllFlags, true, Format, false},
      {"headerless stream read with a magic", Strings, Hex("02 00 02 00"), AllFlags, true, Format,
       false},
      {"version 2", Strings, "JXVC" + Hex("02 02 02 04 02 00"), AllFlags, true, Format, false},
      {"version 0", Table, Hex("02 00 02 00"), sfVersion, true, Format, false},
      {"string vector, item size 8", Strings, "JXVC" + Hex("02 01 02 08 02 00"), AllFlags, true,
       "Class TJXWideStringVector: Invalid ItemSize (8)", false},
      {"pair vector, item size 4", Pairs, Hex("02 04 02 00"), sfItemInfo, true,
       "Class TJXWideStringCardinalVector: Invalid ItemSize (4)", false},
      {"table, item size -1", Table, Hex("01 FF 02 00"), sfItemInfo, true,
       "Class TJXHash: Invalid ItemSize (-1)", false},
      {"count of two billion", Strings, Hex("0B 00 94 35 77 22 22"), 0, true, Format, true},
      {"table count of four billion", Table, Hex("0C FF FF FF FF 22 02 00"), 0, true, Format, true},
      {"count of a billion, two strings", Strings, Hex("0B 00 CA 9A 3B 22 22"), 0, false,
       "Stream read error", true},
      {"table count of a billion", Table, Hex("0B 00 CA 9A 3B 22 02 00 22 02 00"), 0, false,
       "Stream read error", true},
      {"odd string length", Strings, Hex("02 01 23 03 61 00 62"), 0, false, "Invalid Element Type",
       true},
      {"odd key length", Table, Hex("02 01 23 01 61 02 00"), 0, false, "Invalid Element Type",
       true},
      {"count with tag 12", Strings, Hex("0C 01 00 00 00"), 0, false, "Invalid Element Type", true},
      {"number where a string belongs", Strings, Hex("02 01 02 05"), 0, false,
       "Invalid Element Type", true},
      {"negative value for a cardinal", Table, Hex("02 01 22 01 FF"), 0, false,
       "Invalid Element Type", true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Container = Case.Make();
    std::string Before = Save(*Container, AllFlags);
    TestAllocator::LargestRequest = 0;
    try {
      Load(*Container, Case.Bytes, Case.Flags);
      ADD_FAILURE() << "loaded";
    } catch (const EJXContainerError& E) {
      EXPECT_TRUE(Case.ContainerError);
      EXPECT_STREQ(E.what(), Case.Message);
    } catch (const EReadError& E) {
      EXPECT_FALSE(Case.ContainerError);
      EXPECT_STREQ(E.what(), Case.Message);
    }
    EXPECT_LT(TestAllocator::LargestRequest, 1u << 16);  // nothing reserved for the count
    if (Case.Cleared) {
      EXPECT_EQ(Container->Count, 0);
      EXPECT_EQ(Save(*Container, AllFlags), Save(*EmptyLike(*Container), AllFlags));
    } else {
      EXPECT_EQ(Save(*Container, AllFlags), Before);
    }
  }
}

TEST(ContainerStreams, EveryTruncationFailsAndLeavesASafeContainer) {
  // Counting handlers show that nothing half-read leaks or is released twice.
  auto MakeTable = [] {
    auto T = std::make_unique<TJXHash>(CountingItemHandler(), CountingKeyHandler());
    for (const std::u16string Key : {u"one", u"", u"three", u"a longer key than fits inline"}) {
      SetSlotString(T->Insert(&Key), Key + u" item");
    }
    return T;
  };
  auto MakeVector = [] {
    auto V = std::make_unique<TJXVector>(CountingItemHandler());
    for (const std::u16string S : {u"x", u"", u"a longer string than fits inline"})
      SetSlotString(V->AddItem(), S);
    return V;
  };
  const std::function<std::unique_ptr<TJXContainer>()> Makers[] = {
      MakeTable, MakeVector, [] { return NewPairs(); },
      [] {
        return NewNumbers({1, 300, 70000, 0xFFFFFFFFu});
      }};
  const std::size_t HeaderSize = 8;  // magic, version, item size: checked before the load
  for (const auto& Make : Makers) {
    const std::string Full = Save(*Make(), AllFlags);
    for (std::size_t Cut = 0; Cut < Full.size(); ++Cut) {
      SCOPED_TRACE(testing::Message() << Full.size() << " bytes cut at " << Cut);
      {
        auto Container = Make();
        const std::int32_t Count = Container->Count;
        try {
          Load(*Container, Full.substr(0, Cut), AllFlags);
          ADD_FAILURE() << "loaded";
        } catch (const EReadError& E) {
          EXPECT_STREQ(E.what(), "Stream read error");
        }
        EXPECT_EQ(Container->Count, Cut < HeaderSize ? Count : 0);
        if (Cut >= HeaderSize) {
          EXPECT_EQ(Save(*Container, AllFlags), Full.substr(0, HeaderSize) + Hex("02 00"));
        }
        Load(*Container, Full, AllFlags);  // still usable
        EXPECT_EQ(Save(*Container, AllFlags), Full);
      }
      ASSERT_EQ(LiveKeys, 0);
      ASSERT_EQ(LiveItems, 0);
    }
  }
}

TEST(ContainerStreams, ItemSizeBeyondTheValuesStoresTheSlotTail) {
  // A number handler with four more stored bytes keeps them raw in the slot after the value.
  TJXItemHandler Wide = CardinalItemHandler();
  Wide.ItemSize = 8;
  Wide.SlotSize = 8;
  TJXVector Vector(Wide);
  std::uint8_t* Item = static_cast<std::uint8_t*>(Vector.AddItem());
  *reinterpret_cast<std::uint32_t*>(Item) = 200;
  std::memcpy(Item + 4, "tail", 4);
  const std::string Bytes = Save(Vector, sfItemInfo);
  EXPECT_EQ(Bytes, Hex("02 08 02 01 03 C8") + "tail");

  TJXVector Copy(Wide);
  Load(Copy, Bytes, sfItemInfo);
  ASSERT_EQ(Copy.Count, 1);
  EXPECT_EQ(std::memcmp(Copy.ItemAt(0), Vector.ItemAt(0), 8), 0);

  TJXVector Plain(CardinalItemHandler());
  try {
    Load(Plain, Bytes, sfItemInfo);
    ADD_FAILURE() << "loaded";
  } catch (const EJXContainerError& E) {
    EXPECT_STREQ(E.what(), "Class TJXVector: Invalid ItemSize (8)");
  }
}
