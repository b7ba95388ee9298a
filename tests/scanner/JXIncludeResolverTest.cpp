#include "scanner/JXIncludeResolver.h"

#include "scanner/ScanSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

class TJXIncludeResolverTest : public TScanInTempDir {
protected:
  // Resolves Name written in File, inside the include files Reading (outermost first), and
  // enters the file found as the newest of them.
  TIncludeResolution Resolve(const std::u16string& Name, const std::u16string& File = u"in.pas") {
    const TIncludeSite Site{File, Chain.get(), false, false};
    TIncludeResolution Found = Resolver.Resolve(Name, Site);
    if (Found.Fault == ifNone) {
      auto Entry = std::make_unique<TSavedSource>();
      Entry->FileName = Found.Path;
      Entry->Next = std::move(Chain);
      Chain = std::move(Entry);
      Resolver.Entered(Found, Site);
    }
    return Found;
  }

  TJXWideStringVector Folders;
  std::optional<Platform::TFileId> Output;
  TJXIncludeResolver Resolver{Folders, Output};
  std::unique_ptr<TSavedSource> Chain;  // the files entered, newest first
};

std::string Describe(const TIncludeResolution& Found) {
  return std::to_string(Found.Fault) + " " + Narrow(Found.Path) + (Found.Stream ? " open" : "");
}

}  // namespace

// The places in order, each file entered in turn: the name as it stands, the include folders,
// the folder of the file that holds the directive; and the faults with the names they name.
TEST_F(TJXIncludeResolverTest, PlacesInOrderAndFaults) {
  Dir.Write("a.pas", "");
  Dir.Write("inc/b.inc", "");
  Dir.Write("inc/c.inc", "");
  Dir.Write("src/c.inc", "");
  Dir.Write("src/d.inc", "");
  Folders.AddString(u"inc");
  const std::string Sep(1, char(Platform::PathDelimiter));
  const struct {
    std::u16string Name, File;
    std::string Found;
  } Rows[] = {
      {u"a", u"in.pas", "0 a.pas open"},  // ".pas" added
      {u"b.inc", u"in.pas", "0 inc" + Sep + "b.inc open"},
      {u"c.inc", u"src/x.pas", "0 inc" + Sep + "c.inc open"},  // a folder before the file's own
      {u"d.inc", u"src/x.pas", "0 src/d.inc open"},
      {u"e.inc", u"src/x.pas", "1 e.inc"},  // written as it stands
      // Being read: a file found under a name equal ignoring case, or the same name so.
      {u"A.PAS", u"in.pas", Platform::CaseSensitiveNames ? "2 a.pas" : "2 A.PAS"},
      {u"./a.pas", u"in.pas", "2 ./a.pas"},  // being read: the same file
  };
  for (const auto& Row : Rows)
    EXPECT_EQ(Describe(Resolve(Row.Name, Row.File)), Row.Found) << Narrow(Row.Name);
  // The output file is none, under any name.
  Dir.Write("out.inc", "");
  Output.emplace();
  ASSERT_TRUE(Platform::GetFileIdByName(Dir.Path("out.inc"), *Output));
  EXPECT_EQ(Describe(Resolve(u"./out.inc")), "4 ./out.inc");
  EXPECT_TRUE(Resolver.IsActive(Chain.get(),
                                u"INC" + std::u16string(1, Platform::PathDelimiter) + u"B.inc"));
  EXPECT_FALSE(Resolver.IsActive(Chain.get(), u"e.inc"));
}

// A chain longer than the limit ends with the name as written.
TEST_F(TJXIncludeResolverTest, DepthLimit) {
  for (int K = 0; K <= MaxIncludeDepth; ++K)
    Dir.Write("f" + std::to_string(K) + ".inc", "");
  for (int K = 0; K < MaxIncludeDepth; ++K)
    ASSERT_EQ(Resolve(u"f" + AnsiToWide(std::to_string(K)) + u".inc").Fault, ifNone);
  const std::string Last = "f" + std::to_string(MaxIncludeDepth) + ".inc";
  EXPECT_EQ(Describe(Resolve(AnsiToWide(Last))), "3 " + Last);
}

// A name resolved before goes straight to the file it was opened as, still checked like any
// other: being read, it is a recursion; as the output, no include file. Once that file is gone
// or the include folders change, the places are searched in order again.
TEST_F(TJXIncludeResolverTest, NameResolvedBeforeGoesToTheFileItOpened) {
  Dir.Write("src/x.inc", "");
  Folders.AddString(u"inc");
  const std::string Sep(1, char(Platform::PathDelimiter));
  const auto Again = [&] {
    Chain.reset();  // the files entered before have been left
    return Describe(Resolve(u"x.inc", u"src/m.pas"));
  };
  EXPECT_EQ(Again(), "0 src/x.inc open");
  EXPECT_EQ(Describe(Resolve(u"x.inc", u"src/m.pas")), "2 src/x.inc");
  EXPECT_EQ(Again(), "0 src/x.inc open");
  Dir.Write("inc2/x.inc", "");
  Folders.AddString(u"inc2");
  EXPECT_EQ(Again(), "0 inc2" + Sep + "x.inc open");
  std::filesystem::remove(Dir.Path("inc2/x.inc"));
  EXPECT_EQ(Again(), "0 src/x.inc open");
  Output.emplace();
  ASSERT_TRUE(Platform::GetFileIdByName(Dir.Path("src/x.inc"), *Output));
  EXPECT_EQ(Again(), "4 src/x.inc");
}
