#include "scanner/JXIncludeResolver.h"

#include "utils/JXUtils.h"

#include <algorithm>
#include <utility>

namespace {

// Opens an include file for reading; nullptr when it cannot be opened.
std::unique_ptr<TJXFileStream> OpenIncludeStream(const std::u16string& Path) {
  try {
    return std::make_unique<TJXFileStream>(WideToAnsi(Path), 0x20);
  } catch (const Exception&) {
    return nullptr;
  }
}

// The path as the system opens it. Both '/' and '\' separate folders, and on POSIX the system
// is given '/' for each '\': the file opened is named so there (Windows takes either as it is).
std::u16string AsOpened(std::u16string Path) {
  if constexpr (Platform::PathDelimiter == u'/')
    std::replace(Path.begin(), Path.end(), u'\\', u'/');
  return Path;
}

// Whether two paths name one include file by their spelling: exactly where the file system
// tells letter case apart (there two names that differ in case are two files, and one file
// reached under both is known by its identity), ignoring case elsewhere.
bool SameName(const std::u16string& A, const std::u16string& B) {
  if constexpr (Platform::CaseSensitiveNames)
    return A == B;
  else
    return SameTextW(A, B);
}

}  // namespace

// One resolution: the places in turn, each candidate checked and opened.
class TJXIncludeResolver::TSearch {
public:
  TSearch(TJXIncludeResolver& AOwner, const std::u16string& AWritten, const TIncludeSite& ASite)
      : Owner(AOwner), Written(AWritten), Site(ASite) {
    std::size_t Depth = 0;
    for (const TSavedSource* Entry = Site.Reading; Entry; Entry = Entry->Next.get())
      ++Depth;
    std::vector<TFrame>& Frames = Owner.Frames;
    // The file the directive ran out of is among the files left since: its frame keeps its
    // identity. Each of the others was entered from the one before it, so no two of them
    // have one name.
    if (Site.FileLeft) {
      Left = TFrame{Site.File, std::nullopt};
      for (std::size_t I = Frames.size(); I > Depth; --I)
        if (Frames[I - 1].Path == Site.File) {
          Left = Frames[I - 1];
          break;
        }
    }
    // Entries of the reader's that it got other than from here (tests drive it directly)
    // count as unknown.
    Frames.resize(Depth);
    // Once the input has ended, the file the directive ran out of encloses for good, whatever
    // becomes of the directive.
    if (Left && Site.InputEnded) {
      Owner.Enclosing.push_back(std::move(*Left));
      Left.reset();
    }
  }

  TIncludeResolution Run() {
    std::u16string Name = Written;
    if (ExtractFileExtW(Name).empty()) Name = ChangeFileExtW(Name, u".pas");
    // The file this name was opened as from the same folder: under the same include folders
    // each place before it held none, so it is the one the search would come to.
    const std::u16string Own = ExtractFolderW(Site.File);
    std::u16string Key = Own;
    Key += u'\0';
    Key += Name;
    Owner.CheckOpenedFolders();
    if (const auto Known = Owner.Opened.find(Key); Known != Owner.Opened.end()) {
      const std::u16string Path = Known->second;
      if (IsIncludeFileW(Path) && Try(Path)) return std::move(Result);
    }
    Search(Name, Own);
    if (Result.Fault == ifNone && Result.Stream && Owner.Opened.size() < MaxOpened)
      Owner.Opened.insert_or_assign(std::move(Key), Result.Path);
    return std::move(Result);
  }

private:
  // The search in order; Result holds what it found.
  void Search(const std::u16string& Name, const std::u16string& Own) {
    if (IsIncludeFileW(Name)) {
      // A name that exists as written but does not open is not looked for elsewhere.
      if (!Try(Name)) SetFault(ifNotFound, Written);
      return;
    }
    // The places after the name itself: each include folder, then the folder of the file
    // whose directive this is (where the compilers look first). Empty stands for the current
    // folder. An absolute name has no other place.
    std::vector<std::u16string> Places;
    Places.reserve(std::size_t(Owner.Folders.Count) + 2);
    Places.emplace_back();
    const bool Absolute = IsAbsoluteW(Name);
    for (std::int32_t I = 0; !Absolute && I < Owner.Folders.Count; ++I) {
      std::u16string Path = Owner.Folders.StringAt(I);
      IncludeTrailingBackslashW(Path);
      Places.push_back(std::move(Path));
      Path = Places.back() + Name;
      if (IsIncludeFileW(Path) && Try(Path)) return;
    }
    if (!Absolute && !Own.empty()) {
      const std::u16string Path = JoinFolderW(Own, Name);
      if (IsIncludeFileW(Path) && Try(Path)) return;
      Places.push_back(Own);
    }
    // Sources written where letter case does not matter name their files in any case: each
    // place once more, for a name that equals the wanted one ignoring case.
    if constexpr (Platform::CaseSensitiveNames) {
      for (const std::u16string& Place : Places) {
        const std::u16string Path = Owner.CaseLookup.Find(Place, Name);
        if (!Path.empty() && Try(Path)) return;
      }
    }
    SetFault(ifNotFound, Written);
  }

private:
  void SetFault(TIncludeFault Kind, const std::u16string& Path) {
    Result.Fault = Kind;
    Result.Path = Path;
    Result.Stream.reset();
  }

  // Tries one existing candidate. False when it could not be opened; otherwise Result holds the
  // file opened, or a fault.
  bool Try(const std::u16string& Candidate) {
    const std::u16string Path = AsOpened(Candidate);
    if (NameEncloses(Path)) {
      SetFault(ifRecursive, Path);
      return true;
    }
    // Recursion through names that the system cannot tell apart from others is caught below;
    // the depth limit ends any other before memory or file handles run out.
    if (Nesting() >= MaxIncludeDepth) {
      SetFault(ifTooDeep, Written);
      return true;
    }
    // The output file under any name: writing the output would destroy it. Known by its
    // name, since the run may hold the output so that it does not open for reading.
    if (Platform::TFileId Named; Owner.Output &&
                                 Platform::GetFileIdByName(WideToAnsi(Path), Named) &&
                                 Named == *Owner.Output) {
      SetFault(ifIsOutput, Path);
      return true;
    }
    std::unique_ptr<TJXFileStream> Stream = OpenIncludeStream(Path);
    if (!Stream) return false;
    std::optional<Platform::TFileId> Id;
    if (Platform::TFileId Known; Platform::GetFileId(Stream->Handle, Known)) Id = Known;
    // Another spelling of a file being read: another case, a link, a path through "..".
    if (Id && IdEncloses(*Id)) {
      SetFault(ifRecursive, Path);
      return true;
    }
    Result.Fault = ifNone;
    Result.Path = Path;
    Result.Stream = std::move(Stream);
    Result.Id = Id;
    return true;
  }

  // The files that enclose the directive: those being read, those left that still enclose it,
  // and the directive's own when it ran past its end.
  bool NameEncloses(const std::u16string& Path) const {
    return Owner.Encloses(Site.Reading, Path, &SameName) || (Left && SameName(Left->Path, Path));
  }
  bool IdEncloses(const Platform::TFileId& Id) const {
    const auto Same = [&Id](const TFrame& Frame) { return Frame.Id == Id; };
    return std::any_of(Owner.Frames.begin(), Owner.Frames.end(), Same) ||
           std::any_of(Owner.Enclosing.begin(), Owner.Enclosing.end(), Same) ||
           (Left && Same(*Left));
  }
  int Nesting() const { return int(Owner.Frames.size() + Owner.Enclosing.size()) + (Left ? 1 : 0); }

  TJXIncludeResolver& Owner;
  const std::u16string& Written;
  const TIncludeSite& Site;
  std::optional<TFrame> Left;  // the file the directive ran out of, which still encloses it
  TIncludeResolution Result;
};

void TJXIncludeResolver::CheckOpenedFolders() {
  const auto Count = std::size_t(Folders.Count);
  bool Same = OpenedFolders.size() == Count;
  for (std::size_t I = 0; Same && I < Count; ++I)
    Same = OpenedFolders[I] == Folders.StringAt(std::int32_t(I));
  if (Same) return;
  Opened.clear();
  OpenedFolders.clear();
  for (std::size_t I = 0; I < Count; ++I)
    OpenedFolders.push_back(Folders.StringAt(std::int32_t(I)));
}

TIncludeResolution TJXIncludeResolver::Resolve(const std::u16string& Name,
                                               const TIncludeSite& Site) {
  return TSearch(*this, Name, Site).Run();
}

void TJXIncludeResolver::Entered(const TIncludeResolution& Found, const TIncludeSite& Site) {
  Frames.push_back({Found.Path, Found.Id});
  if (Site.InputEnded) Enclosing.push_back(Frames.back());
}

bool TJXIncludeResolver::IsActive(const TSavedSource* Reading, const std::u16string& Path) const {
  return Encloses(Reading, Path, &SameTextW);
}

bool TJXIncludeResolver::Encloses(const TSavedSource* Reading, const std::u16string& Path,
                                  TSameName Same) const {
  for (const TSavedSource* Entry = Reading; Entry; Entry = Entry->Next.get())
    if (Same(Entry->FileName, Path)) return true;
  for (const TFrame& Frame : Enclosing)
    if (Same(Frame.Path, Path)) return true;
  return false;
}
