unit Points;

{$R-}

interface

type
  TPoint2 = record
    X, Y: Double;
  end;

function Distance(const A, B: TPoint2): Double;

implementation

uses
  Windows;

function Distance(const A, B: TPoint2): Double;
begin
  Result := Sqrt(Sqr(A.X - B.X) + Sqr(A.Y - B.Y));
end;

end.
