#pragma once
// Include resolution: the file that a name written in an include directive stands for, found,
// checked and opened. The scanner asks once per directive and enters what it is given; what it
// reports when nothing is given is named here too.
//
// A name without an extension gets ".pas". It is looked for, in this order: as it stands
// (relative to the current folder, or an absolute name, which has no other place); in each
// include folder, in order; in the folder of the file that holds the directive; and where the
// file system tells letter case apart, in each of these places once more under a name equal
// ignoring case (JXIncludeLookup). The first regular file that exists and opens is taken (a
// device or a FIFO is none); a name that exists as it stands but does not open is not looked
// for elsewhere. A file that is being read already is a recursion: one of the same name
// (ignoring case where the file system does), or the same file on disk under another name;
// and the nesting stays within MaxIncludeDepth files. The output file is no include file:
// writing it would destroy what is read. What a search found holds for the run, as the case
// lookup's listings do: a name met again from the same folder goes to the file opened before.

#include "containers/JXWideStringVector.h"
#include "platform/JXPlatform.h"
#include "scanner/JXIncludeLookup.h"
#include "streams/JXStreams.h"
#include "unicode/JXUnicode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr int MaxIncludeDepth = 256;

// Why a directive's file is not given.
enum TIncludeFault : std::uint8_t {
  ifNone = 0,
  ifNotFound = 1,   // no place holds a file that opens
  ifRecursive = 2,  // the file found is being read already
  ifTooDeep = 3,    // MaxIncludeDepth files enclose the directive
  ifIsOutput = 4,   // the file found is the output file
};

// What a name resolves to: a file opened, or a fault.
struct TIncludeResolution {
  TIncludeFault Fault = ifNone;
  // The path the file was found and opened under; with a fault, the name its message names:
  // the path found for ifRecursive and ifIsOutput, the name as written for the others.
  std::u16string Path;
  std::unique_ptr<TJXFileStream> Stream;  // the open file, when there is no fault
  std::optional<Platform::TFileId> Id;    // its identity, unknown where the system does not tell
};

// Where a directive stands.
struct TIncludeSite {
  // The file that holds the directive: the path an include file was entered under, or the main
  // input's name as given. Only its folder is used.
  const std::u16string& File;
  // The reader's entries of the include files being read, newest first (null in the main input
  // with nothing entered).
  const TSavedSource* Reading;
  // The directive ran past the end of File, which the reader has left since: what it names
  // still nests in File.
  bool FileLeft;
  // The input has ended: nothing of the files before follows what the directive names, so it
  // nests in all of them for good.
  bool InputEnded;
};

class TJXIncludeResolver {
public:
  // Folders: the include folders (the scanner's IncludeDirs); Output: the output file's
  // identity, where it has one, which no include file may have. Both are read at each call.
  TJXIncludeResolver(const TJXWideStringVector& AFolders,
                     const std::optional<Platform::TFileId>& AOutput)
      : Folders(AFolders), Output(AOutput) {}
  TJXIncludeResolver(const TJXIncludeResolver&) = delete;
  TJXIncludeResolver& operator=(const TJXIncludeResolver&) = delete;

  // Resolves Name, as written in the directive at Site.
  TIncludeResolution Resolve(const std::u16string& Name, const TIncludeSite& Site);
  // The file of Found, resolved for Site, has been entered as the reader's newest entry.
  void Entered(const TIncludeResolution& Found, const TIncludeSite& Site);

  // Whether Path, compared ignoring case, names one of the include files that enclose what is
  // read now: those of Reading, and those that the reader has left but that still enclose it.
  bool IsActive(const TSavedSource* Reading, const std::u16string& Path) const;

private:
  class TSearch;
  // An include file entered: the path it was entered under and its identity, unknown where the
  // system did not tell. One file reached under two names is still one file.
  struct TFrame {
    std::u16string Path;
    std::optional<Platform::TFileId> Id;
  };

  // The files entered, outermost first, one for each entry of the reader's that they were
  // entered as: the first ones, as many as the reader has entries, are the files being read;
  // those beyond them have been left since the last call.
  std::vector<TFrame> Frames;
  // Include files that the reader has left but that enclose what is read now: each file
  // entered after the input had ended, and the file of a directive that ran past its end then.
  std::vector<TFrame> Enclosing;
  const TJXWideStringVector& Folders;
  const std::optional<Platform::TFileId>& Output;
  // The folders listed to find names ignoring case, each listed once for the whole run.
  TJXIncludeCaseLookup CaseLookup;
  // The file that each name, looked for from a folder, was last opened as: the next directive
  // that names it there tries that file first, so that the places before it are not searched
  // again (with hundreds of include folders, a stat call each). Kept while the include folders
  // stay as they were, and for at most MaxOpened names, so that it does not grow with the input.
  std::unordered_map<std::u16string, std::u16string> Opened;
  std::vector<std::u16string> OpenedFolders;  // the include folders that Opened was made with
  static constexpr std::size_t MaxOpened = 1024;
  // Forgets Opened where the include folders changed since it was made.
  void CheckOpenedFolders();

  // IsActive with the names compared by Same.
  using TSameName = bool (*)(const std::u16string&, const std::u16string&);
  bool Encloses(const TSavedSource* Reading, const std::u16string& Path, TSameName Same) const;
};
