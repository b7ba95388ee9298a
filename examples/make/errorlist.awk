# Turns the messages of pasmill into compiler-style lines for an editor's error list:
#   "  Error: <message>" then "    File: <file>, Line <l>, Col <c>"
# becomes "<file>:<l>:<c>: error: <message>" (warnings likewise). An error without a place,
# such as a bad option or a missing input, becomes "pasmill: error: <message>".
/^  (Error|Warning): / { k = tolower(substr($1, 1, length($1) - 1)); m = substr($0, length($1) + 4) }
/^    File: / {
  sub(/^    File: /, ""); f = $0; sub(/, Line [0-9]+, Col [0-9]+$/, "", f)
  split(substr($0, length(f) + 8), p, ", Col "); print f ":" p[1] ":" p[2] ": " k ": " m; m = ""
}
END { if (m != "") print "pasmill: " k ": " m }
