#pragma once
// Shared inputs of the micro-benchmarks: a realistic unit repeated to a chosen size, a stream
// that hands it out block by block again for every iteration, and a sink that discards.

#include "streams/JXStreams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bench {

// Everyday Delphi code with the three comment forms, directives, strings, numbers and
// indentation: the mix of tokens that real sources have.
constexpr std::string_view SampleUnit =
    R"({ Order book of one instrument: price levels with the orders that wait on them. }
unit OrderBook;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$R+,Q-}

interface

uses
  SysUtils, Classes, Contnrs;

const
  MaxLevels = 64;
  DefaultTickSize = 0.01;
  CrLf = #13#10;

type
  TSide = (sdBuy, sdSell);

  POrderRec = ^TOrderRec;
  TOrderRec = packed record
    Id: Int64;           // unique within the book
    Price: Double;
    Quantity: Integer;
    Side: TSide;
    Owner: PChar;
  end;

  (* The book keeps one list per price level; a level is chosen by the price modulo the
     number of levels, which is good enough for the prices we see. *)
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

{$IFNDEF DEBUG}
{$D-}
{$ENDIF}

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
    raise EArgumentException.Create('tick size must be positive: ' + FloatToStr(Value));
end;

end.
)";

// The sample repeated with CR LF line ends (as most Delphi sources have them) up to at least
// Size bytes.
inline std::string SampleSource(std::size_t Size) {
  std::string Unit;
  for (char C : SampleUnit) {
    if (C == '\n') Unit += '\r';
    Unit += C;
  }
  std::string Result;
  while (Result.size() < Size)
    Result += Unit;
  return Result;
}

// Hands out Data in reads of whatever size the reader asks for; Rewind starts it over.
class TBenchStream : public TJXStream {
public:
  explicit TBenchStream(std::string AData) : Data(std::move(AData)) {}
  std::int32_t Read(void* Buffer, std::int32_t Count) override {
    const std::size_t N = std::min(std::size_t(std::max(Count, 0)), Data.size() - Pos);
    std::memcpy(Buffer, Data.data() + Pos, N);
    Pos += N;
    return std::int32_t(N);
  }
  std::int32_t Write(const void*, std::int32_t Count) override { return Count; }
  std::int64_t Reposition(std::int64_t Offset, std::uint16_t) override {
    Pos = std::size_t(Offset);
    return Offset;
  }
  void Rewind() { Pos = 0; }

  std::string Data;
  std::size_t Pos = 0;
};

// Accepts and discards every write; counts the bytes so the work cannot be optimised away.
class TNullStream : public TJXStream {
public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t Count) override {
    Written += std::uint64_t(Count);
    return Count;
  }
  std::int64_t Reposition(std::int64_t, std::uint16_t) override { return 0; }
  std::uint64_t Written = 0;
};

}  // namespace bench
