// Micro-benchmarks of the two word recognizers on the words of a typical unit.
#include "scanner/JXPascalTokens.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A unit of everyday code: its identifier-shaped words give a realistic mix of keywords, short
// locals, type names and long identifiers.
constexpr std::u16string_view SampleUnit = uR"(
unit OrderBook;

interface

uses
  SysUtils, Classes, Contnrs;

const
  MaxLevels = 64;
  DefaultTickSize = 0.01;

type
  TSide = (sdBuy, sdSell);

  POrderRec = ^TOrderRec;
  TOrderRec = packed record
    Id: Int64;
    Price: Double;
    Quantity: Integer;
    Side: TSide;
    Owner: PChar;
  end;

  TOrderBook = class(TObject)
  private
    FLevels: array[0..MaxLevels - 1] of TList;
    FCount: Integer;
    FOnChange: TNotifyEvent;
    function GetLevel(Index: Integer): TList;
    procedure SetTickSize(const Value: Double);
  protected
    procedure DoChange; virtual;
  public
    constructor Create(ATickSize: Double);
    destructor Destroy; override;
    function Add(const Order: TOrderRec): Boolean;
    procedure Remove(Id: Int64);
    function BestPrice(Side: TSide): Double;
    property Count: Integer read FCount;
    property Levels[Index: Integer]: TList read GetLevel; default;
  published
    property OnChange: TNotifyEvent read FOnChange write FOnChange;
  end;

implementation

constructor TOrderBook.Create(ATickSize: Double);
var
  I: Integer;
begin
  inherited Create;
  for I := 0 to MaxLevels - 1 do
    FLevels[I] := TList.Create;
  SetTickSize(ATickSize);
end;

destructor TOrderBook.Destroy;
var
  I, J: Integer;
begin
  for I := 0 to MaxLevels - 1 do
  begin
    for J := 0 to FLevels[I].Count - 1 do
      Dispose(POrderRec(FLevels[I][J]));
    FLevels[I].Free;
  end;
  inherited Destroy;
end;

function TOrderBook.Add(const Order: TOrderRec): Boolean;
var
  P: POrderRec;
  Level: Integer;
begin
  Result := False;
  if (Order.Quantity <= 0) or (Order.Price <= 0) then
    Exit;
  Level := Trunc(Order.Price) mod MaxLevels;
  New(P);
  P^ := Order;
  FLevels[Level].Add(P);
  Inc(FCount);
  DoChange;
  Result := True;
end;

procedure TOrderBook.Remove(Id: Int64);
var
  I, J: Integer;
begin
  for I := 0 to MaxLevels - 1 do
    for J := FLevels[I].Count - 1 downto 0 do
      if POrderRec(FLevels[I][J])^.Id = Id then
      begin
        Dispose(POrderRec(FLevels[I][J]));
        FLevels[I].Delete(J);
        Dec(FCount);
        DoChange;
        Exit;
      end;
end;

function TOrderBook.BestPrice(Side: TSide): Double;
var
  I, J: Integer;
  P: POrderRec;
begin
  Result := 0;
  for I := 0 to MaxLevels - 1 do
    for J := 0 to FLevels[I].Count - 1 do
    begin
      P := FLevels[I][J];
      if P^.Side <> Side then
        Continue;
      case Side of
        sdBuy: if P^.Price > Result then Result := P^.Price;
        sdSell: if (Result = 0) or (P^.Price < Result) then Result := P^.Price;
      end;
    end;
end;

procedure TOrderBook.DoChange;
begin
  if Assigned(FOnChange) then
    FOnChange(Self);
end;

function TOrderBook.GetLevel(Index: Integer): TList;
begin
  Result := FLevels[Index];
end;

procedure TOrderBook.SetTickSize(const Value: Double);
begin
  if Value <= 0 then
    raise EArgumentException.Create('tick size must be positive');
end;

end.
)";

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
  for (std::size_t I = 0; I < SampleUnit.size();) {
    if (!IsWordStart(SampleUnit[I])) {
      ++I;
      continue;
    }
    const std::size_t Start = I;
    while (I < SampleUnit.size() && IsWordChar(SampleUnit[I]))
      ++I;
    Words.emplace_back(SampleUnit.data() + Start, static_cast<std::uint32_t>(I - Start));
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
