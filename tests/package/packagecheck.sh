#!/usr/bin/env bash
# Builds the Debian package from the build folder $2 (sources in $1) and checks it as a user's
# machine would take it.
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d)"
cleanup() {
    [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "${tray_pid:-}" ] && kill "$tray_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

bash "$src/scripts/package.sh" "$build" "$work/out"
deb="$(ls "$work"/out/quorvella_*.deb)"

# The package's fields and files.
dpkg-deb --field "$deb" Package Version Depends | tee "$work/fields"
grep -q '^Depends:.*libqt6widgets6' "$work/fields" || fail "Depends lacks the libraries the program links"
grep -q '^Depends:.*gifsicle' "$work/fields" || fail "Depends lacks the GIF joiner"
# Libraries the program opens by name on first use (no binary links them).
for library in libcurl4 libarchive13 libsodium23 libpipewire-0.3-0 libyuv0 libcmark0.30.2 libsecret-1-0; do
    grep -q "^Depends:.*$library" "$work/fields" || fail "Depends lacks $library (opened on first use)"
done
dpkg-deb --contents "$deb" > "$work/contents"
for path in ./usr/bin/quorvella ./usr/bin/quorvella-share ./usr/lib/quorvella/quorvella ./usr/lib/quorvella/quorvella-app \
            ./usr/lib/quorvella/bootwhistle ./usr/lib/quorvella/quorvella-share \
            ./usr/lib/quorvella/quorvella-read-text ./usr/lib/quorvella/quorvella-imaging.so \
            ./usr/lib/quorvella/quorvella-camera-effects.so \
            ./usr/lib/quorvella/ClickTracker/Tapglimmer \
            ./usr/share/applications/quorvella.desktop \
            ./usr/share/applications/quorvella-share.desktop \
            ./usr/share/metainfo/com.quorvella.Quorvella.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/quorvella.svg \
            ./usr/share/icons/hicolor/48x48/apps/quorvella.png \
            ./usr/share/icons/hicolor/256x256/apps/quorvella.png \
            ./usr/share/man/man1/quorvella.1.gz ./usr/share/doc/quorvella/copyright; do
    grep -q " $path\( ->.*\)\?$" "$work/contents" || fail "$path is not in the package"
done
if grep -q 'standin' "$work/contents"; then fail "the stand-in web service is in the package"; fi

# lintian: no errors (warnings are printed for the reader).
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$entry does not validate"
done
appstreamcli validate --no-net "$root"/usr/share/metainfo/com.quorvella.Quorvella.metainfo.xml \
    || fail "the metainfo does not validate"

# The installed program answers --help, and the manual page names every command it lists.
[ "$(readlink -f "$root/usr/bin/quorvella")" = "$root/usr/lib/quorvella/quorvella" ] \
    || fail "/usr/bin/quorvella does not lead to the program"
"$root/usr/bin/quorvella" --help > "$work/help" || fail "quorvella --help failed"
grep -q -- '--capture-screenshot' "$work/help" || fail "--help lists no commands"
zcat "$root/usr/share/man/man1/quorvella.1.gz" | sed 's/\\-/-/g' > "$work/man"
for option in $(grep -o -- '^  --[a-z-]*' "$work/help"); do
    grep -q -- "$option" "$work/man" || fail "the manual page lacks $option"
done

# The installed program starts to its tray icon, with its own settings in a scratch home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QUORVELLA_SITE_ORIGIN=http://127.0.0.1:9
cat > "$work/tray.sh" <<'TRAY'
set -euo pipefail
trayer --edge top --align right --widthtype request --height 24 --SetDockType true &
tray_pid=$!
"$1" > "$2/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 1 600); do
    panel=$(xwininfo -root -tree | awk '/"panel"/ {print $1; exit}')
    if [ -n "$panel" ] && xwininfo -id "$panel" -tree | grep -qi '"quorvella"'; then
        echo "package: the installed program's icon is in the tray"
        kill "$program_pid" "$tray_pid"
        exit 0
    fi
    kill -0 "$program_pid" 2>/dev/null || { cat "$2/program.log"; exit 1; }
    sleep 0.2
done
xwininfo -root -tree >&2
cat "$2/program.log" >&2
kill "$program_pid" "$tray_pid"
exit 1
TRAY
dbus-run-session -- bash "$src/scripts/with-xvfb.sh" bash "$work/tray.sh" \
    "$root/usr/bin/quorvella" "$work" || fail "the installed program showed no tray icon"
echo "package: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, checks passed"
