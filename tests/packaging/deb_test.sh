#!/usr/bin/env bash
# `cpack -G DEB` makes a package (in a scratch directory, so the build tree
# gains no .deb) with section misc, the maintainer, Depends read from the
# program's shared libraries, a copyright file, a changelog of this version
# and the man page compressed; lintian finds no error in it; and, as root,
# `apt-get install ./appgen_*.deb` in a mount namespace of its own (the
# machine's /usr, /var and /etc seen through a scratch overlay, so nothing is
# left installed) puts the program where the hosting recipes run it.
# Exits 77 when a tool it needs is missing; with everything else checked
# when only lintian, root or overlays are missing, it says so and exits 77.
set -u
build=$1 version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "deb_test: skipped: $tool is not installed (apt-get install cmake dpkg-dev)"
    exit 77
  fi
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/appgen-deb.XXXXXX") || exit 1
chmod 0755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*"; exit 1; }
unchecked=()

(cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out") \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$tmp"/out/appgen_"$version"_*.deb)
[ -f "${debs[0]}" ] || { cat "$tmp/cpack.log"; fail "no appgen_${version}_*.deb made"; }
deb=${debs[0]}
chmod 0755 "$tmp/out"
echo "deb_test: made $(basename "$deb")"

info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I failed"
expect_field() {
  grep -qxF " $1" <<<"$info" || { echo "$info"; fail "control lacks '$1'"; }
}
expect_field "Package: appgen"
expect_field "Version: $version"
expect_field "Section: misc"
expect_field "Maintainer: appgen developers <appgen@example.org>"
# The installed program links the system's libraries: dpkg-shlibdeps names them.
for library in libc6 libtinfo6 libxlsxwriter4; do
  grep -qE "^ Depends: (.*, )?$library( |,|$)" <<<"$info" ||
    { echo "$info"; fail "Depends lacks $library (dpkg-shlibdeps did not run?)"; }
done
grep -q '^ Description: .\+' <<<"$info" || fail "no short description"
[ "$(sed -n '/^ Description:/,/^ [A-Z][A-Za-z-]*:/p' <<<"$info" | grep -c '^  ')" -ge 2 ] ||
  fail "no long description"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
got=$("$tmp/root/usr/bin/appgen" --version </dev/null) || fail "unpacked usr/bin/appgen --version failed"
[ "$got" = "appgen $version" ] || fail "unpacked appgen --version printed '$got'"
files=$(cd "$tmp/root" && find . -type f | sort)
want=$'./usr/bin/appgen\n./usr/libexec/appgen/appgen-workbook\n./usr/share/doc/appgen/changelog.gz\n./usr/share/doc/appgen/copyright\n./usr/share/man/man1/appgen.1.gz'
[ "$files" = "$want" ] || fail "the package holds $files"$'\n'"not $want"
gzip -dc "$tmp/root/usr/share/man/man1/appgen.1.gz" | head -n1 | grep -q '^\.TH APPGEN 1 ' ||
  fail "usr/share/man/man1/appgen.1.gz is not the man page"
head -n1 "$tmp/root/usr/share/doc/appgen/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
top=$(gzip -dc "$tmp/root/usr/share/doc/appgen/changelog.gz" | head -n1)
[[ $top == "appgen ($version) "* ]] || fail "the changelog's latest entry is '$top', not version $version"

# The hosting recipes run the program where the package puts it, and README
# says so: no deploy file names another appgen.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
others=$(grep -rhoE '(/[a-z]+)*/s?bin/appgen\b' "$source_dir/deploy" --exclude-dir=node_modules | sort -u | grep -vx /usr/bin/appgen)
[ -z "$others" ] || fail "deploy files run appgen from $others, not /usr/bin/appgen as the package puts it"
grep -rqE '/usr/bin/appgen\b' "$source_dir/deploy" --exclude-dir=node_modules || fail "no deploy file runs /usr/bin/appgen"
grep -q 'The program\*\* at `/usr/bin/appgen`' "$source_dir/README.md" ||
  fail "README's hosting section does not name /usr/bin/appgen"

# Debian's own checks: an error fails, the rest is shown. (lintian says
# that running it as root is not recommended; that line is not a finding.)
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$tmp/lintian.log" 2>&1
  grep -v 'running with root privileges' "$tmp/lintian.log"
  if grep -q '^E: ' "$tmp/lintian.log"; then fail "lintian finds errors in the package"; fi
else
  unchecked+=("lintian's checks (apt-get install lintian)")
fi

# Installed as README says, with apt-get, in a world that is thrown away.
overlay() {
  local upper=$tmp/upper
  for dir in usr var etc; do
    mkdir -p "$upper/$dir" "$upper/work-$dir" &&
      mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$upper/$dir,workdir=$upper/work-$dir" "/$dir" || return 1
  done
}
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v apt-get >/dev/null; then
  unchecked+=("apt-get install of the package (needs root, unshare and apt-get)")
else
  export tmp deb version source_dir
  unshare -m --propagation private bash -c '
    set -u
    fail() { echo "deb_test: $*"; exit 1; }
    '"$(declare -f overlay)"'
    overlay 2>/dev/null || exit 3
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
      { cat "$tmp/apt.log"; fail "apt-get install ./$(basename "$deb") failed"; }
    dpkg-query -W -f="\${Status} \${Version}\n" appgen | grep -qx "install ok installed $version" ||
      fail "dpkg does not show appgen $version installed"
    got=$(/usr/bin/appgen --version </dev/null) || fail "the installed /usr/bin/appgen --version failed"
    [ "$got" = "appgen $version" ] || fail "the installed appgen --version printed $got"
    [ "$(command -v appgen)" = /usr/bin/appgen ] || fail "appgen on the PATH is $(command -v appgen)"
    # The workbook helper is where the installed program looks for it.
    mkdir -p "$tmp/spool" && printf x >"$tmp/spool/note"
    /usr/bin/appgen --list "$tmp/spool" --format xlsx 2>/dev/null >"$tmp/w.xlsx" </dev/null ||
      fail "the installed appgen --format xlsx failed"
    [ "$(head -c2 "$tmp/w.xlsx")" = PK ] || fail "the installed appgen wrote no workbook"
    if command -v man >/dev/null; then
      [ "$(man -w appgen)" = /usr/share/man/man1/appgen.1.gz ] || fail "man -w appgen gives $(man -w appgen)"
    fi
    # What every recipe execs is there once the package is.
    for program in $(grep -rhoE "(/[a-z]+)*/s?bin/appgen\b" "$source_dir/deploy" --exclude-dir=node_modules | sort -u); do
      [ -x "$program" ] || fail "the recipes run $program, which the package does not install"
    done
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q appgen >>"$tmp/apt.log" 2>&1 || fail "apt-get remove appgen failed"
    [ ! -e /usr/bin/appgen ] || fail "apt-get remove left /usr/bin/appgen"
  '
  case $? in
    0) echo "deb_test: installed with apt-get, run, and removed again" ;;
    3) unchecked+=("apt-get install of the package (cannot mount an overlay here)") ;;
    *) exit 1 ;;
  esac
fi

if [ ${#unchecked[@]} -gt 0 ]; then
  printf 'deb_test: skipped: the rest passed, but not checked here: %s\n' "${unchecked[@]}"
  exit 77
fi
echo "deb_test: passed"
