a
{$ifdef Debug_X}
b
{$endif Debug_X}
{$ifdef RELEASE}
c
{$endif}
d
