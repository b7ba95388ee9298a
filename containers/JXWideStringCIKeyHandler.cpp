/*
 * Supplies the callbacks with which a keyed container hashes, compares, stores and streams
 * wide-string keys without regard to case. Key arguments arrive as a std::u16string or as a
 * pointer and length, while stored keys are slots read through SlotString. Hashing and comparison
 * have to agree: texts that compare equal must hash alike, or a lookup would search the wrong
 * bucket. A slot must be filled by InitKey, InitKeyBuf or ReadKey before the other callbacks use
 * it.
 */
#include "containers/JXWideStringCIKeyHandler.h"

#include "utils/JXUtils.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr std::int32_t KeyReferenceSize = 4;  // the stored size of one string reference

const std::u16string& KeyString(const void* Key) {
  return *static_cast<const std::u16string*>(Key);
}

std::uint32_t HashKey(const TJXContainer&, const void* Key) {
  return HashStrCIW(KeyString(Key), 0);
}

std::uint32_t HashKeyBuf(const TJXContainer&, const char16_t* P, std::uint32_t Len) {
  return HashBufCIW(P, Len, 0);
}

// Uses the same function and second argument as HashKey, so rehashing puts a stored key where a
// lookup by the original key expects it.
std::uint32_t HashStoredKey(const TJXContainer&, const void* StoredKey) {
  return HashStrCIW(SlotString(StoredKey), 0);
}

bool SameKey(const TJXContainer&, const void* Key, const void* StoredKey) {
  return SameTextW(KeyString(Key), SlotString(StoredKey));
}

bool SameKeyBuf(const TJXContainer&, const char16_t* P, std::uint32_t Len, const void* StoredKey) {
  return SameTextBufW(P, Len, SlotString(StoredKey));
}

// The stored-key slot is undefined before these run: it is made empty first, and stays empty
// when the copy cannot be made.
void InitKey(TJXContainer&, const void* Key, void* StoredKey) {
  *static_cast<TWideStringSlot*>(StoredKey) = nullptr;
  SetSlotString(StoredKey, KeyString(Key));
}

void InitKeyBuf(TJXContainer&, const char16_t* P, std::uint32_t Len, void* StoredKey) {
  *static_cast<TWideStringSlot*>(StoredKey) = nullptr;
  SetSlotString(StoredKey, P, Len);
}

// Nulling the slot makes a repeated call harmless, since deleting null does nothing.
void FreeKey(TJXContainer&, void* StoredKey) {
  delete std::exchange(*static_cast<TWideStringSlot*>(StoredKey), nullptr);
}

// The string is read before the slot is touched, so a read that throws leaves nothing to release.
void ReadKey(TJXContainer&, TJXReader& Reader, void* StoredKey, std::uint32_t) {
  std::u16string S = Reader.ReadWideString();
  *static_cast<TWideStringSlot*>(StoredKey) = nullptr;
  SetSlotString(StoredKey, std::move(S));
}

void WriteKey(TJXContainer&, TJXWriter& Writer, const void* StoredKey, std::uint32_t) {
  Writer.WriteWideString(SlotString(StoredKey));
}

TJXKeyHandler MakeWideStringCIKeyHandler() {
  TJXKeyHandler Handler;
  Handler.KeySize = KeyReferenceSize;
  Handler.SlotSize = sizeof(TWideStringSlot);
  Handler.HashKey = &HashKey;
  Handler.HashKeyBuf = &HashKeyBuf;
  Handler.SameKey = &SameKey;
  Handler.SameKeyBuf = &SameKeyBuf;
  Handler.InitKey = &InitKey;
  Handler.InitKeyBuf = &InitKeyBuf;
  Handler.FreeKey = &FreeKey;
  Handler.ReadKey = &ReadKey;
  Handler.WriteKey = &WriteKey;
  Handler.HashStoredKey = &HashStoredKey;
  return Handler;
}

}  // namespace

const TJXKeyHandler& WideStringCIKeyHandler() {
  static const TJXKeyHandler Handler = MakeWideStringCIKeyHandler();
  return Handler;
}
