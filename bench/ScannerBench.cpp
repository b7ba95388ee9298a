// The scanner's whole token loop over the sample in memory: what a run costs without the
// driver's filter and the file system.
#include "BenchSupport.h"
#include "scanner/JXPascalScanner.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

template <typename TSetUp> void ScanSample(benchmark::State& State, TSetUp SetUp) {
  static bench::TBenchStream Stream(bench::SampleSource(1 << 20));
  std::uint64_t Tokens = 0;
  for (auto _ : State) {
    TJXPascalScanner Scanner;
    SetUp(Scanner);
    Stream.Rewind();
    Scanner.SetStream(&Stream);
    while (Scanner.NextToken())
      ++Tokens;
  }
  benchmark::DoNotOptimize(Tokens);
  State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(Stream.Data.size()));
}

void BM_ScannerKeepAll(benchmark::State& State) {
  ScanSample(State, [](TJXPascalScanner&) {});
}
BENCHMARK(BM_ScannerKeepAll);

// Conditionals evaluated and removed, comments removed, Delphi 7's symbols defined.
void BM_ScannerRemoveAll(benchmark::State& State) {
  ScanSample(State, [](TJXPascalScanner& S) {
    S.ProcessConditionals = true;
    S.ConditionalMode = rmAll;
    S.RemoveComments = true;
    S.ImitateCompiler(pcDelphi7);
  });
}
BENCHMARK(BM_ScannerRemoveAll);

}  // namespace
