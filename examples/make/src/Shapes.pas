{ Shapes: circles and their areas. }
unit Shapes;

{$I Options.inc}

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
  {$IFDEF FASTMATH}
  // Good enough for drawing.
  Result := 3.14159265 * C.Radius * C.Radius;
  {$ELSE}
  Result := Pi * Sqr(C.Radius);
  {$ENDIF}
  Assert(Result >= 0);
end;

end.
