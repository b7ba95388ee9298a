/*
 * Implements two growable containers over untyped slots, a chained hash table and a vector, whose
 * item and key handlers do the hashing, creating, freeing and streaming. The hash keeps link, key
 * and item together in one entry array; bucket heads and links hold indices, so the array can move
 * without relinking. Neither container stores its capacity: it is recomputed from the count with
 * GrowCapacity, so growing and shrinking must go through the same step function. Pointers to items
 * last only until the slots are next moved. Loading checks the header first, then replaces the
 * contents, and ends empty if reading fails.
 */
#include "containers/JXContainers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

namespace {

// The two marks differ in the third byte, so with sfMagic a saved hash is refused by a vector and
// the other way round.
constexpr char HashMagic[4] = {'J', 'X', 'H', 'C'};
constexpr char VectorMagic[4] = {'J', 'X', 'V', 'C'};
// Shared by both containers: raising it makes ReadHeader refuse every older stream that was saved
// with sfVersion.
constexpr std::uint32_t StreamVersion = 1;

// A type's size is a multiple of its alignment, so the largest power of two that divides the size
// is enough: 12 gives 4, 24 gives 8. The cap is what plain new[] can promise for the start of the
// array.
std::size_t SlotAlignment(std::int32_t Size) {
  if (Size <= 0) return 1;
  std::size_t LowestBit = std::size_t(Size) & (~std::size_t(Size) + 1);
  return std::min(LowestBit, alignof(std::max_align_t));
}

std::size_t AlignUp(std::size_t N, std::size_t Alignment) {
  return (N + Alignment - 1) / Alignment * Alignment;
}

// Fresh storage for Capacity slots of Stride bytes holding the first Keep slots of Old. The
// slots are trivially relocatable, so a block copy moves them; Old stays intact when the
// allocation fails.
std::unique_ptr<std::uint8_t[]> Reallocate(const std::uint8_t* Old, std::size_t Keep,
                                           std::int32_t Capacity, std::size_t Stride) {
  // Asking for no slots gives a null array, which the callers store like any other result.
  if (Capacity <= 0) return nullptr;
  // Divides rather than multiplies, because the product itself could wrap and pass for a small
  // size.
  if (Stride && std::size_t(Capacity) > std::numeric_limits<std::size_t>::max() / Stride)
    throw std::bad_alloc();
  std::unique_ptr<std::uint8_t[]> New(new std::uint8_t[std::size_t(Capacity) * Stride]);
  // With nothing to keep, Old may be null, which memcpy must not be given. The slots after Keep
  // stay uninitialised until a handler fills them.
  if (Keep && Stride) std::memcpy(New.get(), Old, Keep * Stride);
  return New;
}

// May be marked noreturn only because TJXErrorObject::Error always throws; callers rely on it and
// have no return after the call.
[[noreturn]] void InvalidFormat(const TJXContainer& Container) {
  TJXErrorObject::Error(Container.ItemHandler->ClassName, StreamMessages[smInvalidStreamFormat],
                        {});
}

// Magic, version and item header; all of it is checked before the container changes.
void ReadHeader(TJXContainer& Container, TJXReader& Reader, std::uint8_t Flags,
                const char (&Magic)[4], std::uint32_t UserData) {
  // Nothing in the stream tells which parts were written, so the flags must be those used for
  // saving, and the order must match WriteHeader.
  if (Flags & sfMagic) {
    char Found[4];
    Reader.ReadBuffer(Found, sizeof Found);
    if (std::memcmp(Found, Magic, sizeof Found) != 0) InvalidFormat(Container);
  }
  if ((Flags & sfVersion) && Reader.ReadCardinal() != StreamVersion) InvalidFormat(Container);
  if ((Flags & sfItemInfo) && Container.ItemHandler->ReadInfo)
    Container.ItemHandler->ReadInfo(Container, Reader, UserData);
}

void WriteHeader(TJXContainer& Container, TJXWriter& Writer, std::uint8_t Flags,
                 const char (&Magic)[4], std::uint32_t UserData) {
  if (Flags & sfMagic) Writer.WriteBuffer(Magic, sizeof Magic);
  if (Flags & sfVersion) Writer.WriteCardinal(StreamVersion);
  if ((Flags & sfItemInfo) && Container.ItemHandler->WriteInfo)
    Container.ItemHandler->WriteInfo(Container, Writer, UserData);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors, capacities and the handlers' shared persistence steps

void TJXErrorObject::Error(const char* ClassName, std::string_view Message,
                           const TFormatArgs& Args) {
  std::string Text = "Class ";
  Text += ClassName;
  Text += ": ";
  Text += Format(Message, Args);  // only the message is a format: the name is taken as it is
  throw EJXContainerError(std::move(Text));
}

// Rounds up to a power of two or to a quarter step above it, at least 2 wide. For 100, P is 64 and
// Q is 16, so the result is 112; 5 gives 6. Near the top of the range the sum can reach 2^31,
// hence the 64-bit arithmetic and the clamp.
std::int32_t GrowCapacity(std::int32_t N) {
  if (N <= 0) return 0;
  std::uint32_t P = std::bit_floor(std::uint32_t(N));
  if (P == std::uint32_t(N)) return N;
  std::uint64_t Q = std::max(P / 4, 2u);
  std::uint64_t Capacity = P + (std::uint64_t(N) - P + Q - 1) / Q * Q;
  return std::int32_t(std::min<std::uint64_t>(Capacity, std::numeric_limits<std::int32_t>::max()));
}

// The lowest count that still needs the capacity of N; any count below it fits a smaller step. For
// 100 the capacity is 112 and the step below is 96, so the limit is 97.
std::int32_t ShrinkLimit(std::int32_t N) {
  if (N <= 2) return std::max(N, 0);
  // One above the capacity step below GrowCapacity(N), computed without the clamp.
  std::uint32_t P = std::bit_floor(std::uint32_t(N));
  // A power of two ends the finer steps of the range beneath it, so the step is an eighth: 64
  // follows 56, and the limit is 57.
  if (P == std::uint32_t(N)) return std::int32_t(P - std::max(P / 8, 2u) + 1);
  std::uint64_t Q = std::max(P / 4, 2u);
  std::uint64_t Capacity = P + (std::uint64_t(N) - P + Q - 1) / Q * Q;
  return std::int32_t(Capacity - Q + 1);
}

void WriteItemSizeInfo(TJXContainer& Container, TJXWriter& Writer, std::uint32_t) {
  Writer.WriteInteger(Container.ItemHandler->ItemSize);
}

// Items of another size would shift every later read, so a mismatch raises an error, with the size
// found in the stream as its argument.
void ReadItemSizeInfo(TJXContainer& Container, TJXReader& Reader, std::uint32_t) {
  std::int32_t Size = Reader.ReadInteger();
  if (Size != Container.ItemHandler->ItemSize)
    TJXErrorObject::Error(Container.ClassName(), StreamMessages[smInvalidItemSize],
                          {std::int64_t(Size)});
}

// Pads a value already written with ValueSize bytes up to ItemSize: first with slot bytes from
// SlotOffset on, then with zeros once the slot ends. With ItemSize 100, ValueSize 4, SlotSize 8
// and SlotOffset 4, the tail is 96 bytes: 4 from the slot and 92 zeros, written as 64 and 28.
void WriteSlotTail(const TJXContainer& Container, TJXWriter& Writer, const void* Item,
                   std::int32_t ValueSize, std::size_t SlotOffset) {
  const TJXItemHandler& Handler = *Container.ItemHandler;
  if (Handler.ItemSize <= ValueSize) return;
  std::size_t Extra = std::size_t(Handler.ItemSize - ValueSize);
  std::size_t Slot = std::size_t(std::max(Handler.SlotSize, 0));
  std::size_t Room = Slot > SlotOffset ? std::min(Slot - SlotOffset, Extra) : 0;
  Writer.WriteBuffer(static_cast<const std::uint8_t*>(Item) + SlotOffset, std::int32_t(Room));
  static constexpr std::uint8_t Zeros[64] = {};
  for (std::size_t Left = Extra - Room; Left;) {
    std::size_t Part = std::min(Left, sizeof Zeros);
    Writer.WriteBuffer(Zeros, std::int32_t(Part));
    Left -= Part;
  }
}

// Mirrors WriteSlotTail with the same arithmetic, so both must change together. Bytes that have no
// room in the slot are still read and dropped, which leaves the reader at the next item.
void ReadSlotTail(const TJXContainer& Container, TJXReader& Reader, void* Item,
                  std::int32_t ValueSize, std::size_t SlotOffset) {
  const TJXItemHandler& Handler = *Container.ItemHandler;
  if (Handler.ItemSize <= ValueSize) return;
  std::size_t Extra = std::size_t(Handler.ItemSize - ValueSize);
  std::size_t Slot = std::size_t(std::max(Handler.SlotSize, 0));
  std::size_t Room = Slot > SlotOffset ? std::min(Slot - SlotOffset, Extra) : 0;
  Reader.ReadBuffer(static_cast<std::uint8_t*>(Item) + SlotOffset, std::int32_t(Room));
  std::uint8_t Skipped[64];
  for (std::size_t Left = Extra - Room; Left;) {
    std::size_t Part = std::min(Left, sizeof Skipped);
    Reader.ReadBuffer(Skipped, std::int32_t(Part));
    Left -= Part;
  }
}

// ---------------------------------------------------------------------------------------------
// TJXHash

TJXHash::TJXHash(const TJXItemHandler& AItemHandler, const TJXKeyHandler& AKeyHandler)
    : TJXContainer(AItemHandler), KeyHandler(&AKeyHandler) {
  // Placing the parts by falling alignment keeps padding small. An 8-byte key, the 4-byte link and
  // a 4-byte item get offsets 0, 8 and 12 and a stride of 16; with the link first it would be 24.
  struct TPart {
    std::size_t* Offset;
    std::size_t Size, Alignment;
  } Parts[] = {
      {&LinkOffset, sizeof(std::int32_t), alignof(std::int32_t)},
      {&KeyOffset, std::size_t(std::max(KeyHandler->SlotSize, 0)),
       SlotAlignment(KeyHandler->SlotSize)},
      {&ItemOffset, std::size_t(std::max(ItemHandler->SlotSize, 0)),
       SlotAlignment(ItemHandler->SlotSize)},
  };
  std::stable_sort(std::begin(Parts), std::end(Parts),
                   [](const TPart& A, const TPart& B) { return A.Alignment > B.Alignment; });
  std::size_t Size = 0;
  for (const TPart& Part : Parts) {
    *Part.Offset = AlignUp(Size, Part.Alignment);
    Size = *Part.Offset + Part.Size;
  }
  // Rounding to the strictest alignment, which the sort put first, keeps the parts of every
  // following entry aligned too.
  Stride = AlignUp(Size, Parts[0].Alignment);
  SetBucketCount(3);
}

TJXHash::~TJXHash() {
  // The heads go first, so FreeKey and FreeItem handlers must not look anything up in a table that
  // is being destroyed.
  Buckets.reset();
  FreeEntries();
}

// On a hit, Previous is the entry before the match, or -1 at the head, which Delete needs for
// unlinking. On a miss it is the last entry of the chain, where Insert appends.
TJXHash::TEntryPlace TJXHash::FindEntry(const void* Key) const {
  TEntryPlace Place{NoEntry, KeyHandler->HashKey(*this, Key) % BucketCount, -1};
  for (std::int32_t I = Buckets[Place.Bucket]; I >= 0; I = LinkAt(I)) {
    if (KeyHandler->SameKey(*this, Key, KeyAt(I))) {
      Place.Index = I;
      return Place;
    }
    Place.Previous = I;
  }
  return Place;
}

void* TJXHash::Find(const void* Key) const {
  std::int32_t I = FindEntry(Key).Index;
  return I >= 0 ? ItemAt(I) : nullptr;
}

bool TJXHash::Exists(const void* Key) const { return FindEntry(Key).Index >= 0; }

// Used while the slot is not yet counted: if InitItem throws, no later cleanup would reach the key
// just made, so it is freed here.
void TJXHash::InitItemOrDropKey(std::int32_t Index) {
  if (!ItemHandler->InitItem) return;
  try {
    ItemHandler->InitItem(*this, ItemAt(Index));
  } catch (...) {
    if (KeyHandler->FreeKey) KeyHandler->FreeKey(*this, KeyAt(Index));
    throw;
  }
}

void* TJXHash::Insert(const void* Key) {
  TEntryPlace Place = FindEntry(Key);
  if (Place.Index >= 0) return nullptr;  // the stored key keeps its first form

  // Everything that can fail (the entry array, the bucket array, the key copy) runs before
  // any field changes, so a failure leaves the table as it was.
  std::unique_ptr<std::int32_t[]> NewBuckets;
  std::uint32_t NewBucketCount = 0;
  // Keeps more buckets than entries. With 3 buckets the third key triggers growth: GrowCapacity(3)
  // is 4, and 4 | 3 gives 7.
  if (std::uint32_t(Count) + 1 >= BucketCount) {
    NewBucketCount = std::uint32_t(GrowCapacity(Count + 1)) | 3;
    NewBuckets.reset(new std::int32_t[NewBucketCount]);
  }
  bool Reuse = FreeIndex >= 0;
  // FreeIndex and EntryCount stay untouched until key and item exist, so a slot whose handler
  // throws is still free.
  std::int32_t Slot = Reuse ? FreeIndex : EntryCount;
  if (!Reuse) GrowEntries(EntryCount + 1);
  KeyHandler->InitKey(*this, Key, KeyAt(Slot));
  InitItemOrDropKey(Slot);

  if (Reuse)
    FreeIndex = LinkAt(Slot) & ~DeletedFlag;  // reused slots go most recently deleted first
  else
    ++EntryCount;
  // Must follow the reading of the free list above, since both use the same link field.
  LinkAt(Slot) = NoEntry;
  ++Count;
  if (NewBuckets) {
    // Rehash relinks every entry including the new one, so the place found earlier, which belongs
    // to the old bucket count, is not used here.
    Buckets = std::move(NewBuckets);
    BucketCount = NewBucketCount;
    Rehash();
  } else if (Place.Previous >= 0) {
    LinkAt(Place.Previous) = Slot;  // a new key goes to the end of its chain
  } else {
    Buckets[Place.Bucket] = Slot;
  }
  return ItemAt(Slot);
}

void TJXHash::Delete(const void* Key) {
  if (Count == 0) return;  // nothing to find: the key is not even hashed
  TEntryPlace Place = FindEntry(Key);
  if (Place.Index < 0) return;
  std::int32_t I = Place.Index;
  if (Place.Previous >= 0)
    LinkAt(Place.Previous) = LinkAt(I);
  else
    Buckets[Place.Bucket] = LinkAt(I);
  // Deleted slots form a list through their link fields, and the flag tells them from live ones.
  // After deleting 2 and then 5, the next insertions reuse 5 and then 2.
  LinkAt(I) = FreeIndex | DeletedFlag;
  FreeIndex = I;
  if (KeyHandler->FreeKey) KeyHandler->FreeKey(*this, KeyAt(I));
  if (ItemHandler->FreeItem) ItemHandler->FreeItem(*this, ItemAt(I));
  // The count must drop before the test below. With 100 slots the shrink limit is 97 and an eighth
  // is 12, so packing waits until 88 entries are left.
  --Count;
  // At the bottom of a capacity step one hole is already below the shrink limit; packing then
  // costs the whole table, and the next insertion grows it back. Waiting for holes worth an
  // eighth of the table makes every pack pay for itself (the same for tables below 16 slots,
  // and for every size that is a power of two).
  if (Count < ShrinkLimit(EntryCount) && EntryCount - Count >= std::max(EntryCount / 8, 1)) Pack();
}

void TJXHash::Clear() {
  FreeEntries();
  if (BucketCount != 3) {
    // Without memory for a small array the large one serves: it has at least three heads.
    std::unique_ptr<std::int32_t[]> Small(new (std::nothrow) std::int32_t[3]);
    if (Small) Buckets = std::move(Small);
    BucketCount = 3;
  }
  // FreeEntries leaves heads and free list pointing at slots that are gone; both must be reset
  // before the table is used again.
  ResetBuckets();
  FreeIndex = NoEntry;
}

// Prepares buckets only, not entry storage, and never reduces them. Reserve(100) gives 112 | 3 =
// 115 buckets, which last up to 114 entries.
void TJXHash::Reserve(std::int32_t Total) {
  if (Total <= 0 || std::uint32_t(Total) < BucketCount) return;
  SetBucketCount(std::uint32_t(GrowCapacity(Total)));
}

void TJXHash::GrowEntries(std::int32_t N) {
  if (N > MaxContainerCount) throw std::bad_alloc();
  // GrowCapacity(EntryCount) is the room known to exist: 5 entries have room for 6, so the sixth
  // moves nothing and the seventh reallocates to 8.
  if (GrowCapacity(EntryCount) < N)
    Entries = Reallocate(Entries.get(), std::size_t(EntryCount), GrowCapacity(N), Stride);
}

void TJXHash::ShrinkEntries(std::int32_t N) {
  if (N >= ShrinkLimit(EntryCount)) return;
  try {
    Entries = Reallocate(Entries.get(), std::size_t(N), GrowCapacity(N), Stride);
  } catch (const std::bad_alloc&) {
    // The larger array keeps working: growth only needs room for GrowCapacity(EntryCount).
  }
}

// Closes the holes by sliding each run of live slots down, keeping their order: with slot 2
// deleted out of 0 to 4, slots 3 and 4 become 2 and 3. Item pointers handed out earlier no longer
// hold.
void TJXHash::Pack() {
  if (FreeIndex < 0) return;
  std::int32_t Live = 0;
  for (std::int32_t I = 0; I < EntryCount;) {
    if (IsDeleted(I)) {
      ++I;
      continue;
    }
    std::int32_t RunStart = I;
    while (I < EntryCount && !IsDeleted(I))
      ++I;
    // Source and target can overlap when a run is longer than the gap before it, so memcpy would
    // not do.
    if (RunStart != Live)
      std::memmove(EntryAt(Live), EntryAt(RunStart), std::size_t(I - RunStart) * Stride);
    Live += I - RunStart;
  }
  // Has to run while EntryCount still holds the old count, from which ShrinkEntries derives the
  // present capacity.
  ShrinkEntries(Live);
  // Rehash walks up to EntryCount, so lowering it first keeps stale copies above the live entries
  // out of the chains.
  EntryCount = Live;
  Rehash();
  FreeIndex = NoEntry;
}

void TJXHash::ResetBuckets() { std::fill_n(Buckets.get(), BucketCount, NoEntry); }

void TJXHash::Rehash() {
  ResetBuckets();
  // Each entry goes to the front of its chain: chains list their entries from the highest
  // index down.
  for (std::int32_t I = 0; I < EntryCount; ++I) {
    if (IsDeleted(I)) continue;
    // HashStoredKey must agree with HashKey for equal keys, or entries would land in chains that
    // FindEntry does not search.
    std::uint32_t B = KeyHandler->HashStoredKey(*this, KeyAt(I)) % BucketCount;
    LinkAt(I) = Buckets[B];
    Buckets[B] = I;
  }
}

void TJXHash::SetBucketCount(std::uint32_t N) {
  // Gives at least 3 buckets and an odd number of them, for example 112 becomes 115.
  N |= 3;
  if (N == BucketCount) return;
  Buckets.reset(new std::int32_t[N]);
  BucketCount = N;
  Rehash();
}

// Resets the counts but neither the bucket heads nor FreeIndex; that is left to Clear, while the
// destructor has no more use for them.
void TJXHash::FreeEntries() {
  for (std::int32_t I = 0; I < EntryCount; ++I) {
    if (IsDeleted(I)) continue;
    if (KeyHandler->FreeKey) KeyHandler->FreeKey(*this, KeyAt(I));
    if (ItemHandler->FreeItem) ItemHandler->FreeItem(*this, ItemAt(I));
  }
  Entries.reset();
  EntryCount = 0;
  Count = 0;
}

void TJXHash::SaveToWriter(TJXWriter& Writer, std::uint8_t Flags, std::uint32_t UserData) {
  // Checked before the first byte goes out, so a handler that cannot write leaves no partial
  // stream.
  if (!ItemHandler->WriteItem || !KeyHandler->WriteKey) InvalidFormat(*this);
  WriteHeader(*this, Writer, Flags, HashMagic, UserData);
  Writer.WriteCardinal(std::uint32_t(Count));
  // Holes are skipped, so the stream holds exactly Count pairs and loads into a table without
  // holes.
  for (std::int32_t I = 0; I < EntryCount; ++I) {
    if (IsDeleted(I)) continue;
    KeyHandler->WriteKey(*this, Writer, KeyAt(I), UserData);
    ItemHandler->WriteItem(*this, Writer, ItemAt(I), UserData);
  }
}

void TJXHash::LoadFromReader(TJXReader& Reader, std::uint8_t Flags, std::uint32_t UserData) {
  if (!ItemHandler->ReadItem || !KeyHandler->ReadKey) InvalidFormat(*this);
  ReadHeader(*this, Reader, Flags, HashMagic, UserData);
  // Up to here a wrong header leaves the old contents in place; from here on they are lost,
  // whatever happens.
  Clear();
  try {
    std::uint32_t N = Reader.ReadCardinal();
    if (N > std::uint32_t(MaxContainerCount)) InvalidFormat(*this);
    // The array grows as the entries arrive, never for the stored count up front.
    for (std::uint32_t K = 0; K < N; ++K) {
      GrowEntries(EntryCount + 1);
      std::int32_t Slot = EntryCount;
      // The slot is not counted yet, so a ReadKey that throws must itself release what it has
      // made.
      KeyHandler->ReadKey(*this, Reader, KeyAt(Slot), UserData);
      InitItemOrDropKey(Slot);
      // Fresh storage is uninitialised, and a chance bit pattern could read as the deleted mark,
      // making Rehash and FreeEntries pass over the entry.
      LinkAt(Slot) = NoEntry;
      // Counted before ReadItem, so that if it throws, Clear frees both the key and the
      // initialised item.
      ++EntryCount;
      ++Count;
      ItemHandler->ReadItem(*this, Reader, ItemAt(Slot), UserData);
    }
    // No entry is linked while loading, so both branches must end in a rehash; SetBucketCount does
    // its own.
    if (std::uint32_t(Count) >= BucketCount)
      SetBucketCount(std::uint32_t(GrowCapacity(Count)));
    else
      Rehash();
  } catch (...) {
    Clear();  // a half-read table would be unlinked; an empty one is safe to use
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// TJXVector

TJXVector::~TJXVector() { TJXVector::Clear(); }

void TJXVector::Clear() {
  // Items are freed while the array and Count are still valid, since the handler is given the
  // vector as well as the slot.
  if (ItemHandler->FreeItem)
    for (std::int32_t I = 0; I < Count; ++I)
      ItemHandler->FreeItem(*this, ItemAt(I));
  Items.reset();
  Count = 0;
}

void TJXVector::GrowItems(std::int32_t N) {
  if (N > MaxContainerCount) throw std::bad_alloc();
  // As in the hash, the room is derived from Count, so any code that lowers Count must also let
  // the array go or resize it.
  if (GrowCapacity(Count) < N)
    Items = Reallocate(Items.get(), std::size_t(Count), GrowCapacity(N), SlotSize());
}

void* TJXVector::AddItem() {
  GrowItems(Count + 1);
  void* Item = ItemAt(Count);
  // Count rises only after InitItem succeeds, so a throwing handler leaves the vector's contents
  // as they were. Without InitItem the slot holds whatever bytes the storage had.
  if (ItemHandler->InitItem) ItemHandler->InitItem(*this, Item);
  ++Count;
  return Item;
}

// Returns the first match at or after StartIndex, or null; a negative start counts as 0, and one
// past the end finds nothing.
void* TJXVector::FindItem(const void* Key, TFindTest Test, std::int32_t StartIndex,
                          std::uint32_t UserData) const {
  for (std::int32_t I = std::max(StartIndex, 0); I < Count; ++I)
    if (Test(*this, ItemAt(I), Key, UserData)) return ItemAt(I);
  return nullptr;
}

void TJXVector::SaveToWriter(TJXWriter& Writer, std::uint8_t Flags, std::uint32_t UserData) {
  if (!ItemHandler->WriteItem) InvalidFormat(*this);
  WriteHeader(*this, Writer, Flags, VectorMagic, UserData);
  Writer.WriteInteger(Count);
  for (std::int32_t I = 0; I < Count; ++I)
    ItemHandler->WriteItem(*this, Writer, ItemAt(I), UserData);
}

void TJXVector::LoadFromReader(TJXReader& Reader, std::uint8_t Flags, std::uint32_t UserData) {
  if (!ItemHandler->ReadItem) InvalidFormat(*this);
  ReadHeader(*this, Reader, Flags, VectorMagic, UserData);
  Clear();
  try {
    std::int32_t N = Reader.ReadInteger();  // a negative count loads nothing
    if (N > MaxContainerCount) InvalidFormat(*this);
    // AddItem grows the array as items arrive, so a large stored count allocates nothing by
    // itself. Each slot is already counted when ReadItem runs, so Clear also frees one that was
    // only partly read.
    for (std::int32_t K = 0; K < N; ++K)
      ItemHandler->ReadItem(*this, Reader, AddItem(), UserData);
  } catch (...) {
    Clear();
    throw;
  }
}
