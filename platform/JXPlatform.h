#pragma once
// The operating-system layer: the only code that calls the OS. One implementation per system
// (JXPlatformPosix.cpp, JXPlatformWin32.cpp); this header includes no system header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

#ifdef _WIN32
inline constexpr char16_t PathDelimiter = u'\\';
inline constexpr bool SlashSeparates = false;  // '/' does not end an extension scan
inline constexpr bool CaseSensitiveNames = false;  // the file system ignores letter case
inline constexpr const char* LineEnd = "\r\n";
#else
inline constexpr char16_t PathDelimiter = u'/';
inline constexpr bool SlashSeparates = true;  // both '/' and '\' separate directories
inline constexpr bool CaseSensitiveNames = true;  // "a.inc" and "A.INC" are two files
inline constexpr const char* LineEnd = "\n";
#endif

// An open file; negative means none.
using THandle = std::intptr_t;
inline constexpr THandle InvalidHandle = -1;

// Opens a file. Mode 0xFFFF creates it (or empties an existing one) for reading and writing,
// shared with nobody; the file is emptied only after the exclusive hold on it is granted, so a
// refused create never empties it. Any other mode opens an existing file: bits 0-1 access
// (0 read, 1 write, 2 both), bits 4-7 what others may do (0/1 nothing, 2 read, 3 write,
// 4 both). A directory is refused. Returns InvalidHandle on failure.
THandle OpenFile(const std::string& FileName, std::uint16_t Mode);
// Closes the file; false when the system reports that data may not have reached it.
bool CloseFile(THandle Handle);
// Reads up to Count bytes; 0 at the end (or with no file), -1 when the system reports a
// failure. Retries on interruption.
std::int32_t ReadFile(THandle Handle, void* Buffer, std::int32_t Count);
// Writes Count bytes, retrying on interruption and short writes; returns the count written.
std::int32_t WriteFile(THandle Handle, const void* Buffer, std::int32_t Count);
// A stretch of bytes for WriteFilePieces.
struct TBytePiece {
  const void* Data;
  std::size_t Size;
};
// Writes the pieces one after the other as WriteFile writes one buffer, with as few system
// calls as the system allows; returns the count written.
std::int64_t WriteFilePieces(THandle Handle, const TBytePiece* Pieces, std::uint32_t Count);
// Moves the file position (Origin 0 begin, 1 current, 2 end); the new position, -1 on failure.
std::int64_t SeekFile(THandle Handle, std::int64_t Offset, std::uint16_t Origin);
// Cuts or extends the file at the current position; false on failure (see LastError).
bool TruncateFile(THandle Handle);
// The last OS error code of the calling thread.
int LastError();

// A run's output. The bytes go to a new file in the output's folder, opened for writing only,
// which takes the output's place by a rename once it is complete: until then an existing
// output stays whole, whatever ends the run, and a signal that the process can catch (SIGINT,
// SIGTERM, SIGHUP; Ctrl+C or a closed console on Windows) removes the new file before the
// process ends. An existing output is held while the run writes (the exclusive lock or share
// mode of a create), so that a second run writing it is refused; its permission bits (and,
// where the system lets the process set them, its owner and group) go to the new file.
// Outputs that are not regular files (devices, FIFOs) are written in place, and so is an
// output whose folder does not let a new file be made.
struct TOutputFile {
  THandle Handle = InvalidHandle;  // where the bytes go
  bool Regular = false;            // Handle is a regular file (the only kind that takes times)
  bool Replacing = false;          // Handle is the new file, to be renamed into place
  // Internal to the platform layer.
  THandle Held = InvalidHandle;  // the existing output while a new file replaces it
  std::string Target;            // the system name the new file takes
  char* NewName = nullptr;       // the new file's system name, owned
  int CleanupEntry = -1;
};
// Opens the output; false (with nothing created or changed) when it cannot be written.
bool OpenOutputFile(const std::string& FileName, TOutputFile& File);
// Closes Handle; false when the system reports that data may not have reached the file.
bool CloseOutputFile(TOutputFile& File);
// Puts the closed new file in place of the output; false when the rename fails.
bool PlaceOutputFile(TOutputFile& File);
// Releases what is still open and removes a new file that was not put in place, leaving the
// previous output as it was. Safe to call in any state, and more than once.
void DiscardOutputFile(TOutputFile& File);

// The process's standard input and output, which stay open.
THandle StandardInput();
THandle StandardOutput();

// File times as 64-bit counts of 100-ns units (the epoch is the platform's own; only
// comparisons and copies are made).
struct TFileTimes {
  std::uint64_t Creation = 0;
  std::uint64_t LastAccess = 0;
  std::uint64_t LastWrite = 0;
};
bool GetFileTimes(THandle Handle, TFileTimes& Times);
// Sets what the platform can set (on POSIX access and write; creation is left alone).
bool SetFileTimes(THandle Handle, const TFileTimes& Times);

// True when the path exists and is not a directory.
bool FileExists(const std::string& FileName);
bool FileExistsWide(const std::u16string& FileName);
// True when the path names a regular file, links followed: not a folder, device, FIFO or
// socket, whose reading might wait for a writer or never end.
bool IsRegularFile(const std::string& FileName);
// The full path of FileName relative to the current directory (lexical on POSIX).
std::string ExpandFileName(const std::string& FileName);
// True when both names exist and denote one file (device and inode, or volume and index).
bool IsSameFile(const std::string& FileName1, const std::string& FileName2);

// What tells one file from another: device and inode, or volume serial and file index.
struct TFileId {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  friend bool operator==(const TFileId&, const TFileId&) = default;
};
// The identity of the file that Handle has open; false when the system does not tell it.
bool GetFileId(THandle Handle, TFileId& Id);
// The identity of the file or folder that the name denotes, links followed; false when it
// does not exist or the system does not tell it.
bool GetFileIdByName(const std::string& FileName, TFileId& Id);
// The names of the entries of a folder ("." and ".." left out), in the order the system lists
// them. False, with Names empty, when the folder cannot be listed (missing, not a folder, no
// permission).
bool ListFolder(const std::string& Folder, std::vector<std::string>& Names);

// What a name denotes. A symbolic link (on Windows any reparse point) is a link whatever it
// points to, unless the call follows links.
enum TEntryKind : std::uint8_t { ekNone = 0, ekFile = 1, ekFolder = 2, ekLink = 3, ekSpecial = 4 };
struct TEntryInfo {
  TEntryKind Kind = ekNone;  // ekSpecial: a FIFO, a socket, a device
  std::uint64_t Size = 0;    // of a file, in bytes
};
// The kind and size of what Name denotes; false (Kind ekNone) when nothing is there or it
// cannot be looked at. FollowLink looks at what a link points to instead of the link.
bool GetEntryInfo(const std::string& Name, bool FollowLink, TEntryInfo& Info);
// Creates one folder (its parent must exist); true also when a folder is there already.
bool CreateFolder(const std::string& Folder);
// The target of a symbolic link, as the link holds it; false when Name is no link or the
// system cannot read links (Windows).
bool ReadLink(const std::string& Name, std::string& Target);
// Creates Name as a symbolic link holding Target as it is; false on failure (always on
// Windows, where creating links needs rights that a build rarely has).
bool CreateLink(const std::string& Target, const std::string& Name);
// Removes a file or a link (never a folder); false on failure.
bool RemoveFile(const std::string& Name);
// Gives the file open as Target the permission bits of the one open as Source (POSIX; on
// Windows the read-only attribute belongs to the name and is left alone).
bool CopyPermissions(THandle Source, THandle Target);
// Whether standard error is a terminal (a console on Windows), where a progress line may go.
bool StandardErrorIsTerminal();

// Milliseconds of a monotonic clock, modulo 2^32.
std::uint32_t TickCount();
// Whether the wide-character file interface is there (always true on POSIX).
bool DetectWinNT();

// Conversions through the system code page (ISO-8859-1 on POSIX).
std::u16string AnsiToWide(std::string_view S);
std::string WideToAnsi(std::u16string_view S);

}  // namespace Platform
