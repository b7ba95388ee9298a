#pragma once
// An in-memory stream for tests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "streams/JXStreams.h"

// Reads hand out at most Chunk bytes each, so block boundaries fall where a test needs them;
// writes are appended to Data and their sizes recorded. FailWrites makes every write short.
class TMemoryStream : public TJXStream {
public:
  explicit TMemoryStream(std::string AData = {}, std::int32_t AChunk = 1 << 30)
      : Data(std::move(AData)), Chunk(AChunk) {}
  std::int32_t Read(void* Buffer, std::int32_t Count) override {
    std::size_t N = std::min<std::size_t>({std::size_t(std::max(Count, 0)), std::size_t(Chunk),
                                           Data.size() - std::min(Pos, Data.size())});
    if (N) std::memcpy(Buffer, Data.data() + Pos, N);
    Pos += N;
    ++ReadCalls;
    return std::int32_t(N);
  }
  std::int32_t Write(const void* Buffer, std::int32_t Count) override {
    WriteSizes.push_back(Count);
    std::int32_t N = FailWrites ? std::max(Count - 1, 0) : Count;
    Data.append(static_cast<const char*>(Buffer), std::size_t(N));
    return N;
  }
  std::int64_t Reposition(std::int64_t Offset, std::uint16_t Origin) override {
    std::int64_t Base = Origin == 0 ? 0 : Origin == 1 ? std::int64_t(Pos) : std::int64_t(Data.size());
    if (Base + Offset < 0) return -1;
    Pos = std::size_t(Base + Offset);
    return std::int64_t(Pos);
  }

  std::string Data;
  std::size_t Pos = 0;
  std::int32_t Chunk;
  bool FailWrites = false;
  int ReadCalls = 0;
  std::vector<std::int32_t> WriteSizes;
};
