#include "platform/JXPlatform.h"

#include "platform/JXCleanupList.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace Platform;

// The second hex digit is the sharing, the last one the access: 0 reads, 1 writes, 2 does both. So
// 0x20 reads and lets others read, while 0x21 writes and lets others read.
constexpr std::uint16_t ReadShareRead = 0x20;
constexpr std::uint16_t Create = 0xFFFF;

// Closes the handle at the end of the scope.
struct TOpenFile {
  TOpenFile(const std::string& Name, std::uint16_t Mode) : Handle(OpenFile(Name, Mode)) {}
  // This runs after a failed open too, so CloseFile is also handed InvalidHandle.
  ~TOpenFile() { CloseFile(Handle); }
  // A copy would close the same handle a second time.
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  bool IsOpen() const { return Handle != InvalidHandle; }
  THandle Handle;
};

// The temporary is destroyed before the caller goes on, so a probe never blocks the next one. With
// Create a successful probe leaves an emptied file behind.
bool CanOpen(const std::string& Name, std::uint16_t Mode) { return TOpenFile(Name, Mode).IsOpen(); }

// Reads from the current position, not from the start. A negative count ends the loop just as 0
// does, so a failed read shows up as missing text.
std::string ReadAll(THandle Handle) {
  std::string Result;
  char Buffer[7];  // small, so that reading takes several calls
  for (std::int32_t N; (N = ReadFile(Handle, Buffer, sizeof Buffer)) > 0;)
    Result.append(Buffer, std::size_t(N));
  return Result;
}

#ifdef _WIN32
// Wine keeps its files on the host's file system, where a creation time cannot be set.
bool UnderWine() {
  // Every Windows process has ntdll.dll loaded, so this takes no reference that would need
  // releasing. Only Wine's copy exports the function asked for below.
  const HMODULE Ntdll = GetModuleHandleA("ntdll.dll");
  return Ntdll && GetProcAddress(Ntdll, "wine_get_version") != nullptr;
}
#endif

class JXPlatform : public testing::Test {
protected:
  // Each test gets its own folder. Locals of the test body are destroyed before this member, so
  // open files are closed before the folder goes.
  TTempDir Dir;
};

}  // namespace

TEST_F(JXPlatform, ReadersShareAndKeepWritersOut) {
  const std::string Name = Dir.Write("in.pas", "unit a;");
  TOpenFile First(Name, ReadShareRead);
  ASSERT_TRUE(First.IsOpen());
  const struct {
    std::uint16_t Mode;
    bool Allowed;
  } Cases[] = {
      {ReadShareRead, true}, {0x40, true},  // read, others may read and write
      {0x10, false},                        // read, others may do nothing
      {0x21, false},                        // write, others may read
      {0x22, false},                        // read and write, others may read
      {Create, false},                      // create takes the file for itself
  };
  // First is the only other holder in each round. Sharing has to suit both sides: 0x10 fails
  // because First already reads, 0x21 because First lets others only read.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Mode);
    EXPECT_EQ(CanOpen(Name, Case.Mode), Case.Allowed);
  }
  EXPECT_EQ(ReadAll(First.Handle), "unit a;");  // the refused create left it intact
}

TEST_F(JXPlatform, CreatedFileIsHeldAlone) {
  const std::string Name = Dir.Path("out.pas");
  {
    // The inner scope closes Out before Dir.Read opens the file, which Out would otherwise still
    // hold for itself.
    TOpenFile Out(Name, Create);
    ASSERT_TRUE(Out.IsOpen());
    EXPECT_EQ(WriteFile(Out.Handle, "abc", 3), 3);
    // These opens come from the process that already holds the file, so the hold must belong to
    // the open handle; one owned by the process would let them through.
    EXPECT_FALSE(CanOpen(Name, ReadShareRead));
    EXPECT_FALSE(CanOpen(Name, Create));
  }
  EXPECT_EQ(Dir.Read("out.pas"), "abc");  // the refused create did not empty it
}

TEST_F(JXPlatform, CreateEmptiesAnExistingFile) {
  const std::string Name = Dir.Write("out.pas", "old contents");
  {
    TOpenFile Out(Name, Create);
    ASSERT_TRUE(Out.IsOpen());
    // An end at 0 shows that opening emptied the file, before any write. Without that, the three
    // bytes would leave "new contents".
    EXPECT_EQ(SeekFile(Out.Handle, 0, 2), 0);
    EXPECT_EQ(WriteFile(Out.Handle, "new", 3), 3);
  }
  EXPECT_EQ(Dir.Read("out.pas"), "new");
}

TEST_F(JXPlatform, RefusesMissingFilesDirectoriesAndBadModes) {
  Dir.Write("sub/a.pas", "a");
  EXPECT_FALSE(CanOpen(Dir.Path("missing.pas"), ReadShareRead));
  EXPECT_FALSE(CanOpen(Dir.Path("nodir/out.pas"), Create));
  EXPECT_FALSE(Dir.Exists("nodir"));
  EXPECT_FALSE(CanOpen(Dir.Path("sub"), ReadShareRead));
  EXPECT_FALSE(CanOpen(Dir.Path("sub"), Create));
  // The file exists and can be read, so only the mode can be the reason for these two refusals.
  EXPECT_FALSE(CanOpen(Dir.Path("sub/a.pas"), 0x23));  // access 3
  EXPECT_FALSE(CanOpen(Dir.Path("sub/a.pas"), 0x50));  // sharing 5
  EXPECT_FALSE(FileExists(Dir.Path("sub")));
  EXPECT_TRUE(FileExists(Dir.Path("sub/a.pas")));
}

// Regular files only: a folder, a device or a FIFO is none, a link to a file is one.
TEST_F(JXPlatform, RegularFiles) {
  Dir.Write("sub/a.pas", "a");
  EXPECT_TRUE(IsRegularFile(Dir.Path("sub/a.pas")));
  EXPECT_TRUE(IsRegularFile(Dir.Path() + "\\sub\\a.pas"));
  EXPECT_FALSE(IsRegularFile(Dir.Path("sub")));
  EXPECT_FALSE(IsRegularFile(Dir.Path("missing.pas")));
#ifdef _WIN32
  EXPECT_FALSE(IsRegularFile("NUL"));
#else
  EXPECT_FALSE(IsRegularFile("/dev/null"));
  ASSERT_EQ(mkfifo(Dir.Path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(IsRegularFile(Dir.Path("fifo")));
  std::filesystem::create_symlink("sub/a.pas", Dir.Root / "link");
  EXPECT_TRUE(IsRegularFile(Dir.Path("link")));
#endif
}

TEST_F(JXPlatform, BackslashesSeparateDirectories) {
  Dir.Write("inc/defs.inc", "{$DEFINE X}");
  const std::string Name = Dir.Path() + "\\inc\\defs.inc";
  TOpenFile In(Name, ReadShareRead);
  ASSERT_TRUE(In.IsOpen());
  EXPECT_EQ(ReadAll(In.Handle), "{$DEFINE X}");
  EXPECT_TRUE(FileExists(Name));
  EXPECT_TRUE(FileExistsWide(AnsiToWide(Name)));
  EXPECT_TRUE(IsSameFile(Name, Dir.Path("inc/defs.inc")));
}

TEST_F(JXPlatform, ReadsWritesSeeksAndTruncates) {
  const std::string Name = Dir.Path("data.bin");
  TOpenFile F(Name, Create);
  ASSERT_TRUE(F.IsOpen());
  EXPECT_EQ(WriteFile(F.Handle, "0123456789", 10), 10);
  EXPECT_EQ(WriteFile(F.Handle, "x", 0), 0);
  // The last argument is the origin: 0 the start, 1 the current position, 2 the end. With ten
  // bytes this gives 4, then 4 + 2 = 6, then 10 - 1 = 9.
  EXPECT_EQ(SeekFile(F.Handle, 4, 0), 4);
  EXPECT_EQ(SeekFile(F.Handle, 2, 1), 6);
  EXPECT_EQ(SeekFile(F.Handle, -1, 2), 9);
  EXPECT_EQ(SeekFile(F.Handle, 0, 3), -1);
  EXPECT_EQ(SeekFile(F.Handle, -20, 0), -1);
  // Positions beyond 4 GiB are kept whole.
  const std::int64_t Far = (std::int64_t(1) << 32) + 7;
  // Cut to 32 bits, this position would come back as 7.
  EXPECT_EQ(SeekFile(F.Handle, Far, 0), Far);
  EXPECT_EQ(SeekFile(F.Handle, 5, 0), 5);
  // The cut is made at the current position, 5, which leaves "01234"; reading from 1 then gives
  // "1234".
  EXPECT_TRUE(TruncateFile(F.Handle));
  EXPECT_EQ(SeekFile(F.Handle, 0, 2), 5);
  EXPECT_EQ(SeekFile(F.Handle, 1, 0), 1);
  EXPECT_EQ(ReadAll(F.Handle), "1234");
  char Byte;
  EXPECT_EQ(ReadFile(F.Handle, &Byte, 1), 0);  // at the end
  EXPECT_EQ(ReadFile(F.Handle, &Byte, 0), 0);
  EXPECT_EQ(ReadFile(InvalidHandle, &Byte, 1), 0);
  EXPECT_EQ(WriteFile(InvalidHandle, "x", 1), 0);
}

// The pieces arrive in order and whole, more of them than one system call takes, empty ones
// among them.
TEST_F(JXPlatform, WritesPiecesInOrder) {
  const std::string Name = Dir.Path("pieces.bin");
  std::vector<std::string> Texts;
  std::vector<TBytePiece> Pieces;
  std::string Expected;
  for (int I = 0; I < 150; ++I) {
    Texts.push_back(I % 5 == 0 ? std::string()
                               : std::string(std::size_t(I * 37 % 900), char('A' + I % 26)));
    Expected += Texts.back();
  }
  for (const std::string& T : Texts)
    Pieces.push_back({T.data(), T.size()});
  {
    TOpenFile F(Name, Create);
    ASSERT_TRUE(F.IsOpen());
    EXPECT_EQ(WriteFilePieces(F.Handle, Pieces.data(), std::uint32_t(Pieces.size())),
              std::int64_t(Expected.size()));
    EXPECT_EQ(WriteFilePieces(F.Handle, Pieces.data(), 0), 0);
    EXPECT_EQ(SeekFile(F.Handle, 0, 0), 0);
    EXPECT_EQ(ReadAll(F.Handle), Expected);
  }
  EXPECT_EQ(WriteFilePieces(InvalidHandle, Pieces.data(), 2), 0);
}

TEST_F(JXPlatform, FileTimesRoundTrip) {
  TOpenFile F(Dir.Path("stamp.pas"), Create);
  ASSERT_TRUE(F.IsOpen());
  // 100-ns counts from 1601, as on Windows; the access time lies before 1970.
  TFileTimes Set;
  Set.Creation = 125000000000000000u;              // set where the system can, left alone elsewhere
  Set.LastAccess = 116000000000000000u + 1234500;  // 1968
  Set.LastWrite = 132000000000000000u + 7654300;   // 2019
  ASSERT_TRUE(SetFileTimes(F.Handle, Set));
  TFileTimes Got;
  ASSERT_TRUE(GetFileTimes(F.Handle, Got));
  EXPECT_EQ(Got.LastAccess, Set.LastAccess);
  EXPECT_EQ(Got.LastWrite, Set.LastWrite);
  EXPECT_NE(Got.Creation, 0u);
#ifdef _WIN32
  if (!UnderWine()) {
    EXPECT_EQ(Got.Creation, Set.Creation);
  }
#endif
}

std::vector<std::string> Entries(const TTempDir& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Root))
    Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The new file takes the output's place only when it is placed; discarded, it goes and the
// previous output stays. A missing output comes into being only when placed.
TEST_F(JXPlatform, OutputFileReplacesOnlyWhenPlaced) {
  for (const bool Existing : {true, false}) {
    for (const bool Place : {true, false}) {
      SCOPED_TRACE(std::string(Existing ? "existing" : "new") + (Place ? " placed" : " discarded"));
      TTempDir Folder;
      if (Existing) Folder.Write("out.pas", "old");
      TOutputFile File;
      ASSERT_TRUE(OpenOutputFile(Folder.Path("out.pas"), File));
      EXPECT_TRUE(File.Regular && File.Replacing);
      EXPECT_EQ(WriteFile(File.Handle, "new", 3), 3);
      EXPECT_EQ(Entries(Folder).size(), Existing ? 2u : 1u);
      if (Existing) {
        EXPECT_FALSE(CanOpen(Folder.Path("out.pas"), Create)) << "not held";
#ifndef _WIN32  // where the hold is a lock, and not a share mode, the file can be read
        EXPECT_EQ(Folder.Read("out.pas"), "old");
#endif
      }
      if (Place) {
        EXPECT_TRUE(CloseOutputFile(File));
        EXPECT_TRUE(PlaceOutputFile(File));
      }
      DiscardOutputFile(File);
      DiscardOutputFile(File);  // a second time does nothing
      if (Place || Existing) {
        EXPECT_EQ(Entries(Folder), std::vector<std::string>{"out.pas"});
        EXPECT_EQ(Folder.Read("out.pas"), Place ? "new" : "old");
      } else {
        EXPECT_TRUE(Entries(Folder).empty());
      }
    }
  }
}

// Outputs of other kinds are written where they are.
TEST_F(JXPlatform, OutputFileRefusalsAndDevices) {
  TOutputFile File;
  EXPECT_FALSE(OpenOutputFile(Dir.Path("missing/out.pas"), File));
  std::filesystem::create_directory(Dir.Path("folder"));
  EXPECT_FALSE(OpenOutputFile(Dir.Path("folder"), File));
#ifdef _WIN32
  const std::string Device = "NUL";
#else
  const std::string Device = "/dev/null";
#endif
  ASSERT_TRUE(OpenOutputFile(Device, File));
  EXPECT_FALSE(File.Regular || File.Replacing);
  EXPECT_EQ(WriteFile(File.Handle, "x", 1), 1);
  EXPECT_TRUE(CloseOutputFile(File));
  EXPECT_TRUE(PlaceOutputFile(File));
  DiscardOutputFile(File);
}

// Threads add and remove names while a handler claims them: every name goes to exactly one
// of its owner and the handler.
std::atomic<int> Claimed{0};
void CountClaim(const char*) { Claimed.fetch_add(1); }

TEST(JXCleanupList, EveryNameGoesToItsOwnerOrTheHandler) {
  constexpr int Threads = 8;
  constexpr int Rounds = 20000;
  std::atomic<int> Removed{0};
  std::atomic<bool> Done{false};
  Claimed = 0;
  std::thread Handler([&] {
    while (!Done)
      RemoveCleanupFiles(&CountClaim);
  });
  std::vector<std::thread> Owners;
  for (int T = 0; T < Threads; ++T) {
    Owners.emplace_back([&] {
      char Names[4][8] = {"a", "b", "c", "d"};
      for (int R = 0; R < Rounds; ++R) {
        char* Name = Names[R % 4];
        const int Entry = AddCleanupName(Name);
        ASSERT_GE(Entry, 0);
        if (RemoveCleanupName(Entry, Name)) Removed.fetch_add(1);
      }
    });
  }
  for (std::thread& T : Owners)
    T.join();
  Done = true;
  Handler.join();
  RemoveCleanupFiles(&CountClaim);
  EXPECT_EQ(Removed + Claimed, Threads * Rounds);
}

#ifndef _WIN32
TEST_F(JXPlatform, DevicesAreUsedAsTheyAre) {
  TOpenFile Null("/dev/null", Create);
  ASSERT_TRUE(Null.IsOpen());
  EXPECT_EQ(WriteFile(Null.Handle, "abc", 3), 3);
}

TEST_F(JXPlatform, ExpandFileNameIsLexical) {
  const std::string Cwd = std::filesystem::current_path().string();
  const std::pair<std::string, std::string> Cases[] = {
      {"/a/./b//c/../d", "/a/b/d"},
      {"/a/b/", "/a/b"},
      {"/../..", "/"},
      {"/", "/"},
      {"\\src\\..\\inc\\defs.inc", "/inc/defs.inc"},
      {"a.pas", Cwd + "/a.pas"},
      {"./sub\\..//b.pas", Cwd + "/b.pas"},
      {"", ""},
  };
  for (const auto& [Name, Full] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(ExpandFileName(Name), Full);
  }
  // Links are not followed: the name stays the link's.
  std::filesystem::create_directory_symlink("/usr", Dir.Path("link"));
  // Following the link would lead to the parent of /usr instead.
  EXPECT_EQ(ExpandFileName(Dir.Path("link/../x")), Dir.Path("x"));
}

TEST_F(JXPlatform, IsSameFileThroughLinks) {
  const std::string Name = Dir.Write("a.pas", "a");
  // The same bytes as a.pas, so comparing contents would wrongly call them one file.
  Dir.Write("b.pas", "a");
  std::filesystem::create_hard_link(Name, Dir.Path("hard.pas"));
  std::filesystem::create_symlink(Name, Dir.Path("soft.pas"));
  EXPECT_TRUE(IsSameFile(Name, Dir.Path("hard.pas")));
  EXPECT_TRUE(IsSameFile(Dir.Path("soft.pas"), Name));
  EXPECT_TRUE(IsSameFile(Name, Dir.Path("./a.pas")));
  EXPECT_FALSE(IsSameFile(Name, Dir.Path("b.pas")));
  EXPECT_FALSE(IsSameFile(Name, Dir.Path("missing.pas")));
  EXPECT_FALSE(IsSameFile(Dir.Path("missing.pas"), Dir.Path("missing.pas")));
}
#endif

#ifdef _WIN32
TEST_F(JXPlatform, ExpandFileNameUsesTheCurrentDirectory) {
  std::string Cwd = std::filesystem::current_path().string();
  if (Cwd.back() != '\\') Cwd += '\\';  // only a drive's root ends with one
  // A name that starts with a backslash but has no drive is taken from the root of the current
  // drive.
  const std::string Drive = Cwd.substr(0, 2);
  const std::pair<std::string, std::string> Cases[] = {
      {"a.pas", Cwd + "a.pas"},
      {".\\X.PAS", Cwd + "X.PAS"},  // the same file as "x.pas" to a case-blind comparison
      {"sub\\..\\b.pas", Cwd + "b.pas"},
      {"sub/./c.pas", Cwd + "sub\\c.pas"},
      {"\\src\\..\\inc\\defs.inc", Drive + "\\inc\\defs.inc"},
      {"", ""},
  };
  for (const auto& [Name, Full] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(ExpandFileName(Name), Full);
  }
}

TEST_F(JXPlatform, IsSameFileByVolumeAndIndex) {
  const std::string Name = Dir.Write("a.pas", "a");
  Dir.Write("b.pas", "a");
  std::filesystem::create_hard_link(Name, Dir.Path("hard.pas"));
  TOpenFile Held(Name, 0x02);  // read and write, others may do nothing
  ASSERT_TRUE(Held.IsOpen());
  EXPECT_TRUE(IsSameFile(Name, Dir.Path("hard.pas")));  // even while held without sharing
  // No folder "sub" exists here: Windows resolves ".." in the text of the name, and ignores case.
  EXPECT_TRUE(IsSameFile(Name, Dir.Path("sub\\..\\A.PAS")));
  EXPECT_FALSE(IsSameFile(Name, Dir.Path("b.pas")));
  EXPECT_FALSE(IsSameFile(Name, Dir.Path("missing.pas")));
  EXPECT_FALSE(IsSameFile(Dir.Path("missing.pas"), Dir.Path("missing.pas")));
}

// The system would cut such a name at the NUL and so create or find another file.
TEST_F(JXPlatform, NamesWithANulNameNoFile) {
  const std::string Existing = Dir.Write("a.pas", "a");
  // Built from a count, because a plain literal would end at its NUL when converted to a string.
  const std::string Tail = std::string(1, '\0') + "x";
  EXPECT_FALSE(CanOpen(Dir.Path("new.pas") + Tail, Create));
  EXPECT_FALSE(Dir.Exists("new.pas"));
  EXPECT_FALSE(CanOpen(Existing + Tail, ReadShareRead));
  EXPECT_FALSE(FileExists(Existing + Tail));
  EXPECT_FALSE(FileExistsWide(AnsiToWide(Existing + Tail)));
  EXPECT_FALSE(IsSameFile(Existing + Tail, Existing));
}

TEST(JXPlatformCodePage, ConvertsThroughTheAnsiCodePage) {
  EXPECT_TRUE(DetectWinNT());
  if (GetACP() != 1252) GTEST_SKIP() << "the expectations are those of Windows-1252";
  // In Windows-1252 byte 0x80 is the euro sign; widening the byte value alone would give U+0080.
  EXPECT_EQ(AnsiToWide("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
  EXPECT_EQ(WideToAnsi(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
  // No best-fit look-alike ('A' for U+0100): what the code page lacks becomes '?'.
  const char16_t Lacking[] = {u'a', 0x0100, 0x4E2D, 0xD800, u'b'};  // 0xD800: a lone surrogate
  EXPECT_EQ(WideToAnsi(std::u16string_view(Lacking, 5)), "a???b");
  std::string Bytes;
  for (int B = 0; B < 256; ++B)
    Bytes += char(B);
  // Bytes without an assigned character, such as 0x81, must also become one unit each and survive
  // the way back.
  EXPECT_EQ(AnsiToWide(Bytes).size(), 256u);
  EXPECT_EQ(WideToAnsi(AnsiToWide(Bytes)), Bytes);
}
#endif

TEST_F(JXPlatform, EntriesOfATree) {
  const std::string File = Dir.Write("sub/a.pas", "abcd");
  TEntryInfo Info;
  ASSERT_TRUE(GetEntryInfo(File, false, Info));
  EXPECT_EQ(Info.Kind, ekFile);
  EXPECT_EQ(Info.Size, 4u);
  ASSERT_TRUE(GetEntryInfo(Dir.Path("sub"), false, Info));
  EXPECT_EQ(Info.Kind, ekFolder);
  EXPECT_FALSE(GetEntryInfo(Dir.Path("none"), false, Info));
  EXPECT_EQ(Info.Kind, ekNone);

  // A folder is made once, and is there already the second time; a file is no folder.
  const std::string Made = Dir.Path("sub") + std::string(1, char(PathDelimiter)) + "made";
  EXPECT_TRUE(CreateFolder(Made));
  EXPECT_TRUE(CreateFolder(Made));
  ASSERT_TRUE(GetEntryInfo(Made, false, Info));
  EXPECT_EQ(Info.Kind, ekFolder);
  EXPECT_FALSE(CreateFolder(File));
  EXPECT_FALSE(CreateFolder(Dir.Path("none/deeper")));

  EXPECT_TRUE(RemoveFile(File));
  EXPECT_FALSE(GetEntryInfo(File, false, Info));
  EXPECT_FALSE(RemoveFile(Made));  // never a folder
}

TEST_F(JXPlatform, LinksAreEntriesOfTheirOwn) {
  const std::string File = Dir.Write("a.pas", "abc");
  const std::string Link = Dir.Path("link.pas");
#ifdef _WIN32
  std::string Target;
  EXPECT_FALSE(CreateLink("a.pas", Link));  // links are neither read nor made here
  EXPECT_FALSE(ReadLink(File, Target));
#else
  ASSERT_TRUE(CreateLink("a.pas", Link));
  std::string Target;
  ASSERT_TRUE(ReadLink(Link, Target));
  EXPECT_EQ(Target, "a.pas");
  EXPECT_FALSE(ReadLink(File, Target));
  TEntryInfo Info;
  ASSERT_TRUE(GetEntryInfo(Link, false, Info));
  EXPECT_EQ(Info.Kind, ekLink);
  ASSERT_TRUE(GetEntryInfo(Link, true, Info));
  EXPECT_EQ(Info.Kind, ekFile);
  EXPECT_EQ(Info.Size, 3u);
  const std::string Long(300, 'x');  // longer than the first buffer the target is read into
  ASSERT_TRUE(CreateLink(Long, Dir.Path("long")));
  ASSERT_TRUE(ReadLink(Dir.Path("long"), Target));
  EXPECT_EQ(Target, Long);
  EXPECT_TRUE(RemoveFile(Link));  // the link goes, its file stays
  EXPECT_EQ(Dir.Read("a.pas"), "abc");
  ASSERT_EQ(mkfifo(Dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(GetEntryInfo(Dir.Path("fifo"), false, Info));
  EXPECT_EQ(Info.Kind, ekSpecial);
#endif
}
