// Micro-benchmarks of the two word recognizers on the words of the sample unit.
#include "BenchSupport.h"
#include "scanner/JXPascalTokens.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The sample unit as the scanner sees it: one 16-bit character per byte.
const std::u16string& WideSample() {
  static const std::u16string Wide(bench::SampleUnit.begin(), bench::SampleUnit.end());
  return Wide;
}

// The names that follow "{$" in typical sources, with their usual weights.
constexpr std::u16string_view SampleDirectives[] = {
    u"IFDEF",  u"ENDIF", u"ELSE",  u"I",           u"IFDEF", u"ENDIF",          u"DEFINE",
    u"IFNDEF", u"IFEND", u"IF",    u"INCLUDE",     u"R",     u"WARN",           u"HINTS",
    u"UNDEF",  u"ENDIF", u"IFOPT", u"RANGECHECKS", u"MODE",  u"WRITEABLECONST",
};

using TWords = std::vector<std::pair<const char16_t*, std::uint32_t>>;

bool IsWordStart(char16_t C) { return ((C | 0x20) >= u'a' && (C | 0x20) <= u'z') || C == u'_'; }
bool IsWordChar(char16_t C) { return IsWordStart(C) || (C >= u'0' && C <= u'9'); }

// The identifier-shaped words of the sample, as the scanner would pass them (quoted text too,
// which is harmless here).
TWords SampleWords() {
  TWords Words;
  const std::u16string& Sample = WideSample();
  for (std::size_t I = 0; I < Sample.size();) {
    if (!IsWordStart(Sample[I])) {
      ++I;
      continue;
    }
    const std::size_t Start = I;
    while (I < Sample.size() && IsWordChar(Sample[I]))
      ++I;
    Words.emplace_back(Sample.data() + Start, static_cast<std::uint32_t>(I - Start));
  }
  return Words;
}

// Copies of the words in a fixed pseudo-random order, long enough that the branch predictor
// cannot learn the sequence: the frequencies of real code without its repetition of one file.
TWords Shuffled(const TWords& Words, std::size_t Copies) {
  TWords Result;
  for (std::size_t I = 0; I < Copies; ++I)
    Result.insert(Result.end(), Words.begin(), Words.end());
  std::mt19937 Random(12345);
  std::shuffle(Result.begin(), Result.end(), Random);
  return Result;
}

template <std::uint8_t (*Recognizer)(const char16_t*, std::uint32_t)>
void RunOver(benchmark::State& State, const TWords& Words) {
  for (auto _ : State) {
    for (const auto& [Chars, Length] : Words)
      benchmark::DoNotOptimize(Recognizer(Chars, Length));
  }
  State.SetItemsProcessed(static_cast<std::int64_t>(State.iterations()) *
                          static_cast<std::int64_t>(Words.size()));
}

void BM_KeywordKind(benchmark::State& State) {
  static const TWords Words = Shuffled(SampleWords(), 16);
  RunOver<KeywordKind>(State, Words);
}
BENCHMARK(BM_KeywordKind);

void BM_DirectiveKind(benchmark::State& State) {
  static const TWords Words = [] {
    TWords Names;
    for (std::u16string_view Name : SampleDirectives)
      Names.emplace_back(Name.data(), static_cast<std::uint32_t>(Name.size()));
    return Shuffled(Names, 256);
  }();
  RunOver<DirectiveKind>(State, Words);
}
BENCHMARK(BM_DirectiveKind);

}  // namespace
