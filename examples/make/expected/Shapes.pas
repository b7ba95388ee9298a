unit Shapes;

{$R-}

interface

uses
  Points;

type
  TCircle = record
    Center: TPoint2;
    Radius: Double;
  end;

function Area(const C: TCircle): Double;

implementation

function Area(const C: TCircle): Double;
begin
  Result := 3.14159265 * C.Radius * C.Radius;
  Assert(Result >= 0);
end;

end.
