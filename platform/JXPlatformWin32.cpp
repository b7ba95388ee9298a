// The Windows implementation of the operating-system layer: Win32 file handles with real share
// modes, the ANSI code page for byte strings, and GetFullPathNameA for full paths.

#include "platform/JXCleanupList.h"
#include "platform/JXPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <windows.h>

namespace Platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

HANDLE ToHandle(THandle Handle) { return reinterpret_cast<HANDLE>(Handle); }
THandle FromHandle(HANDLE Handle) { return reinterpret_cast<THandle>(Handle); }

std::uint64_t FromFileTime(const FILETIME& T) {
  return (std::uint64_t(T.dwHighDateTime) << 32) | T.dwLowDateTime;
}
FILETIME ToFileTime(std::uint64_t T) {
  FILETIME Result;
  Result.dwLowDateTime = DWORD(T & 0xFFFFFFFFu);
  Result.dwHighDateTime = DWORD(T >> 32);
  return Result;
}

// The share flags of bits 4-7 of an open mode; false for the values that are no mode.
bool ShareFlags(std::uint16_t Mode, DWORD& Share) {
  switch ((Mode >> 4) & 0xF) {
  case 0:
  case 1: Share = 0; return true;
  case 2: Share = FILE_SHARE_READ; return true;
  case 3: Share = FILE_SHARE_WRITE; return true;
  case 4: Share = FILE_SHARE_READ | FILE_SHARE_WRITE; return true;
  default: return false;
  }
}

// The access flags of bits 0-1 of an open mode; false for access 3.
bool AccessFlags(std::uint16_t Mode, DWORD& Access) {
  switch (Mode & 3) {
  case 0: Access = GENERIC_READ; return true;
  case 1: Access = GENERIC_WRITE; return true;
  case 2: Access = GENERIC_READ | GENERIC_WRITE; return true;
  default: return false;
  }
}

bool IsDirectoryHandle(HANDLE Handle) {
  BY_HANDLE_FILE_INFORMATION Info;
  // Devices such as NUL have no file information: they are not directories.
  return GetFileInformationByHandle(Handle, &Info) &&
         (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name with a NUL byte would be cut short there and so denote another file: it names none.
template <typename TString> bool HasNul(const TString& FileName) {
  return FileName.find(typename TString::value_type(0)) != TString::npos;
}

// Win32 counts in int; the strings converted here are names and console lines, far shorter.
int CountOf(std::size_t Size) { return Size > std::size_t(INT_MAX) ? INT_MAX : int(Size); }

// ---------------------------------------------------------------------------------------------
// New output files and the console events that remove them

void RemoveName(const char* Name) { DeleteFileA(Name); }

// Ctrl+C, Ctrl+Break and a closed console end the process: the new files go first. They are
// open with FILE_SHARE_DELETE, so that they can be deleted while the run still writes them.
BOOL WINAPI RemoveNewFiles(DWORD /*Event*/) {
  RemoveCleanupFiles(&RemoveName);
  return FALSE;  // the default handler ends the process
}

void InstallCleanupHandler() {
  static const bool Installed = SetConsoleCtrlHandler(&RemoveNewFiles, TRUE) != 0;
  (void)Installed;
}

void ForgetNewName(TOutputFile& File) {
  char* Name = std::exchange(File.NewName, nullptr);
  if (!Name) return;
  if (RemoveCleanupName(std::exchange(File.CleanupEntry, -1), Name)) delete[] Name;
  File.Replacing = false;
}

void CloseIfOpen(THandle& Handle) {
  if (Handle != InvalidHandle) CloseHandle(ToHandle(std::exchange(Handle, InvalidHandle)));
}

// Makes the new file beside File.Target; false with the system's error when it cannot.
bool CreateNewFile(TOutputFile& File) {
  InstallCleanupHandler();
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    auto Owned = NewFileName(File.Target, "\\/:", GetCurrentProcessId(), GetTickCount());
    HANDLE Handle = CreateFileA(Owned.get(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    File.CleanupEntry = AddCleanupName(Owned.get());
    File.NewName = Owned.release();
    File.Handle = FromHandle(Handle);
    File.Regular = true;
    File.Replacing = true;
    return true;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

}  // namespace

bool OpenOutputFile(const std::string& FileName, TOutputFile& File) {
  if (HasNul(FileName)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // The existing output, held without sharing while the run writes: a second run is refused.
  HANDLE Existing = CreateFileA(FileName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Existing != INVALID_HANDLE_VALUE) {
    if (IsDirectoryHandle(Existing)) {
      CloseHandle(Existing);
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (GetFileType(Existing) != FILE_TYPE_DISK) {  // a device (NUL, CON) or a pipe
      File.Handle = FromHandle(Existing);
      return true;
    }
    File.Target = FileName;
    if (CreateNewFile(File)) {
      File.Held = FromHandle(Existing);
      return true;
    }
    // A folder that takes no new file: written in place, as once opened.
    if (GetLastError() != ERROR_ACCESS_DENIED || !SetEndOfFile(Existing)) {
      const DWORD Error = GetLastError();
      CloseHandle(Existing);
      SetLastError(Error);
      return false;
    }
    File.Handle = FromHandle(Existing);
    File.Regular = true;
    return true;
  }
  const DWORD Error = GetLastError();
  if (Error != ERROR_FILE_NOT_FOUND) return false;  // a read-only output, a file held, ...
  File.Target = FileName;
  if (CreateNewFile(File)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  HANDLE Created = CreateFileA(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Created == INVALID_HANDLE_VALUE) return false;
  File.Handle = FromHandle(Created);
  File.Regular = GetFileType(Created) == FILE_TYPE_DISK;
  return true;
}

THandle StandardInput() { return FromHandle(GetStdHandle(STD_INPUT_HANDLE)); }
THandle StandardOutput() { return FromHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool CloseOutputFile(TOutputFile& File) {
  return CloseFile(std::exchange(File.Handle, InvalidHandle));
}

bool PlaceOutputFile(TOutputFile& File) {
  if (!File.Replacing) return true;
  // A file held open without sharing cannot be replaced: the hold ends just before.
  CloseIfOpen(File.Held);
  if (!MoveFileExA(File.NewName, File.Target.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  ForgetNewName(File);
  return true;
}

void DiscardOutputFile(TOutputFile& File) {
  CloseIfOpen(File.Handle);
  if (File.NewName) {
    DeleteFileA(File.NewName);
    ForgetNewName(File);
  }
  CloseIfOpen(File.Held);
}

THandle OpenFile(const std::string& FileName, std::uint16_t Mode) {
  DWORD Access = 0;
  DWORD Share = 0;
  DWORD Disposition = OPEN_EXISTING;
  if (HasNul(FileName)) {
    SetLastError(ERROR_INVALID_NAME);
    return InvalidHandle;
  }
  if (Mode == 0xFFFF) {
    // CREATE_ALWAYS empties an existing file only once the exclusive open has been granted, so
    // a file that someone else holds open is refused and left as it is.
    Access = GENERIC_READ | GENERIC_WRITE;
    Disposition = CREATE_ALWAYS;
  } else if (!AccessFlags(Mode, Access) || !ShareFlags(Mode, Share)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidHandle;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened; the check after the open
  // keeps that true on file systems that let one through.
  HANDLE Handle = CreateFileA(FileName.c_str(), Access, Share, nullptr, Disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return InvalidHandle;
  if (IsDirectoryHandle(Handle)) {
    CloseHandle(Handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return InvalidHandle;
  }
  return FromHandle(Handle);
}

bool CloseFile(THandle Handle) {
  return Handle == InvalidHandle || CloseHandle(ToHandle(Handle)) != 0;
}

std::int32_t ReadFile(THandle Handle, void* Buffer, std::int32_t Count) {
  if (Count <= 0 || Handle == InvalidHandle) return 0;
  DWORD Done = 0;
  if (!::ReadFile(ToHandle(Handle), Buffer, DWORD(Count), &Done, nullptr)) {
    // A pipe whose writer has gone, or the end of a file, is the end; anything else a failure.
    const DWORD Code = GetLastError();
    return Code == ERROR_BROKEN_PIPE || Code == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return std::int32_t(Done);
}

std::int32_t WriteFile(THandle Handle, const void* Buffer, std::int32_t Count) {
  const char* P = static_cast<const char*>(Buffer);
  std::int32_t Total = 0;
  while (Total < Count) {
    DWORD Done = 0;
    if (!::WriteFile(ToHandle(Handle), P + Total, DWORD(Count - Total), &Done, nullptr) ||
        Done == 0)
      break;
    Total += std::int32_t(Done);
  }
  return Total;
}

std::int64_t WriteFilePieces(THandle Handle, const TBytePiece* Pieces, std::uint32_t Count) {
  // A gathering write needs page-aligned buffers here: each piece goes on its own.
  std::int64_t Total = 0;
  for (std::uint32_t I = 0; I < Count; ++I) {
    const char* P = static_cast<const char*>(Pieces[I].Data);
    for (std::size_t Left = Pieces[I].Size; Left != 0;) {
      const std::int32_t Want = std::int32_t(Left < (1u << 30) ? Left : (1u << 30));
      const std::int32_t Done = WriteFile(Handle, P, Want);
      Total += Done;
      if (Done != Want) return Total;
      P += Done;
      Left -= std::size_t(Done);
    }
  }
  return Total;
}

std::int64_t SeekFile(THandle Handle, std::int64_t Offset, std::uint16_t Origin) {
  DWORD Method;
  switch (Origin) {
  case 0: Method = FILE_BEGIN; break;
  case 1: Method = FILE_CURRENT; break;
  case 2: Method = FILE_END; break;
  default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
  }
  LARGE_INTEGER Distance;
  Distance.QuadPart = Offset;
  LARGE_INTEGER Position;
  if (!SetFilePointerEx(ToHandle(Handle), Distance, &Position, Method)) return -1;
  return Position.QuadPart;
}

bool TruncateFile(THandle Handle) { return SetEndOfFile(ToHandle(Handle)) != 0; }

int LastError() { return int(GetLastError()); }

bool GetFileTimes(THandle Handle, TFileTimes& Times) {
  FILETIME Creation, LastAccess, LastWrite;
  if (!GetFileTime(ToHandle(Handle), &Creation, &LastAccess, &LastWrite)) return false;
  Times.Creation = FromFileTime(Creation);
  Times.LastAccess = FromFileTime(LastAccess);
  Times.LastWrite = FromFileTime(LastWrite);
  return true;
}

bool SetFileTimes(THandle Handle, const TFileTimes& Times) {
  const FILETIME Creation = ToFileTime(Times.Creation);
  const FILETIME LastAccess = ToFileTime(Times.LastAccess);
  const FILETIME LastWrite = ToFileTime(Times.LastWrite);
  return SetFileTime(ToHandle(Handle), &Creation, &LastAccess, &LastWrite) != 0;
}

bool FileExists(const std::string& FileName) {
  if (HasNul(FileName)) return false;
  DWORD Attributes = GetFileAttributesA(FileName.c_str());
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileExistsWide(const std::u16string& FileName) {
  if (HasNul(FileName)) return false;
  DWORD Attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(FileName.c_str()));
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsRegularFile(const std::string& FileName) {
  // Told by the attributes alone: opening the file, even without data access, moves its access
  // time on some systems, and -ti reads that time later. A folder or a device is no disk file,
  // and a name of the device namespace (CON, NUL, COM1 in any folder) expands to "\\.\".
  if (HasNul(FileName)) return false;
  const DWORD Attributes = GetFileAttributesA(FileName.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES ||
      (Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return false;
  return ExpandFileName(FileName).rfind("\\\\.\\", 0) != 0;
}

std::string ExpandFileName(const std::string& FileName) {
  if (HasNul(FileName)) return FileName;  // names no file: compared as it was given
  std::string Result(MAX_PATH, '\0');
  for (;;) {
    DWORD Length = GetFullPathNameA(FileName.c_str(), DWORD(Result.size()), Result.data(), nullptr);
    // A name the system cannot expand is compared as it was given.
    if (Length == 0) return FileName;
    if (Length < Result.size()) {
      Result.resize(Length);
      return Result;
    }
    Result.resize(Length);  // too small: Length counts the terminating zero
  }
}

bool IsSameFile(const std::string& FileName1, const std::string& FileName2) {
  // No data access is asked for, so the open succeeds even while another handle holds the file
  // without sharing; backup semantics let directories be compared too.
  auto Identify = [](const std::string& Name, BY_HANDLE_FILE_INFORMATION& Info) {
    if (HasNul(Name)) return false;
    HANDLE Handle =
        CreateFileA(Name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return false;
    bool Known = GetFileInformationByHandle(Handle, &Info) != 0;
    CloseHandle(Handle);
    return Known;
  };
  BY_HANDLE_FILE_INFORMATION Info1, Info2;
  return Identify(FileName1, Info1) && Identify(FileName2, Info2) &&
         Info1.dwVolumeSerialNumber == Info2.dwVolumeSerialNumber &&
         Info1.nFileIndexHigh == Info2.nFileIndexHigh && Info1.nFileIndexLow == Info2.nFileIndexLow;
}

bool GetFileId(THandle Handle, TFileId& Id) {
  BY_HANDLE_FILE_INFORMATION Info;
  if (Handle == InvalidHandle || !GetFileInformationByHandle(ToHandle(Handle), &Info)) return false;
  Id = {Info.dwVolumeSerialNumber,
        (std::uint64_t(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow};
  return true;
}

bool GetFileIdByName(const std::string& FileName, TFileId& Id) {
  // As in IsSameFile: no data access, so files held without sharing and folders open too.
  if (HasNul(FileName)) return false;
  HANDLE Handle =
      CreateFileA(FileName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return false;
  const bool Known = GetFileId(FromHandle(Handle), Id);
  CloseHandle(Handle);
  return Known;
}

bool ListFolder(const std::string& Folder, std::vector<std::string>& Names) {
  Names.clear();
  if (HasNul(Folder)) return false;
  std::string Pattern = Folder.empty() ? std::string(".") : Folder;
  if (Pattern.back() != '\\' && Pattern.back() != '/' && Pattern.back() != ':') Pattern += '\\';
  Pattern += '*';
  WIN32_FIND_DATAA Data;
  HANDLE Find = FindFirstFileA(Pattern.c_str(), &Data);
  if (Find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string_view Found(Data.cFileName);
    if (Found != "." && Found != "..") Names.emplace_back(Found);
  } while (FindNextFileA(Find, &Data));
  const bool Complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(Find);
  if (!Complete) Names.clear();
  return Complete;
}

bool GetEntryInfo(const std::string& Name, bool FollowLink, TEntryInfo& Info) {
  Info = {};
  WIN32_FILE_ATTRIBUTE_DATA Data;
  if (HasNul(Name) || !GetFileAttributesExA(Name.c_str(), GetFileExInfoStandard, &Data))
    return false;
  const DWORD Attributes = Data.dwFileAttributes;
  if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !FollowLink) {
    Info.Kind = ekLink;
  } else if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Info.Kind = ekFolder;
  } else if ((Attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    Info.Kind = ekSpecial;
  } else {
    Info.Kind = ekFile;
    Info.Size = (std::uint64_t(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
  }
  return true;
}

bool CreateFolder(const std::string& Folder) {
  if (HasNul(Folder)) return false;
  if (CreateDirectoryA(Folder.c_str(), nullptr)) return true;
  const DWORD Error = GetLastError();
  const DWORD Attributes = GetFileAttributesA(Folder.c_str());
  SetLastError(Error);
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ReadLink(const std::string& /*Name*/, std::string& /*Target*/) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool CreateLink(const std::string& /*Target*/, const std::string& /*Name*/) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool RemoveFile(const std::string& Name) { return !HasNul(Name) && DeleteFileA(Name.c_str()); }

bool CopyPermissions(THandle /*Source*/, THandle /*Target*/) { return true; }

bool StandardErrorIsTerminal() {
  DWORD Mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &Mode) != 0;
}

std::uint32_t TickCount() { return GetTickCount(); }

bool DetectWinNT() {
  // Asks whether the platform is the NT family without GetVersionExA, which current SDKs
  // mark deprecated; only the platform identifier is compared, so no version lie applies.
  OSVERSIONINFOEXA Version{};
  Version.dwOSVersionInfoSize = sizeof(Version);
  Version.dwPlatformId = VER_PLATFORM_WIN32_NT;
  const DWORDLONG Condition = VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL);
  return VerifyVersionInfoA(&Version, VER_PLATFORMID, Condition) != 0;
}

std::u16string AnsiToWide(std::string_view S) {
  if (S.empty()) return {};
  const int Count = CountOf(S.size());
  int Length = MultiByteToWideChar(CP_ACP, 0, S.data(), Count, nullptr, 0);
  if (Length <= 0) return {};
  std::u16string Result(std::size_t(Length), u'\0');
  Length = MultiByteToWideChar(CP_ACP, 0, S.data(), Count,
                               reinterpret_cast<wchar_t*>(Result.data()), Length);
  Result.resize(std::size_t(Length > 0 ? Length : 0));
  return Result;
}

std::string WideToAnsi(std::u16string_view S) {
  if (S.empty()) return {};
  const wchar_t* P = reinterpret_cast<const wchar_t*>(S.data());
  const int Count = CountOf(S.size());
  // No best-fit mapping: a unit the code page lacks becomes '?', which no file name holds, so
  // a converted name never silently denotes another file. Code pages such as UTF-8 refuse the
  // flag and convert without it.
  DWORD Flags = WC_NO_BEST_FIT_CHARS;
  int Length = WideCharToMultiByte(CP_ACP, Flags, P, Count, nullptr, 0, nullptr, nullptr);
  if (Length <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    Flags = 0;
    Length = WideCharToMultiByte(CP_ACP, Flags, P, Count, nullptr, 0, nullptr, nullptr);
  }
  if (Length <= 0) return {};
  std::string Result(std::size_t(Length), '\0');
  Length = WideCharToMultiByte(CP_ACP, Flags, P, Count, Result.data(), Length, nullptr, nullptr);
  Result.resize(std::size_t(Length > 0 ? Length : 0));
  return Result;
}

}  // namespace Platform
