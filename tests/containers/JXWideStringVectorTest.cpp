/*
 * Checks the two string vectors through their members: case-insensitive search, clearing and
 * refilling, an add that runs out of memory, and a number stored beside each string. Items are
 * handled as pointers, so an item found by name is compared with the one at an index, or written
 * through directly. The out-of-memory test relies on the test program's global operator new, which
 * it tells to refuse one chosen allocation.
 */
#include "containers/JXWideStringVector.h"

#include "TestAllocator.h"
#include "containers/JXWideStringCardinalVector.h"

#include <gtest/gtest.h>
#include <new>
#include <string>

TEST(TJXWideStringVector, FindStringIgnoresCaseFromTheStartIndex) {
  TJXWideStringVector List;
  EXPECT_EQ(List.FindString(u"abc", 0), nullptr);
  List.AddString(u"Abc");
  List.AddString(u"");
  List.AddString(u"ABC");
  List.AddString(u"\u00C4x");
  const struct {
    std::u16string S;
    std::int32_t Start;
    std::int32_t Found;  // index, or -1
  } Cases[] = {
      {u"ABC", 0, 0},  {u"abc", 1, 2}, {u"abc", 3, -1},
      {u"abc", 4, -1}, {u"", 0, 1},    {u"\u00E4X", 0, 3},  // case folding beyond ASCII
      {u"ab", 0, -1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Start << " " << Case.Found);
    // FindString returns the item itself, or null when none matches from Start on. With Start 1,
    // "abc" passes over item 0 and finds item 2; with Start 4, equal to Count, nothing is left to
    // search.
    EXPECT_EQ(List.FindString(Case.S, Case.Start),
              Case.Found < 0 ? nullptr : List.ItemAt(Case.Found));
  }
  EXPECT_EQ(List.Count, 4);
  EXPECT_EQ(List.GetString(0), u"Abc");
  EXPECT_EQ(List.GetString(1), u"");
  EXPECT_EQ(List.StringAt(2), u"ABC");
}

TEST(TJXWideStringVector, ClearReleasesAndRefills) {
  TJXWideStringVector List;
  for (int I = 0; I < 9; ++I)
    List.AddString(u"a fairly long string, never inline " + std::u16string(1, char16_t(u'0' + I)));
  List.Clear();
  EXPECT_EQ(List.Count, 0);
  EXPECT_EQ(List.Items, nullptr);
  EXPECT_EQ(List.FindString(u"a fairly long string, never inline 0", 0), nullptr);
  List.AddString(u"again");
  EXPECT_EQ(List.Count, 1);
  EXPECT_EQ(List.GetString(0), u"again");
}

TEST(TJXWideStringVector, FailedAddLeavesTheVectorUnchanged) {
  TJXWideStringVector List;
  List.AddString(u"one");
  List.AddString(u"two");
  long Failures = 0;
  for (;; ++Failures) {
    bool Failed = false;
    {
      TestAllocator::TFailAfter Fail(Failures);
      try {
        List.AddString(u"three");  // the string object, then the grown array
      } catch (const std::bad_alloc&) {
        Failed = true;
      }
    }
    // The limit is lifted by now, so the checks below may allocate. Round 0 loses the string
    // object, round 1 the grown array, and round 2 succeeds, hence Failures ends at 2.
    if (!Failed) break;
    EXPECT_EQ(List.Count, 2);
    EXPECT_EQ(List.GetString(1), u"two");
  }
  EXPECT_EQ(Failures, 2);
  EXPECT_EQ(List.Count, 3);
  EXPECT_EQ(List.GetString(2), u"three");
}

TEST(TJXWideStringCardinalVector, KeepsOneValuePerNameWhenUpdatedInPlace) {
  // The way name lists with a mode each are kept: find the name, add it when missing, then
  // store the value through the item.
  TJXWideStringCardinalVector Files;
  auto Set = [&](const std::u16string& Name, std::uint32_t Mode) {
    void* Item = Files.FindString(Name, 0);
    if (!Item) Item = Files.AddString(Name);
    TJXWideStringCardinalVector::Value(Item) = Mode;
  };
  Set(u"*.inc", 1);
  Set(u"defs.pas", 2);
  // Matches "*.inc", so 3 replaces 1 in the same item and the first spelling stays.
  Set(u"*.INC", 3);
  ASSERT_EQ(Files.Count, 2);
  EXPECT_EQ(Files.GetString(0), u"*.inc");
  EXPECT_EQ(Files.ValueAt(0), 3u);
  EXPECT_EQ(Files.ValueAt(1), 2u);
  Files.AddString(u"new");
  EXPECT_EQ(Files.ValueAt(2), 0u);  // a new item starts at 0
}
