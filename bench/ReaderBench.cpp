// Micro-benchmarks of the reader's advance step and run operations, and of the writer.
#include "BenchSupport.h"
#include "scanner/JXPascalScanner.h"
#include "unicode/JXUnicode.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t SourceSize = 1 << 20;

bool IsSpaceOnLine(char16_t C) { return C >= 1 && C <= 32 && C != 10 && C != 13; }
bool IsNotLineEnd(char16_t C) { return C != u'\r' && C != u'\n'; }

// Runs Body over the whole sample once per iteration and reports bytes per second.
template <typename TBody> void OverSample(benchmark::State& State, TBody Body) {
  static bench::TBenchStream Stream(bench::SampleSource(SourceSize));
  TJXUnicodeReader Reader;
  for (auto _ : State) {
    Stream.Rewind();
    Reader.SetStream(&Stream);
    Body(Reader);
    benchmark::DoNotOptimize(Reader.Line);
  }
  Reader.SetStream(nullptr);
  State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(Stream.Data.size()));
}

void BM_ReaderReadChar(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    while (R.ReadChar()) {
    }
  });
}
BENCHMARK(BM_ReaderReadChar);

// The collecting step that every token's last character takes.
void BM_ReaderAddAndReadChar(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    R.ReadChar();
    while (R.HasChar) {
      if (R.CurrentChar == u'\n') R.TextLength = 0;
      R.AddAndReadChar();
    }
  });
}
BENCHMARK(BM_ReaderAddAndReadChar);

// Words, blanks and line remainders as the scanner reads them: short runs, which show the
// cost of entering and leaving a run.
void BM_ReaderRunsShort(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    R.ReadChar();
    while (R.HasChar) {
      R.TextLength = 0;
      const char16_t C = R.CurrentChar;
      if (IsWordChar(C))
        R.AddWhile(IsWordChar);
      else if (IsSpaceOnLine(C))
        R.AddWhile(IsSpaceOnLine);
      else
        R.AddAndReadChar();
    }
  });
}
BENCHMARK(BM_ReaderRunsShort);

// Long runs: each line's rest passed over or collected in one run operation.
void BM_ReaderSkipLines(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    R.ReadChar();
    while (R.HasChar) {
      R.SkipWhile(IsNotLineEnd);
      R.ReadChar();
    }
  });
}
BENCHMARK(BM_ReaderSkipLines);

void BM_ReaderAddLines(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    R.ReadChar();
    while (R.HasChar) {
      R.TextLength = 0;
      R.AddWhile(IsNotLineEnd);
      R.ReadChar();
    }
  });
}
BENCHMARK(BM_ReaderAddLines);

// Comment bodies: up to the next '}' as a removed comment is passed over.
void BM_ReaderSkipUntil(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    R.ReadChar();
    while (R.HasChar) {
      R.SkipUntil(u'}');
      R.ReadChar();
    }
  });
}
BENCHMARK(BM_ReaderSkipUntil);

void BM_ReaderAddUntil(benchmark::State& State) {
  OverSample(State, [](TJXUnicodeReader& R) {
    R.ReadChar();
    while (R.HasChar) {
      R.TextLength = 0;
      R.AddUntil(u'}');
      R.ReadChar();
    }
  });
}
BENCHMARK(BM_ReaderAddUntil);

// The sample cut into the pieces the scanner would hand the writer, widened once.
struct TPieces {
  std::u16string Text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Spans;  // start, length
};

const TPieces& SamplePieces() {
  static const TPieces Pieces = [] {
    TPieces P;
    const std::string Source = bench::SampleSource(SourceSize);
    P.Text.assign(Source.begin(), Source.end());
    std::uint32_t Start = 0;
    for (std::uint32_t I = 1; I <= P.Text.size(); ++I) {
      if (I == P.Text.size() || IsWordChar(P.Text[I]) != IsWordChar(P.Text[I - 1])) {
        P.Spans.emplace_back(Start, I - Start);
        Start = I;
      }
    }
    return P;
  }();
  return Pieces;
}

void BM_WriterWriteChars(benchmark::State& State) {
  const TPieces& Pieces = SamplePieces();
  bench::TNullStream Sink;
  TJXUnicodeWriter Writer;
  Writer.SetStream(&Sink);
  for (auto _ : State) {
    for (const auto& [Start, Length] : Pieces.Spans)
      Writer.WriteChars(Pieces.Text.data() + Start, Length);
  }
  Writer.SetStream(nullptr);
  benchmark::DoNotOptimize(Sink.Written);
  State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(Pieces.Text.size()));
}
BENCHMARK(BM_WriterWriteChars);

void BM_WriterWriteChar(benchmark::State& State) {
  const TPieces& Pieces = SamplePieces();
  bench::TNullStream Sink;
  TJXUnicodeWriter Writer;
  Writer.SetStream(&Sink);
  for (auto _ : State) {
    for (char16_t C : Pieces.Text)
      Writer.WriteChar(C);
  }
  Writer.SetStream(nullptr);
  benchmark::DoNotOptimize(Sink.Written);
  State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(Pieces.Text.size()));
}
BENCHMARK(BM_WriterWriteChar);

}  // namespace
