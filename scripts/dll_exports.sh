#!/usr/bin/env bash
# Proves that a Windows DLL exports exactly the functions a header declares
# with an export macro, under their plain C names (cdecl: no leading
# underscore, no @N suffix), that it is a 32-bit x86 image and that it needs
# no MinGW runtime DLL.
#
#   scripts/dll_exports.sh DLL HEADER[:HEADER...] MACRO [NAME-PREFIX]
#
# Several headers, joined by ':', declare one DLL's functions together.
# NAME-PREFIX keeps only the header's functions that start with it (the two
# decoder DLLs share one header). Prints the differences and exits non-zero
# when there are any.
set -uo pipefail

[ $# -ge 3 ] || { sed -n '2,/^[^#]/{/^#/p}' "$0"; exit 2; }
dll=$1 header=$2 macro=$3 prefix=${4:-}
IFS=: read -r -a headers <<<"$header"
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Functions declared with the macro: comments and preprocessor lines dropped,
# then the first name followed by '(' after each use of the macro.
perl -0777 -ne '
    s{/\*.*?\*/}{}gs; s{//[^\n]*}{}g; s{^\s*#[^\n]*}{}gm;
    while (/\b'"$macro"'\b[^;(]*?\b([A-Za-z_]\w*)\s*\(/g) { print "$1\n"; }
' "${headers[@]}" | grep -E "^${prefix}" | sort -u >"$tmp/declared"

"$OBJDUMP" -p "$dll" >"$tmp/dump" || { echo "dll_exports: cannot read $dll" >&2; exit 1; }
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/dump" |
    sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+(.+)$/\1/p' | sort >"$tmp/exported"

failed=0
if [ ! -s "$tmp/declared" ]; then
    echo "dll_exports: no function declared with $macro in ${headers[*]}" >&2
    failed=1
fi
if ! grep -q 'file format pei-i386' "$tmp/dump"; then
    echo "dll_exports: $dll is not a 32-bit x86 image" >&2
    failed=1
fi
if grep -E '^[_@]|@[0-9]+$' "$tmp/exported" >"$tmp/decorated"; then
    echo "dll_exports: decorated names exported by $dll:"; sed 's/^/  /' "$tmp/decorated"
    failed=1
fi
missing=$(comm -23 "$tmp/declared" "$tmp/exported")
extra=$(comm -13 "$tmp/declared" "$tmp/exported")
[ -n "$missing" ] && { echo "dll_exports: declared but not exported by $dll:"; echo "$missing" | sed 's/^/  /'; failed=1; }
[ -n "$extra" ] && { echo "dll_exports: exported by $dll but not declared:"; echo "$extra" | sed 's/^/  /'; failed=1; }
if runtime=$(grep -E 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)' "$tmp/dump"); then
    echo "dll_exports: $dll needs a MinGW runtime DLL:"; echo "$runtime" | sed 's/^/  /'
    failed=1
fi
[ "$failed" -eq 0 ] && echo "dll_exports: $(basename "$dll"): $(wc -l <"$tmp/exported") exports, as declared in $(for h in "${headers[@]}"; do basename "$h"; done | paste -sd+)"
exit "$failed"
