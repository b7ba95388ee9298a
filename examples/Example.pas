{ Example.pas - a small name counter, written for several compiler versions.
  Run pasmill on it to get the source that one compiler sees. }
unit Example;

{$IFDEF VER150}
{$DEFINE HAS_INLINE_WARNINGS}
{$ENDIF}

interface

uses
  {$IFDEF MSWINDOWS}Windows,{$ENDIF}
  {$IFDEF LINUX}Libc,{$ENDIF}
  SysUtils, Classes;

{$I ExampleDefs.inc}

type
  (* Counts how often each name was added; names compare without case. *)
  TNameCounter = class
  private
    FNames: TStringList;
    FCounts: array[0..EntryLimit-1] of Integer;  // parallel to FNames
  public
    constructor Create;
    destructor Destroy; override;
    function Add(const Name: string): Boolean;
    function CountOf(const Name: string): Integer;
  {$IFDEF DEBUG}
    procedure Dump;
  {$ENDIF}
  end;

implementation

{$IFDEF HAS_INLINE_WARNINGS}
{$WARN UNSAFE_CAST OFF}
{$ENDIF}

constructor TNameCounter.Create;
begin
  inherited Create;
  FNames := TStringList.Create;
  FNames.Sorted := True;
  {$IFNDEF LINUX}
  FNames.CaseSensitive := False; // the default on Windows, said aloud
  {$ENDIF}
  FNames.Duplicates := dupIgnore;
end;

destructor TNameCounter.Destroy;
begin
  FNames.Free;
  inherited Destroy;
end;

{ Adds one to the name's count; False when the table is full. }
function TNameCounter.Add(const Name: string): Boolean;
var
  Index: Integer;
begin
  Result := True;
  if not FNames.Find(Name, Index) then
  begin
    if FNames.Count >= EntryLimit then
    begin
      Result := False;
      Exit;
    end;
    Index := FNames.Add(Name);
    Move(FCounts[Index], FCounts[Index + 1], (FNames.Count - 1 - Index) * SizeOf(Integer));
    FCounts[Index] := 0;
  end;
  Inc(FCounts[Index]);
end;

function TNameCounter.CountOf(const Name: string): Integer;
var
  Index: Integer;
begin
  if FNames.Find(Name, Index) then
    Result := FCounts[Index]
  else
    Result := 0;
end;

{$IFDEF DEBUG}
procedure TNameCounter.Dump;
var
  I: Integer;
begin
  for I := 0 to FNames.Count - 1 do
    WriteLn(FNames[I], ': ', FCounts[I]);
end;
{$ENDIF}

end.
