unit Points;

{$I Options.inc}

interface

type
  TPoint2 = record
    X, Y: Double;
  end;

(* The distance between two points. *)
function Distance(const A, B: TPoint2): Double;

implementation

{$IFDEF LINUX}
uses
  Libc;
{$ENDIF}
{$IFDEF MSWINDOWS}
uses
  Windows;
{$ENDIF}

function Distance(const A, B: TPoint2): Double;
begin
  Result := Sqrt(Sqr(A.X - B.X) + Sqr(A.Y - B.Y));
end;

end.
