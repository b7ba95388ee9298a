#pragma once
// Handlers for the container tests: copies of the shared string handlers that count the keys
// and items alive (a leak or a double release shows as a count that does not match), and a
// number key that is its own hash, so that every chain of a table can be predicted.

#include "containers/JXContainers.h"
#include "containers/JXWideStringCIKeyHandler.h"
#include "containers/JXWideStringItemHandler.h"
#include "support/MemoryStream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Fixtures {

inline int LiveKeys = 0;
inline int LiveItems = 0;
inline std::uint32_t LastUserData = 0;

inline const TJXKeyHandler& CountingKeyHandler() {
  static const TJXKeyHandler Handler = [] {
    TJXKeyHandler H = WideStringCIKeyHandler();
    H.InitKey = [](TJXContainer& C, const void* Key, void* Stored) {
      WideStringCIKeyHandler().InitKey(C, Key, Stored);
      ++LiveKeys;
    };
    H.ReadKey = [](TJXContainer& C, TJXReader& R, void* Stored, std::uint32_t UserData) {
      WideStringCIKeyHandler().ReadKey(C, R, Stored, UserData);
      ++LiveKeys;
      LastUserData = UserData;
    };
    H.FreeKey = [](TJXContainer& C, void* Stored) {
      WideStringCIKeyHandler().FreeKey(C, Stored);
      --LiveKeys;
    };
    return H;
  }();
  return Handler;
}

inline const TJXItemHandler& CountingItemHandler() {
  static const TJXItemHandler Handler = [] {
    TJXItemHandler H = WideStringItemHandler();
    H.InitItem = [](TJXContainer& C, void* Item) {
      WideStringItemHandler().InitItem(C, Item);
      ++LiveItems;
    };
    H.FreeItem = [](TJXContainer& C, void* Item) {
      WideStringItemHandler().FreeItem(C, Item);
      --LiveItems;
    };
    H.WriteItem = [](TJXContainer& C, TJXWriter& W, const void* Item, std::uint32_t UserData) {
      WideStringItemHandler().WriteItem(C, W, Item, UserData);
      LastUserData = UserData;
    };
    return H;
  }();
  return Handler;
}

inline std::uint32_t Number(const void* P) {
  std::uint32_t V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

inline const TJXKeyHandler& NumberKeyHandler() {
  static const TJXKeyHandler Handler = [] {
    TJXKeyHandler H;
    H.KeySize = 4;
    H.SlotSize = 4;
    H.HashKey = [](const TJXContainer&, const void* Key) { return Number(Key); };
    H.HashStoredKey = [](const TJXContainer&, const void* Stored) { return Number(Stored); };
    H.SameKey = [](const TJXContainer&, const void* Key, const void* Stored) {
      return Number(Key) == Number(Stored);
    };
    H.InitKey = [](TJXContainer&, const void* Key, void* Stored) { std::memcpy(Stored, Key, 4); };
    return H;
  }();
  return Handler;
}

inline std::string Save(TJXContainer& Container, std::uint8_t Flags, std::uint32_t UserData = 0) {
  TMemoryStream Stream;
  TJXWriter Writer(Stream);
  Container.SaveToWriter(Writer, Flags, UserData);
  Writer.FlushBuffer();
  return Stream.Data;
}

inline void Load(TJXContainer& Container, std::string Bytes, std::uint8_t Flags,
                 std::uint32_t UserData = 0) {
  TMemoryStream Stream(std::move(Bytes));
  TJXReader Reader(Stream);
  Container.LoadFromReader(Reader, Flags, UserData);
}

// "4A 58 02 ..." as bytes.
inline std::string Hex(const char* Text) {
  std::string Bytes;
  for (const char* P = Text; *P;) {
    if (*P == ' ') {
      ++P;
      continue;
    }
    Bytes += char(std::stoi(std::string(P, 2), nullptr, 16));
    P += 2;
  }
  return Bytes;
}

}  // namespace Fixtures
