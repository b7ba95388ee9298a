#pragma once
// Big generated files: pieces of bytes, each repeated, written in blocks and compared with a
// file as it streams past, so that a test holds at most a megabyte of either.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// A generated file: each piece's bytes Count times, in order.
struct TPiece {
  std::string Bytes;
  std::size_t Count = 1;
};
using TPieces = std::vector<TPiece>;

inline std::uint64_t PiecesSize(const TPieces& Pieces) {
  std::uint64_t Size = 0;
  for (const TPiece& P : Pieces)
    Size += std::uint64_t(P.Bytes.size()) * P.Count;
  return Size;
}

// Writes the pieces to Path in writes of about a megabyte.
inline void WritePieces(const std::string& Path, const TPieces& Pieces) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(Fd, 0) << Path;
  std::string Chunk;
  auto Flush = [&] {
    std::string_view Bytes = Chunk;
    while (!Bytes.empty()) {
      const ssize_t N = write(Fd, Bytes.data(), Bytes.size());
      ASSERT_GT(N, 0) << std::strerror(errno);
      Bytes.remove_prefix(std::size_t(N));
    }
    Chunk.clear();
  };
  for (const TPiece& P : Pieces) {
    for (std::size_t I = 0; I < P.Count; ++I) {
      Chunk += P.Bytes;
      if (Chunk.size() >= (1 << 20)) Flush();
    }
  }
  Flush();
  close(Fd);
}

// Compares the file at Path with the pieces; returns the first difference as text, or empty
// when the file holds exactly those bytes.
inline std::string DiffPieces(const std::string& Path, const TPieces& Pieces) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return "cannot open " + Path;
  std::vector<char> Buffer(1 << 20);
  std::size_t Have = 0, Pos = 0;
  std::uint64_t Offset = 0;
  auto Refill = [&] {
    const ssize_t N = read(Fd, Buffer.data(), Buffer.size());
    Have = N > 0 ? std::size_t(N) : 0;
    Pos = 0;
    return Have > 0;
  };
  std::string Problem;
  for (const TPiece& P : Pieces) {
    for (std::size_t I = 0; I < P.Count && Problem.empty(); ++I) {
      for (std::size_t K = 0; K < P.Bytes.size();) {
        if (Pos == Have && !Refill()) {
          Problem = "the file ends at offset " + std::to_string(Offset);
          break;
        }
        const std::size_t N = std::min(Have - Pos, P.Bytes.size() - K);
        if (std::memcmp(Buffer.data() + Pos, P.Bytes.data() + K, N) != 0) {
          Problem = "a difference near offset " + std::to_string(Offset);
          break;
        }
        Pos += N, K += N, Offset += N;
      }
    }
  }
  if (Problem.empty() && (Pos < Have || Refill()))
    Problem = "the file goes on after offset " + std::to_string(Offset);
  close(Fd);
  return Problem;
}
