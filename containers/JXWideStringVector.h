#pragma once
// A vector of wide strings, searched case-insensitively.

#include <cstdint>
#include <string>

#include "containers/JXContainers.h"
#include "containers/JXWideStringItemHandler.h"

class TJXWideStringVector : public TJXVector {
public:
  TJXWideStringVector();
  const char* ClassName() const override { return "TJXWideStringVector"; }

  void* AddString(const std::u16string& S);
  std::u16string GetString(std::int32_t Index) const;
  // The string of item Index without a copy; valid until the vector changes.
  const std::u16string& StringAt(std::int32_t Index) const { return SlotString(ItemAt(Index)); }
  // The first item at or after StartIndex whose string equals S ignoring case, or nullptr.
  void* FindString(const std::u16string& S, std::int32_t StartIndex) const;

protected:
  explicit TJXWideStringVector(const TJXItemHandler& AItemHandler) : TJXVector(AItemHandler) {}
};
