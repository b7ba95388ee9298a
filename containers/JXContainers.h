#pragma once
// Handler-driven containers: a hash table and a vector of fixed-size slots whose meaning comes
// from shared item and key handlers, and their stored form.

#include "streams/JXStreams.h"
#include "utils/JXUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class EJXContainerError : public Exception {
public:
  using Exception::Exception;
};

class TJXErrorObject {
public:
  // Raises EJXContainerError "Class <ClassName>: <Message>" formatted with Args.
  [[noreturn]] static void Error(const char* ClassName, std::string_view Message,
                                 const TFormatArgs& Args);
};

class TJXContainer;

// What an item slot holds. ItemSize is the size the stored format states and checks (4 for a
// string reference); SlotSize is the bytes the slot really takes in memory, the sizeof of the
// slot type. Slots are moved by block copy, so they hold only trivially relocatable data, and
// containers place each slot at its natural alignment. ReadInfo and ReadItem may throw; an
// item they leave behind is still valid (initialised) and is released with the container.
struct TJXItemHandler : TJXErrorObject {
  std::int32_t ItemSize = 0;
  std::int32_t SlotSize = 0;
  void (*InitItem)(TJXContainer& Container, void* Item) = nullptr;
  void (*FreeItem)(TJXContainer& Container, void* Item) = nullptr;
  void (*CopyItem)(TJXContainer& Container, const void* Source, void* Destination,
                   std::uint32_t Unused) = nullptr;
  void (*ReadItem)(TJXContainer& Container, TJXReader& Reader, void* Item,
                   std::uint32_t UserData) = nullptr;
  void (*WriteItem)(TJXContainer& Container, TJXWriter& Writer, const void* Item,
                    std::uint32_t UserData) = nullptr;
  void (*ReadInfo)(TJXContainer& Container, TJXReader& Reader, std::uint32_t UserData) = nullptr;
  void (*WriteInfo)(TJXContainer& Container, TJXWriter& Writer, std::uint32_t UserData) = nullptr;
  // The class name that stream-format errors about this handler carry.
  const char* ClassName = "TJXItemHandler";
};

// What a key slot holds; KeySize and SlotSize as for items. Key is a pointer to a value of the
// key type (a std::u16string for string keys), StoredKey points into the container. InitKey
// and ReadKey fill an undefined slot; when they throw, they leave nothing to release.
struct TJXKeyHandler : TJXErrorObject {
  std::int32_t KeySize = 0;
  std::int32_t SlotSize = 0;
  std::uint32_t (*HashKey)(const TJXContainer& Container, const void* Key) = nullptr;
  std::uint32_t (*HashKeyBuf)(const TJXContainer& Container, const char16_t* P,
                              std::uint32_t Len) = nullptr;
  bool (*SameKey)(const TJXContainer& Container, const void* Key, const void* StoredKey) = nullptr;
  bool (*SameKeyBuf)(const TJXContainer& Container, const char16_t* P, std::uint32_t Len,
                     const void* StoredKey) = nullptr;
  void (*InitKey)(TJXContainer& Container, const void* Key, void* StoredKey) = nullptr;
  void (*InitKeyBuf)(TJXContainer& Container, const char16_t* P, std::uint32_t Len,
                     void* StoredKey) = nullptr;
  void (*FreeKey)(TJXContainer& Container, void* StoredKey) = nullptr;
  void (*ReadKey)(TJXContainer& Container, TJXReader& Reader, void* StoredKey,
                  std::uint32_t UserData) = nullptr;
  void (*WriteKey)(TJXContainer& Container, TJXWriter& Writer, const void* StoredKey,
                   std::uint32_t UserData) = nullptr;
  // Hash of a stored key, equal to HashKey of the key it was made from; the table rehashes
  // with it. Required.
  std::uint32_t (*HashStoredKey)(const TJXContainer& Container, const void* StoredKey) = nullptr;
  const char* ClassName = "TJXKeyHandler";
};

// Flags of LoadFromReader and SaveToWriter.
enum TJXStreamFlag : std::uint8_t { sfMagic = 1, sfVersion = 2, sfItemInfo = 4 };

// Capacity steps shared by all containers: 0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, ...
// (0 for N <= 0; results beyond the 32-bit range are clamped to its maximum).
std::int32_t GrowCapacity(std::int32_t N);
// The smallest M with GrowCapacity(M) == GrowCapacity(N).
std::int32_t ShrinkLimit(std::int32_t N);

// The most entries of a table and items of a vector: entry indices stay below DeletedFlag.
// Growing beyond it raises std::bad_alloc like any failed allocation.
inline constexpr std::int32_t MaxContainerCount = 0x40000000;

// Shared by the item handlers' persistence callbacks. The item header is the handler's
// ItemSize; a different stored size raises "Invalid ItemSize (%d)" naming the container.
void WriteItemSizeInfo(TJXContainer& Container, TJXWriter& Writer, std::uint32_t UserData);
void ReadItemSizeInfo(TJXContainer& Container, TJXReader& Reader, std::uint32_t UserData);
// A handler whose ItemSize exceeds ValueSize (what its values take in the stream) stores the
// rest of the slot raw after the values: the slot bytes from SlotOffset on (SlotOffset being
// what the values take in memory). Bytes the slot has no room for are written as zeros and
// skipped when read.
void WriteSlotTail(const TJXContainer& Container, TJXWriter& Writer, const void* Item,
                   std::int32_t ValueSize, std::size_t SlotOffset);
void ReadSlotTail(const TJXContainer& Container, TJXReader& Reader, void* Item,
                  std::int32_t ValueSize, std::size_t SlotOffset);

class TJXContainer : public TJXErrorObject {
public:
  explicit TJXContainer(const TJXItemHandler& AItemHandler) : ItemHandler(&AItemHandler) {}
  TJXContainer(const TJXContainer&) = delete;
  TJXContainer& operator=(const TJXContainer&) = delete;
  virtual ~TJXContainer() = default;

  virtual void LoadFromReader(TJXReader& Reader, std::uint8_t Flags, std::uint32_t UserData) = 0;
  virtual void SaveToWriter(TJXWriter& Writer, std::uint8_t Flags, std::uint32_t UserData) = 0;
  // The class name that error texts carry.
  virtual const char* ClassName() const = 0;

  const TJXItemHandler* ItemHandler;  // shared, not owned
  std::int32_t Count = 0;
};

inline constexpr std::int32_t NoEntry = std::int32_t(0x80000000u);
inline constexpr std::int32_t DeletedFlag = 0x40000000;

class TJXHash : public TJXContainer {
public:
  TJXHash(const TJXItemHandler& AItemHandler, const TJXKeyHandler& AKeyHandler);
  ~TJXHash() override;

  // The new item, or nullptr when the key is present already. Item pointers stay valid until
  // the next Insert, Delete, Clear, load or destruction.
  void* Insert(const void* Key);
  void* Find(const void* Key) const;
  bool Exists(const void* Key) const;
  void Delete(const void* Key);
  void Clear();
  // Makes room in the bucket array for Total keys, so that inserting up to that many rehashes
  // nothing; a table with more room already keeps it.
  void Reserve(std::int32_t Total);

  void LoadFromReader(TJXReader& Reader, std::uint8_t Flags, std::uint32_t UserData) override;
  void SaveToWriter(TJXWriter& Writer, std::uint8_t Flags, std::uint32_t UserData) override;
  const char* ClassName() const override { return "TJXHash"; }

  // Entry Index (0 <= Index < EntryCount; not checked): its link word, key slot and item slot.
  // The link of a deleted slot has DeletedFlag set.
  std::int32_t& LinkAt(std::int32_t Index) const {
    return *reinterpret_cast<std::int32_t*>(EntryAt(Index) + LinkOffset);
  }
  void* KeyAt(std::int32_t Index) const { return EntryAt(Index) + KeyOffset; }
  void* ItemAt(std::int32_t Index) const { return EntryAt(Index) + ItemOffset; }
  bool IsDeleted(std::int32_t Index) const { return (LinkAt(Index) & DeletedFlag) != 0; }

  const TJXKeyHandler* KeyHandler;  // shared, not owned
  std::uint32_t BucketCount = 0;    // always 3 mod 4
  std::int32_t FreeIndex = NoEntry;
  std::unique_ptr<std::int32_t[]> Buckets;
  std::unique_ptr<std::uint8_t[]> Entries;  // link word, key slot, item slot per entry
  std::int32_t EntryCount = 0;

private:
  struct TEntryPlace {
    std::int32_t Index;     // the entry found, or NoEntry
    std::uint32_t Bucket;   // the key's bucket
    std::int32_t Previous;  // the entry before it on the chain (the chain's last when not
                            // found), or -1
  };

  std::uint8_t* EntryAt(std::int32_t Index) const {
    return Entries.get() + std::size_t(Index) * Stride;
  }
  TEntryPlace FindEntry(const void* Key) const;
  void InitItemOrDropKey(std::int32_t Index);
  void GrowEntries(std::int32_t N);
  void ShrinkEntries(std::int32_t N);
  void Pack();
  void Rehash();
  void ResetBuckets();
  void SetBucketCount(std::uint32_t N);
  void FreeEntries();

  // The layout of an entry in memory: the link word, the key and the item slot, each at its
  // natural alignment, the most strictly aligned first so that no padding is wasted.
  std::size_t LinkOffset = 0;
  std::size_t KeyOffset = 0;
  std::size_t ItemOffset = 0;
  std::size_t Stride = 0;
};

class TJXVector : public TJXContainer {
public:
  explicit TJXVector(const TJXItemHandler& AItemHandler) : TJXContainer(AItemHandler) {}
  ~TJXVector() override;

  using TFindTest = bool (*)(const TJXVector& Vector, const void* Item, const void* Key,
                             std::uint32_t UserData);

  void LoadFromReader(TJXReader& Reader, std::uint8_t Flags, std::uint32_t UserData) override;
  void SaveToWriter(TJXWriter& Writer, std::uint8_t Flags, std::uint32_t UserData) override;
  const char* ClassName() const override { return "TJXVector"; }
  virtual void Clear();

  // A new, initialised item at the end. Pointers stay valid until the next addition, Clear,
  // load or destruction.
  void* AddItem();
  // The first item at or after StartIndex for which Test holds, or nullptr.
  void* FindItem(const void* Key, TFindTest Test, std::int32_t StartIndex,
                 std::uint32_t UserData) const;
  // Item Index (0 <= Index < Count; not checked).
  void* ItemAt(std::int32_t Index) const { return Items.get() + std::size_t(Index) * SlotSize(); }

  std::unique_ptr<std::uint8_t[]> Items;

protected:
  std::size_t SlotSize() const { return std::size_t(ItemHandler->SlotSize); }

private:
  void GrowItems(std::int32_t N);
};
