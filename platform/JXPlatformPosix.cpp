// The POSIX implementation of the operating-system layer: file descriptors with flock(2) in
// place of share modes, ISO-8859-1 for byte strings, and lexical full-path expansion.

#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit systems too
#endif

#include "platform/JXCleanupList.h"
#include "platform/JXPlatform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// Windows counts 100-ns units from 1601; using the same origin keeps times before 1970
// positive, so unsigned comparisons order them correctly.
constexpr std::int64_t UnitsPerSecond = 10000000;
constexpr std::int64_t EpochDifference = 11644473600;  // seconds from 1601 to 1970

// Rounds a fraction of a unit up: an output stamped with its input's times is then never older
// than the input, so make and other tools that compare nanoseconds see it as up to date.
std::uint64_t ToUnits(std::int64_t Seconds, std::int64_t Nanoseconds) {
  const std::int64_t Units =
      (Seconds + EpochDifference) * UnitsPerSecond + (Nanoseconds + 99) / 100;
  return Units < 0 ? 0 : std::uint64_t(Units);
}

timespec FromUnits(std::uint64_t Units) {
  timespec Result{};
  Result.tv_sec = time_t(std::int64_t(Units / UnitsPerSecond) - EpochDifference);
  Result.tv_nsec = long(Units % UnitsPerSecond) * 100;
  return Result;
}

// The name as the OS sees it: '\' separates directories too. False for a name with a NUL
// byte, which the OS would cut short and so take for another file.
bool SystemName(const std::string& FileName, std::string& Name) {
  if (FileName.find('\0') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  Name = FileName;
  for (char& C : Name)
    if (C == '\\') C = '/';
  return true;
}

bool StatName(const std::string& FileName, struct stat& Info) {
  std::string Name;
  return SystemName(FileName, Name) && stat(Name.c_str(), &Info) == 0;
}

// Takes the lock that stands in for the share mode. Only a lock held by someone else refuses
// the open; a file system without locks is used unlocked, as the locks are advisory anyway.
bool Lock(int Fd, int Operation) {
  for (;;) {
    if (flock(Fd, Operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK && errno != EAGAIN;
  }
}

void CloseKeepingError(int Fd) {
  const int Error = errno;
  close(Fd);
  errno = Error;
}

// open(2), retried on interruption. Started without standard files, the program would get one
// of their descriptors for a file, and console lines written to 1 would land in it: the file
// moves above them.
int OpenDescriptor(const char* Name, int Flags, mode_t Mode) {
  int Fd;
  do {
    Fd = open(Name, Flags, Mode);
  } while (Fd < 0 && errno == EINTR);
  if (Fd < 0 || Fd > 2) return Fd;
  const int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, 3);
  CloseKeepingError(Fd);
  return Moved;
}

// ---------------------------------------------------------------------------------------------
// New output files and the signals that remove them

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveName(const char* Name) { unlink(Name); }

// Removes the new files, then ends the process as the signal would have: the signal is
// blocked while its handler runs, so the raise takes effect when the handler returns.
extern "C" void RemoveNewFilesAndEnd(int Signal) {
  const int Error = errno;
  RemoveCleanupFiles(&RemoveName);
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  sigaction(Signal, &Default, nullptr);
  raise(Signal);
  errno = Error;
}

// Once per process. A signal that the process was started with ignored (nohup) stays ignored.
void InstallCleanupHandlers() {
  static const bool Installed = [] {
    for (const int Signal : CleanupSignals) {
      struct sigaction Old {};
      if (sigaction(Signal, nullptr, &Old) != 0) continue;
      if (!(Old.sa_flags & SA_SIGINFO) && Old.sa_handler == SIG_IGN) continue;
      struct sigaction Handler {};
      Handler.sa_handler = &RemoveNewFilesAndEnd;
      sigemptyset(&Handler.sa_mask);
      for (const int Other : CleanupSignals)
        sigaddset(&Handler.sa_mask, Other);
      sigaction(Signal, &Handler, nullptr);
    }
    return true;
  }();
  (void)Installed;
}

// Keeps the cleanup signals from this thread while a new file and its entry in the cleanup
// list come or go together, so that a signal never finds one without the other.
class TCleanupSignalsHeld {
public:
  TCleanupSignalsHeld() {
    sigset_t Held;
    sigemptyset(&Held);
    for (const int Signal : CleanupSignals)
      sigaddset(&Held, Signal);
    pthread_sigmask(SIG_BLOCK, &Held, &Before);
  }
  TCleanupSignalsHeld(const TCleanupSignalsHeld&) = delete;
  TCleanupSignalsHeld& operator=(const TCleanupSignalsHeld&) = delete;
  ~TCleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }

private:
  sigset_t Before;
};

// The failures of making a new file after which the output is written in place: the folder
// does not let this user (or this file system) make one.
bool WriteInPlaceAfter(int Error) {
  return Error == EACCES || Error == EPERM || Error == ENAMETOOLONG;
}

// Takes the new file's name out of the cleanup list and frees it, unless a signal handler has
// it.
void ForgetNewName(TOutputFile& File) {
  char* Name = std::exchange(File.NewName, nullptr);
  if (!Name) return;
  if (RemoveCleanupName(std::exchange(File.CleanupEntry, -1), Name)) delete[] Name;
  File.Replacing = false;
}

// Makes the new file beside File.Target, with the owner and permission bits of Existing when
// there is one.
bool CreateNewFile(TOutputFile& File, const struct stat* Existing) {
  InstallCleanupHandlers();
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    auto Owned = NewFileName(File.Target, "/", static_cast<unsigned long>(getpid()),
                             static_cast<unsigned long>(Now.tv_nsec));
    int Fd;
    {
      TCleanupSignalsHeld Held;
      Fd = OpenDescriptor(Owned.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (Fd < 0 && errno == EEXIST) continue;
      if (Fd < 0) return false;
      File.CleanupEntry = AddCleanupName(Owned.get());
      File.NewName = Owned.release();
    }
    File.Handle = THandle(Fd);
    File.Regular = true;
    File.Replacing = true;
    if (!Existing) return true;
    // Only root, or an owner who is in the group, may give the file away; a failure leaves
    // the file the caller's own.
    (void)(fchown(Fd, Existing->st_uid, Existing->st_gid) == 0 ||
           fchown(Fd, uid_t(-1), Existing->st_gid) == 0);
    if (fchmod(Fd, Existing->st_mode & 07777) == 0) return true;
    const int Error = errno;
    DiscardOutputFile(File);
    errno = Error;
    return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool OpenOutputFile(const std::string& FileName, TOutputFile& File) {
  std::string Name;
  if (!SystemName(FileName, Name)) return false;
  const int Existing = OpenDescriptor(Name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (Existing >= 0) {
    struct stat Info;
    if (fstat(Existing, &Info) != 0) {
      CloseKeepingError(Existing);
      return false;
    }
    if (!S_ISREG(Info.st_mode)) {  // a device or a FIFO takes the bytes as they come
      File.Handle = THandle(Existing);
      return true;
    }
    if (!Lock(Existing, LOCK_EX)) {
      CloseKeepingError(Existing);
      return false;
    }
    // The new file goes beside the file that the name leads to, so that a link stays a link.
    char* Real = realpath(Name.c_str(), nullptr);
    File.Target = Real ? Real : Name;
    std::free(Real);
    if (CreateNewFile(File, &Info)) {
      File.Held = THandle(Existing);
      return true;
    }
    if (!WriteInPlaceAfter(errno) || ftruncate(Existing, 0) != 0) {
      CloseKeepingError(Existing);
      return false;
    }
    File.Handle = THandle(Existing);
    File.Regular = true;
    return true;
  }
  if (errno != ENOENT) return false;  // a read-only output, a folder, ...
  // No output yet. A name that stands for something else (a link to nothing) is created
  // through, in place.
  struct stat Link;
  if (lstat(Name.c_str(), &Link) != 0) {
    File.Target = Name;
    if (CreateNewFile(File, nullptr)) return true;
    if (!WriteInPlaceAfter(errno)) return false;
  }
  const int Fd = OpenDescriptor(Name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (Fd < 0) return false;
  struct stat Info;
  if (fstat(Fd, &Info) != 0 ||
      (S_ISREG(Info.st_mode) && (!Lock(Fd, LOCK_EX) || ftruncate(Fd, 0) != 0))) {
    CloseKeepingError(Fd);
    return false;
  }
  File.Handle = THandle(Fd);
  File.Regular = S_ISREG(Info.st_mode);
  return true;
}

THandle StandardInput() { return 0; }
THandle StandardOutput() { return 1; }

bool CloseOutputFile(TOutputFile& File) {
  return CloseFile(std::exchange(File.Handle, InvalidHandle));
}

bool PlaceOutputFile(TOutputFile& File) {
  if (!File.Replacing) return true;
  {
    TCleanupSignalsHeld Held;
    if (rename(File.NewName, File.Target.c_str()) != 0) return false;
    ForgetNewName(File);
  }
  close(int(std::exchange(File.Held, InvalidHandle)));
  return true;
}

void DiscardOutputFile(TOutputFile& File) {
  if (File.Handle >= 0) close(int(std::exchange(File.Handle, InvalidHandle)));
  if (File.NewName) {
    TCleanupSignalsHeld Held;
    unlink(File.NewName);
    ForgetNewName(File);
  }
  if (File.Held >= 0) close(int(std::exchange(File.Held, InvalidHandle)));
}

THandle OpenFile(const std::string& FileName, std::uint16_t Mode) {
  std::string Name;
  if (!SystemName(FileName, Name)) return InvalidHandle;
  int Flags = O_CLOEXEC;
  int LockOperation = 0;  // none
  if (Mode == 0xFFFF) {
    // No O_TRUNC: the file is emptied only once the exclusive lock is ours. A FIFO is opened
    // for writing only: holding its read end too, the program would never see its reader
    // leave, and would wait for ever once the FIFO is full.
    struct stat Existing;
    const bool Fifo = stat(Name.c_str(), &Existing) == 0 && S_ISFIFO(Existing.st_mode);
    Flags |= (Fifo ? O_WRONLY : O_RDWR) | O_CREAT;
    LockOperation = LOCK_EX;
  } else {
    const unsigned Access = Mode & 3;
    const unsigned Share = (Mode >> 4) & 0xF;
    if (Access == 3 || Share > 4) {
      errno = EINVAL;
      return InvalidHandle;
    }
    Flags |= Access == 0 ? O_RDONLY : Access == 1 ? O_WRONLY : O_RDWR;
    if (Share <= 1) {
      LockOperation = LOCK_EX;  // others may do nothing
    } else if (Share == 2) {
      // Others may read: readers share the file; a writer keeps every other opener out, as
      // no reader that allows only reading may open a file someone writes.
      LockOperation = Access == 0 ? LOCK_SH : LOCK_EX;
    }
  }
  const int Fd = OpenDescriptor(Name.c_str(), Flags, 0666);
  if (Fd < 0) return InvalidHandle;
  struct stat Info;
  if (fstat(Fd, &Info) != 0) {
    CloseKeepingError(Fd);
    return InvalidHandle;
  }
  if (S_ISDIR(Info.st_mode)) {
    close(Fd);
    errno = EISDIR;
    return InvalidHandle;
  }
  // Only a regular file has contents to keep apart: a device or a FIFO is shared by nature,
  // and runs that write to /dev/null or to one terminal at a time must not refuse each other.
  if (LockOperation != 0 && S_ISREG(Info.st_mode) && !Lock(Fd, LockOperation)) {
    CloseKeepingError(Fd);
    return InvalidHandle;
  }
  // Devices and pipes are used as they are: only a regular file has contents to drop. An empty
  // one is left alone: ext4 writes a file that was cut to nothing back at once when it is
  // closed, which for a new file would cost a flush of its data for nothing.
  if (Mode == 0xFFFF && S_ISREG(Info.st_mode) && Info.st_size > 0 && ftruncate(Fd, 0) != 0) {
    CloseKeepingError(Fd);
    return InvalidHandle;
  }
  return THandle(Fd);
}

bool CloseFile(THandle Handle) {
  // close(2) is not retried after EINTR: on Linux the descriptor is gone either way. A file
  // system may report a failed write only here (EIO, ENOSPC on network file systems).
  if (Handle < 0) return true;
  return close(int(Handle)) == 0 || errno == EINTR;
}

std::int32_t ReadFile(THandle Handle, void* Buffer, std::int32_t Count) {
  if (Count <= 0 || Handle < 0) return 0;
  for (;;) {
    const ssize_t Done = read(int(Handle), Buffer, std::size_t(Count));
    if (Done >= 0) return std::int32_t(Done);
    if (errno != EINTR) return -1;
  }
}

std::int32_t WriteFile(THandle Handle, const void* Buffer, std::int32_t Count) {
  const char* P = static_cast<const char*>(Buffer);
  std::int32_t Total = 0;
  while (Total < Count) {
    const ssize_t Done = write(int(Handle), P + Total, std::size_t(Count - Total));
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) break;  // a full disk or another failure: the caller sees the short count
    Total += std::int32_t(Done);
  }
  return Total;
}

std::int64_t WriteFilePieces(THandle Handle, const TBytePiece* Pieces, std::uint32_t Count) {
  constexpr std::uint32_t Batch = 64;  // far below any system's limit on vectors per call
  std::int64_t Total = 0;
  std::uint32_t First = 0;
  std::size_t Skip = 0;  // the bytes of Pieces[First] already written
  while (First < Count) {
    iovec Vectors[Batch];
    int Used = 0;
    for (std::uint32_t I = First; I < Count && Used < int(Batch); ++I) {
      const std::size_t From = I == First ? Skip : 0;
      if (Pieces[I].Size == From) continue;
      Vectors[Used].iov_base = const_cast<char*>(static_cast<const char*>(Pieces[I].Data) + From);
      Vectors[Used].iov_len = Pieces[I].Size - From;
      ++Used;
    }
    if (Used == 0) break;
    const ssize_t Done = writev(int(Handle), Vectors, Used);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) break;  // a full disk or another failure: the caller sees the short count
    Total += Done;
    // A short write ends inside a piece: the next call starts there.
    for (std::size_t Left = std::size_t(Done); First < Count;) {
      const std::size_t Rest = Pieces[First].Size - Skip;
      if (Left < Rest) {
        Skip += Left;
        break;
      }
      Left -= Rest;
      Skip = 0;
      ++First;
    }
  }
  return Total;
}

std::int64_t SeekFile(THandle Handle, std::int64_t Offset, std::uint16_t Origin) {
  int Whence;
  switch (Origin) {
  case 0: Whence = SEEK_SET; break;
  case 1: Whence = SEEK_CUR; break;
  case 2: Whence = SEEK_END; break;
  default: errno = EINVAL; return -1;
  }
  const off_t Position = lseek(int(Handle), off_t(Offset), Whence);
  return Position < 0 ? -1 : std::int64_t(Position);
}

bool TruncateFile(THandle Handle) {
  const off_t Position = lseek(int(Handle), 0, SEEK_CUR);
  if (Position < 0) return false;
  int Result;
  do {
    Result = ftruncate(int(Handle), Position);
  } while (Result != 0 && errno == EINTR);
  return Result == 0;
}

int LastError() { return errno; }

bool GetFileTimes(THandle Handle, TFileTimes& Times) {
#ifdef STATX_BTIME
  struct statx Info;
  if (statx(int(Handle), "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &Info) == 0) {
    const statx_timestamp& Birth = (Info.stx_mask & STATX_BTIME) ? Info.stx_btime : Info.stx_mtime;
    Times.Creation = ToUnits(Birth.tv_sec, Birth.tv_nsec);
    Times.LastAccess = ToUnits(Info.stx_atime.tv_sec, Info.stx_atime.tv_nsec);
    Times.LastWrite = ToUnits(Info.stx_mtime.tv_sec, Info.stx_mtime.tv_nsec);
    return true;
  }
  // A kernel or sandbox without statx: fall back to fstat, which has no birth time.
#endif
  struct stat Info2;
  if (fstat(int(Handle), &Info2) != 0) return false;
  Times.LastAccess = ToUnits(Info2.st_atim.tv_sec, Info2.st_atim.tv_nsec);
  Times.LastWrite = ToUnits(Info2.st_mtim.tv_sec, Info2.st_mtim.tv_nsec);
  Times.Creation = Times.LastWrite;
  return true;
}

bool SetFileTimes(THandle Handle, const TFileTimes& Times) {
  const timespec Values[2] = {FromUnits(Times.LastAccess), FromUnits(Times.LastWrite)};
  return futimens(int(Handle), Values) == 0;
}

bool FileExists(const std::string& FileName) {
  struct stat Info;
  return StatName(FileName, Info) && !S_ISDIR(Info.st_mode);
}

bool IsRegularFile(const std::string& FileName) {
  struct stat Info;
  return StatName(FileName, Info) && S_ISREG(Info.st_mode);
}

bool FileExistsWide(const std::u16string& FileName) {
  // A unit above 255 has no byte: such a name denotes no file here, and its conversion with
  // '?' in its place might well denote another one.
  for (char16_t C : FileName)
    if (C > 0xFF) return false;
  return FileExists(WideToAnsi(FileName));
}

std::string ExpandFileName(const std::string& FileName) {
  if (FileName.empty()) return FileName;
  std::string Path;
  for (char C : FileName)
    Path += C == '\\' ? '/' : C;
  if (Path[0] != '/') {
    std::vector<char> Buffer(4096);
    for (;;) {
      if (getcwd(Buffer.data(), Buffer.size()) != nullptr) {
        Path = std::string(Buffer.data()) + '/' + Path;
        break;
      }
      if (errno != ERANGE) break;  // no current directory: the name is resolved as it is
      Buffer.resize(Buffer.size() * 2);
    }
  }
  // Resolves ".", ".." and repeated separators without asking the file system, so links are
  // not followed and the file need not exist. ".." at the root stays at the root.
  const bool Absolute = Path[0] == '/';
  std::vector<std::string_view> Parts;
  const std::string_view Rest(Path);
  std::size_t Start = 0;
  while (Start <= Rest.size()) {
    std::size_t End = Rest.find('/', Start);
    if (End == std::string_view::npos) End = Rest.size();
    const std::string_view Part = Rest.substr(Start, End - Start);
    if (Part == "..") {
      if (!Parts.empty() && Parts.back() != "..")
        Parts.pop_back();
      else if (!Absolute)
        Parts.push_back(Part);
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    Start = End + 1;
  }
  std::string Result = Absolute ? "/" : "";
  for (std::size_t I = 0; I < Parts.size(); ++I) {
    if (I > 0) Result += '/';
    Result += Parts[I];
  }
  return Result.empty() ? "." : Result;
}

bool IsSameFile(const std::string& FileName1, const std::string& FileName2) {
  struct stat Info1, Info2;
  return StatName(FileName1, Info1) && StatName(FileName2, Info2) && Info1.st_dev == Info2.st_dev &&
         Info1.st_ino == Info2.st_ino;
}

bool GetFileId(THandle Handle, TFileId& Id) {
  struct stat Info;
  if (Handle < 0 || fstat(int(Handle), &Info) != 0) return false;
  Id = {std::uint64_t(Info.st_dev), std::uint64_t(Info.st_ino)};
  return true;
}

bool GetFileIdByName(const std::string& FileName, TFileId& Id) {
  struct stat Info;
  if (!StatName(FileName, Info)) return false;
  Id = {std::uint64_t(Info.st_dev), std::uint64_t(Info.st_ino)};
  return true;
}

bool ListFolder(const std::string& Folder, std::vector<std::string>& Names) {
  Names.clear();
  std::string Name;
  if (!SystemName(Folder, Name)) return false;
  DIR* Dir = opendir(Name.c_str());
  if (!Dir) return false;
  for (;;) {
    errno = 0;
    const dirent* Entry = readdir(Dir);
    if (!Entry) break;
    const std::string_view Found(Entry->d_name);
    if (Found != "." && Found != "..") Names.emplace_back(Found);
  }
  // A listing cut short by an error is no listing: a name it missed would be taken for absent.
  const bool Complete = errno == 0;
  closedir(Dir);
  if (!Complete) Names.clear();
  return Complete;
}

bool GetEntryInfo(const std::string& Name, bool FollowLink, TEntryInfo& Info) {
  Info = {};
  std::string SystemPath;
  struct stat Status;
  if (!SystemName(Name, SystemPath) ||
      (FollowLink ? stat(SystemPath.c_str(), &Status) : lstat(SystemPath.c_str(), &Status)) != 0)
    return false;
  if (S_ISREG(Status.st_mode)) {
    Info.Kind = ekFile;
    Info.Size = std::uint64_t(Status.st_size);
  } else {
    Info.Kind = S_ISDIR(Status.st_mode) ? ekFolder : S_ISLNK(Status.st_mode) ? ekLink : ekSpecial;
  }
  return true;
}

bool CreateFolder(const std::string& Folder) {
  std::string Name;
  if (!SystemName(Folder, Name)) return false;
  if (mkdir(Name.c_str(), 0777) == 0) return true;
  const int Error = errno;
  struct stat Status;
  const bool Present = stat(Name.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
  errno = Error;
  return Present;
}

bool ReadLink(const std::string& Name, std::string& Target) {
  std::string SystemPath;
  if (!SystemName(Name, SystemPath)) return false;
  std::vector<char> Buffer(256);
  for (;;) {
    const ssize_t Length = readlink(SystemPath.c_str(), Buffer.data(), Buffer.size());
    if (Length < 0) return false;
    if (std::size_t(Length) < Buffer.size()) {
      Target.assign(Buffer.data(), std::size_t(Length));
      return true;
    }
    Buffer.resize(Buffer.size() * 2);  // possibly cut short: read again with more room
  }
}

bool CreateLink(const std::string& Target, const std::string& Name) {
  std::string SystemPath;
  // The target is stored as it is: it was read from a link of this system.
  return SystemName(Name, SystemPath) && Target.find('\0') == std::string::npos &&
         symlink(Target.c_str(), SystemPath.c_str()) == 0;
}

bool RemoveFile(const std::string& Name) {
  std::string SystemPath;
  return SystemName(Name, SystemPath) && unlink(SystemPath.c_str()) == 0;
}

bool CopyPermissions(THandle Source, THandle Target) {
  struct stat Status;
  return fstat(int(Source), &Status) == 0 && fchmod(int(Target), Status.st_mode & 07777) == 0;
}

bool StandardErrorIsTerminal() { return isatty(2) == 1; }

std::uint32_t TickCount() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return std::uint32_t(std::uint64_t(Now.tv_sec) * 1000u + std::uint64_t(Now.tv_nsec) / 1000000u);
}

bool DetectWinNT() { return true; }

std::u16string AnsiToWide(std::string_view S) {
  std::u16string Result(S.size(), u'\0');
  for (std::size_t I = 0; I < S.size(); ++I)
    Result[I] = char16_t(static_cast<unsigned char>(S[I]));
  return Result;
}

std::string WideToAnsi(std::u16string_view S) {
  std::string Result(S.size(), '\0');
  for (std::size_t I = 0; I < S.size(); ++I)
    Result[I] = S[I] > 0xFF ? '?' : char(S[I]);
  return Result;
}

}  // namespace Platform
