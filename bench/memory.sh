#!/usr/bin/env bash
# Peak memory of a run against the size of its input: generates Pascal sources of 10 MB and
# 1 GB in a temporary folder (removed at the end), runs the program on each with no options
# and with "-c -h -C -pD7", and prints the peak resident set and the time of every run. The
# largest token of these sources is one short line, so the peak should not grow with the input.
#
# Environment: PASMILL (the program, default build/release/pasmill, built when missing),
# PASMILL_MEMORY_SIZES (sizes in MiB, default "10 1024").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
program=${PASMILL:-$root/build/release/pasmill}
sizes=${PASMILL_MEMORY_SIZES:-10 1024}

if [ ! -x /usr/bin/time ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time
fi
if [ ! -x "$program" ]; then
  cmake -S . -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$root/build/release" --target pasmill -j "$(nproc 2>/dev/null || echo 2)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pasmill-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One block of about 1 KiB with comments, directives, conditionals, strings and blank lines.
cat >"$work/block.pas" <<'EOF'
{ A fragment of a unit, repeated to make a big source }
{$IFDEF VER150}
uses SysUtils, Classes;
{$ELSE}
uses Windows, Messages;
{$ENDIF}
(* A comment
   over two lines *)
procedure TWidget.Paint(Canvas: TCanvas); // draws the widget
var
  S: string;
  I: Integer;
begin
  {$R+,Q-}
  S := 'text with ''quotes''' + #13#10 + #$09;
  for I := 0 to $FF do
    if (S <> '') and (I >= 1) then
      Canvas.TextOut(I * 2, 1.5e3, S);
  {$IFOPT R+} Check(S); {$ENDIF}
  {$Z+}
end;



EOF

# Doubles a file until it holds at least the wanted size, in big copies.
make_input() {
  local target=$1 bytes=$2
  cp "$work/block.pas" "$target"
  while [ "$(stat -c %s "$target")" -lt "$bytes" ]; do
    cat "$target" "$target" >"$target.next"
    mv "$target.next" "$target"
  done
  truncate -s "$bytes" "$target"
}

printf '%-10s %-16s %14s %10s\n' "input" "options" "peak RSS KiB" "seconds"
for mib in $sizes; do
  input=$work/in-$mib.pas
  make_input "$input" $((mib * 1024 * 1024))
  for options in "" "-c -h -C -pD7"; do
    # shellcheck disable=SC2086 # the options are words
    /usr/bin/time -o "$work/time" -f '%M %e' "$program" -o $options "$input" "$work/out.pas" \
      >"$work/console" || { cat "$work/console"; exit 1; }
    read -r rss secs <"$work/time"
    printf '%-10s %-16s %14s %10s\n' "${mib} MiB" "${options:-(none)}" "$rss" "$secs"
    rm -f "$work/out.pas"
  done
  rm -f "$input"
done
