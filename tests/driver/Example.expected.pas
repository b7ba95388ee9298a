unit Example;

interface

uses
  Windows,
  SysUtils, Classes;

const
  EntryLimit = 256;  
  ExampleVersion = '1.2';

type
  TNameCounter = class
  private
    FNames: TStringList;
    FCounts: array[0..EntryLimit-1] of Integer;  
  public
    constructor Create;
    destructor Destroy; override;
    function Add(const Name: string): Boolean;
    function CountOf(const Name: string): Integer;
  end;

implementation

{$WARN UNSAFE_CAST OFF}

constructor TNameCounter.Create;
begin
  inherited Create;
  FNames := TStringList.Create;
  FNames.Sorted := True;
  FNames.CaseSensitive := False; 
  FNames.Duplicates := dupIgnore;
end;

destructor TNameCounter.Destroy;
begin
  FNames.Free;
  inherited Destroy;
end;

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

end.
