#!/usr/bin/env bash
# The desktop-entry script on a fresh home: writes the entry and the default handler once, keeps
# an entry that starts a program that is there, rewrites one whose program is gone, claims no
# file type, never touches the user's other associations, and takes away the file-claiming
# entries of its earlier versions.
set -euo pipefail
script="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
printf '[Added Associations]\ntext/plain=editor.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
entry="$XDG_DATA_HOME/applications/com.quorvella.Quorvella.desktop"
fail() { echo "desktop entry: $*" >&2; exit 1; }
# An entry of an earlier version, which claimed documents.
printf '[Desktop Entry]\nType=Application\nName=Quorvella\nExec="/old/bin/quorvella" %%U\nMimeType=text/plain;x-scheme-handler/quorvella;\n' \
    >"$XDG_DATA_HOME/applications/quorvella.desktop"
bash "$script" /bin/true >/dev/null
[ ! -e "$XDG_DATA_HOME/applications/quorvella.desktop" ] || fail "kept the file-claiming entry"
grep -qx 'Exec=/bin/true %U' "$entry" || fail "no Exec line for the program"
grep -qx 'MimeType=x-scheme-handler/quorvella;' "$entry" || fail "claims more than its scheme"
grep -qx 'Exec=/bin/true -- %F' "$entry" || fail "no upload action"
grep -qx 'Exec=/bin/true --annotate %f' "$entry" || fail "no annotate action"
desktop-file-validate "$entry" || fail "the entry does not validate"
grep -qx 'text/plain=editor.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "lost an association"
grep -qx 'x-scheme-handler/quorvella=com.quorvella.Quorvella.desktop' \
    "$XDG_CONFIG_HOME/mimeapps.list" || fail "links of the scheme do not reach the program"
bash "$script" /bin/false >/dev/null
grep -qx 'Exec=/bin/true %U' "$entry" || fail "replaced a working entry"
sed -i 's|^Exec=/bin/true|Exec=/gone/quorvella|' "$entry"
bash "$script" /bin/false >/dev/null
grep -qx 'Exec=/bin/false %U' "$entry" || fail "kept an entry whose program is gone"
[ "$(grep -c '^x-scheme-handler/quorvella=' "$XDG_CONFIG_HOME/mimeapps.list")" = 1 ] \
    || fail "default handler written more than once"
# A default of an earlier version moves to the entry's new name.
printf '[Default Applications]\nx-scheme-handler/quorvella=quorvella.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
bash "$script" /bin/false >/dev/null
[ "$(cat "$XDG_CONFIG_HOME/mimeapps.list")" = "$(printf '[Default Applications]\nx-scheme-handler/quorvella=com.quorvella.Quorvella.desktop')" ] \
    || fail "the earlier default was not moved: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
echo "desktop entry: ok"
