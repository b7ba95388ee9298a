// Micro-benchmarks of the case-insensitive hash and the wildcard match, on the words of the
// sample unit: the define table hashes every conditional symbol, and the removal and include
// patterns are matched against directive names and file names.
#include "BenchSupport.h"
#include "utils/JXUtils.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool IsWordByte(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || C == '_' || (C >= 'a' && C <= 'z');
}

const std::vector<std::u16string>& SampleWords() {
  static const std::vector<std::u16string> Words = [] {
    std::vector<std::u16string> W;
    const std::string_view S = bench::SampleUnit;
    for (std::size_t I = 0; I < S.size();) {
      if (!IsWordByte(S[I])) {
        ++I;
        continue;
      }
      const std::size_t Start = I;
      while (I < S.size() && IsWordByte(S[I]))
        ++I;
      W.emplace_back(S.begin() + std::ptrdiff_t(Start), S.begin() + std::ptrdiff_t(I));
    }
    return W;
  }();
  return Words;
}

void BM_HashStrCIW(benchmark::State& State) {
  const auto& Words = SampleWords();
  for (auto _ : State) {
    for (const std::u16string& W : Words)
      benchmark::DoNotOptimize(HashStrCIW(W, 0));
  }
  State.SetItemsProcessed(std::int64_t(State.iterations()) * std::int64_t(Words.size()));
}
BENCHMARK(BM_HashStrCIW);

void BM_SameTextW(benchmark::State& State) {
  const auto& Words = SampleWords();
  std::vector<std::u16string> Upper;
  for (const std::u16string& W : Words) {
    std::u16string U = W;
    for (char16_t& C : U)
      if (C >= u'a' && C <= u'z') C = char16_t(C - 32);
    Upper.push_back(U);
  }
  for (auto _ : State) {
    for (std::size_t I = 0; I < Words.size(); ++I)
      benchmark::DoNotOptimize(SameTextW(Words[I], Upper[I]));
  }
  State.SetItemsProcessed(std::int64_t(State.iterations()) * std::int64_t(Words.size()));
}
BENCHMARK(BM_SameTextW);

// Patterns of the kinds given with -h, -$ and the include options.
void BM_MatchWildW(benchmark::State& State) {
  const auto& Words = SampleWords();
  const std::u16string Masks[] = {u"VER1*", u"*DEBUG*", u"T?rder*", u"*.inc", u"*"};
  for (auto _ : State) {
    for (const std::u16string& W : Words)
      for (const std::u16string& M : Masks)
        benchmark::DoNotOptimize(MatchWildW(W, M, u'*', u'?'));
  }
  State.SetItemsProcessed(std::int64_t(State.iterations()) * std::int64_t(Words.size()) *
                          std::int64_t(std::size(Masks)));
}
BENCHMARK(BM_MatchWildW);

}  // namespace
