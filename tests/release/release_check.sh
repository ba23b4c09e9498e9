#!/usr/bin/env bash
# Checks the folder scripts/release made (MARBLOFT_RELEASE_DIR; scripts/test makes one): the
# artifacts and their digests, the unpacked portable folder, the desktop files, and the Debian
# package, installed and removed again (as root only).
set -euo pipefail
dir=${MARBLOFT_RELEASE_DIR:-}
if [ -z "$dir" ]; then
  echo "skipped: MARBLOFT_RELEASE_DIR is not set (scripts/test makes a release first)"
  exit 77
fi
fail() { echo "FAILED: $*" >&2; exit 1; }
cd "$dir"
app=org.marbloft.Marbloft
name=marbloft-linux-x86_64
version=$(sed -n 's/^ *"tag_name": "v\([^"]*\)".*/\1/p' release.json)
[ -n "$version" ] || fail "release.json has no tag_name"
deb=marbloft_${version}_amd64.deb

for a in "$name" "$name.debug" "$name.tar.xz" "$deb" Marbloft.exe; do
  [ -s "$a" ] && [ -s "$a.sha256" ] || fail "$a or its digest is missing"
  grep -q "\"name\": \"$a\".*\"digest\": \"sha256:$(cut -d' ' -f1 "$a.sha256")\"" release.json || fail "release.json lists $a wrongly"
  (sha256sum --quiet -c "$a.sha256") || fail "$a.sha256 does not match"
done
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match"
[ "$(wc -l <SHA256SUMS)" = 5 ] || fail "SHA256SUMS should list the five artifacts"
file Marbloft.exe | grep -q 'PE32+ executable.*x86-64' || fail "Marbloft.exe is not a 64-bit Windows program"
if x86_64-w64-mingw32-objdump -h Marbloft.exe | grep -q '\.debug_'; then fail "Marbloft.exe is not stripped"; fi
file "$name" | grep -q ', stripped' || fail "$name is not stripped"
readelf --string-dump=.gnu_debuglink "$name" | grep -q "$name.debug" || fail "$name does not name its debug file"
readelf -S "$name.debug" 2>/dev/null | grep -q '\.debug_info' || fail "$name.debug holds no debug information"
echo "sizes: program $(stat -c %s "$name"), Windows program $(stat -c %s Marbloft.exe), tarball $(stat -c %s "$name.tar.xz"), package $(stat -c %s "$deb"), debug $(stat -c %s "$name.debug") bytes"

# The portable folder: unpacked anywhere, it runs and keeps its files beside itself.
tmp=$(mktemp -d)
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT
tar -C "$tmp" -xJf "$name.tar.xz"
[ "$(ls "$tmp/marbloft" | tr '\n' ' ')" = "README.md marbloft $app.desktop $app.metainfo.xml $app.svg " ] ||
  fail "the tarball holds $(ls "$tmp/marbloft" | tr '\n' ' ')"
[ "$("$tmp/marbloft/marbloft" --version)" = "Marbloft $version" ] || fail "--version of the unpacked program"
(cd "$tmp/marbloft" && env -u DISPLAY ./marbloft invoke get_status) | grep -q '"needs_first_run":true' ||
  fail "invoke get_status in the unpacked folder"
[ -f "$tmp/marbloft/config.toml" ] || fail "the unpacked folder does not keep its configuration"
desktop-file-validate "$tmp/marbloft/$app.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net --pedantic "$tmp/marbloft/$app.metainfo.xml" >"$tmp/appstream.txt" 2>&1 ||
  { cat "$tmp/appstream.txt"; fail "the metainfo does not validate"; }

# The package: what it holds, and what lintian says of it.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for p in ./opt/marbloft/marbloft ./usr/bin/marbloft ./usr/share/applications/$app.desktop \
  ./usr/share/metainfo/$app.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/$app.svg \
  ./usr/share/icons/hicolor/16x16/apps/$app.png ./usr/share/icons/hicolor/512x512/apps/$app.png; do
  grep -qx "$p" <<<"$contents" || fail "the package lacks $p"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package declares no library dependencies"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || true
  sed 's/^/lintian: /' "$tmp/lintian.txt"
  ! grep -q '^E:' "$tmp/lintian.txt" || fail "lintian reports errors"
fi

# Installed for everyone: it runs from the launcher's path and keeps a user's files in the user's
# state folder, not under /opt; removing the package takes everything away.
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "not installing the package: that needs root and apt-get"
  exit 0
fi
if dpkg-query -W -f='${Status}' marbloft 2>/dev/null | grep -q 'ok installed'; then
  echo "not installing the package: a marbloft package is installed on this machine already"
  exit 0
fi
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@" >"$tmp/apt.txt" 2>&1 || { cat "$tmp/apt.txt"; return 1; }; }
cleanup() { apt_get purge marbloft || true; rm -rf "$tmp"; }
apt_get install --no-install-recommends "./$deb" || fail "apt-get install ./$deb"
exec_path=$(sed -n 's/^Exec=\([^ ]*\)$/\1/p' "/usr/share/applications/$app.desktop")
[ "$exec_path" = /opt/marbloft/marbloft ] || fail "the installed entry starts $exec_path"
[ "$("$exec_path" --version)" = "Marbloft $version" ] || fail "--version from the launcher's path"
[ "$(marbloft --version)" = "Marbloft $version" ] || fail "--version from the search path"
home="$tmp/home"
mkdir -p "$home"
chmod 711 "$tmp"
chown 4711:4711 "$home"
out=$(setpriv --reuid=4711 --regid=4711 --clear-groups env -i HOME="$home" PATH=/usr/bin:/bin \
  /opt/marbloft/marbloft invoke diagnostics_info) || fail "a user's run of the installed program"
grep -q "\"data_dir\":\"$home/.local/state/marbloft\"" <<<"$out" || fail "a user's files are not in the state folder: $out"
[ -f "$home/.local/state/marbloft/config.toml" ] || fail "no configuration in the user's state folder"
[ "$(ls -A /opt/marbloft)" = marbloft ] || fail "a user's run wrote into /opt/marbloft: $(ls -A /opt/marbloft)"
apt_get purge marbloft || fail "apt-get purge marbloft"
[ ! -e /opt/marbloft ] && [ ! -e "/usr/share/applications/$app.desktop" ] || fail "removing the package left files behind"
cleanup() { rm -rf "$tmp"; }
echo "the package installs, runs for a user and removes cleanly"
