#!/usr/bin/env bash
# `cpack -G DEB` makes a package (in a scratch directory, so the build tree
# gains no .deb) that unpacks to a working /usr/bin/appgen and its man page,
# with section games, the maintainer, and the shared-library dependencies
# (none for a program linked whole).
set -u
build=$1 version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "deb_test: skipped: $tool is not installed (apt-get install cmake dpkg-dev)"
    exit 77
  fi
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-deb.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*"; exit 1; }

(cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out") \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$tmp"/out/appgen_"$version"_*.deb)
[ -f "${debs[0]}" ] || { cat "$tmp/cpack.log"; fail "no appgen_${version}_*.deb made"; }
deb=${debs[0]}
echo "deb_test: made $(basename "$deb")"

info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I failed"
expect_field() {
  grep -qxF " $1" <<<"$info" || { echo "$info"; fail "control lacks '$1'"; }
}
expect_field "Package: appgen"
expect_field "Version: $version"
expect_field "Section: games"
expect_field "Maintainer: appgen developers <appgen@example.org>"
# A program linked whole needs no shared library; one linked to the C library needs libc6.
if ldd "$build/appgen" 2>/dev/null | grep -q 'libc\.so'; then
  grep -q '^ Depends: .*libc6' <<<"$info" || { echo "$info"; fail "Depends lacks libc6 (dpkg-shlibdeps did not run?)"; }
fi
grep -q '^ Description: .\+' <<<"$info" || fail "no short description"
[ "$(sed -n '/^ Description:/,/^ [A-Z][A-Za-z-]*:/p' <<<"$info" | grep -c '^  ')" -ge 2 ] ||
  fail "no long description"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
got=$("$tmp/root/usr/bin/appgen" --version </dev/null) || fail "unpacked usr/bin/appgen --version failed"
[ "$got" = "appgen $version" ] || fail "unpacked appgen --version printed '$got'"
[ -f "$tmp/root/usr/share/man/man1/appgen.1" ] || fail "usr/share/man/man1/appgen.1 is missing"
files=$(cd "$tmp/root" && find . -type f | sort)
[ "$files" = $'./usr/bin/appgen\n./usr/share/man/man1/appgen.1' ] ||
  fail "the package holds other files: $files"
# The hosting recipes run the program where the package puts it, and README
# says so: no deploy file names another appgen.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
others=$(grep -rhoE '(/[a-z]+)*/s?bin/appgen\b' "$source_dir/deploy" --exclude-dir=node_modules | sort -u | grep -vx /usr/bin/appgen)
[ -z "$others" ] || fail "deploy files run appgen from $others, not /usr/bin/appgen as the package puts it"
grep -rqE '/usr/bin/appgen\b' "$source_dir/deploy" --exclude-dir=node_modules || fail "no deploy file runs /usr/bin/appgen"
grep -q 'The program\*\* at `/usr/bin/appgen`' "$source_dir/README.md" ||
  fail "README's hosting section does not name /usr/bin/appgen"
echo "deb_test: passed"
