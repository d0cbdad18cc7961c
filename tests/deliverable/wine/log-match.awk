# Checks a log (time stamps already cut) against a list of expected lines.
#
#   awk -f log-match.awk EXPECTED LOG
#
# EXPECTED has one entry a line:
#   =TEXT     a line equal to TEXT
#   ~REGEX    a line matching the extended regular expression (anchored;
#             no interval expressions such as {4}: mawk lacks them)
#   *~REGEX   zero or more lines matching it (greedy)
# Lines of EXPECTED starting with "#" and empty lines are skipped. Prints the
# first difference and exits 1, or exits 0 when the log matches as a whole.
FNR == NR {
  if ($0 == "" || substr($0, 1, 1) == "#") next
  n++
  rep[n] = 0
  entry = $0
  if (substr(entry, 1, 1) == "*") { rep[n] = 1; entry = substr(entry, 2) }
  kind[n] = substr(entry, 1, 1)
  text[n] = substr(entry, 2)
  if (kind[n] != "=" && kind[n] != "~") { print "log-match: bad entry: " $0; bad = 1 }
  next
}
{ got[++m] = $0 }

function matches(i, line) {
  if (kind[i] == "=") return line == text[i]
  return line ~ ("^(" text[i] ")$")
}
function show(i) { return (rep[i] ? "zero or more of " : "") (kind[i] == "=" ? "\"" text[i] "\"" : "/" text[i] "/") }
function fail(msg, j) {
  print "log differs at line " j ": " msg
  for (k = (j > 3 ? j - 3 : 1); k <= m && k <= j + 2; k++) printf "  %s %4d  %s\n", (k == j ? ">" : " "), k, got[k]
  exit 1
}

END {
  if (bad) exit 2
  i = 1
  for (j = 1; j <= m; j++) {
    while (1) {
      if (i > n) fail("unexpected line", j)
      if (matches(i, got[j])) { if (!rep[i]) i++; break }
      if (rep[i]) { i++; continue }
      fail("expected " show(i), j)
    }
  }
  while (i <= n && rep[i]) i++
  if (i <= n) fail("log ends; expected " show(i), m + 1)
  exit 0
}
