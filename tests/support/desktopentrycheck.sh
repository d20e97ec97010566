#!/usr/bin/env bash
# The desktop-entry script on a fresh home: writes the entry and the default handler once, keeps
# an entry that starts a program that is there, rewrites one whose program is gone, and never
# touches the user's other associations.
set -euo pipefail
script="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_CONFIG_HOME"
printf '[Added Associations]\ntext/plain=editor.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
entry="$XDG_DATA_HOME/applications/quorvella.desktop"
fail() { echo "desktop entry: $*" >&2; exit 1; }
bash "$script" /bin/true >/dev/null
grep -qx 'Exec="/bin/true" %U' "$entry" || fail "no Exec line for the program"
grep -q '^MimeType=.*x-scheme-handler/quorvella;' "$entry" || fail "no scheme"
grep -q '^MimeType=.*image/png;' "$entry" || fail "files cannot be opened with it"
grep -qx 'Exec="/bin/true" -- %F' "$entry" || fail "no upload action"
grep -qx 'Exec="/bin/true" --annotate %f' "$entry" || fail "no annotate action"
grep -qx 'text/plain=editor.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "lost an association"
bash "$script" /bin/false >/dev/null
grep -qx 'Exec="/bin/true" %U' "$entry" || fail "replaced a working entry"
sed -i 's|^Exec="/bin/true"|Exec="/gone/quorvella"|' "$entry"
bash "$script" /bin/false >/dev/null
grep -qx 'Exec="/bin/false" %U' "$entry" || fail "kept an entry whose program is gone"
[ "$(grep -c '^x-scheme-handler/quorvella=' "$XDG_CONFIG_HOME/mimeapps.list")" = 1 ] \
    || fail "default handler written more than once"
# The share program beside the program gets an entry of its own, for files, pictures and links.
mkdir -p "$home/bin"
cp /bin/true "$home/bin/quorvella"
cp /bin/true "$home/bin/quorvella-share"
bash "$script" "$home/bin/quorvella" >/dev/null
share="$XDG_DATA_HOME/applications/quorvella-share.desktop"
grep -qx "Exec=\"$home/bin/quorvella-share\" %U" "$share" || fail "no share entry"
grep -q '^MimeType=application/octet-stream;.*image/png;.*text/uri-list;' "$share" \
    || fail "the share entry is not offered for files, pictures and link lists"
echo "desktop entry: ok"
