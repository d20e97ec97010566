#!/usr/bin/env bash
# Installing the program's desktop entries changes no document type's default opener: the
# defaults that xdg-mime (and so xdg-open) gives for a few types are the same before and after
# the entries are installed, on a machine where no other program opens them and on one where
# another does. Links of the "quorvella" scheme go to the program.
#   mimedefaults.sh SHARE   SHARE: the installed data folder (<root>/usr/share)
set -euo pipefail
share="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "mime defaults: $*" >&2; exit 1; }
types=(text/plain application/pdf image/png application/octet-stream)

# xdg-mime's answer for each type, on a scratch desktop whose system data folders are "$@".
defaults() {
    local dirs
    dirs="$(IFS=:; echo "$*")"
    for type in "${types[@]}" x-scheme-handler/quorvella; do
        printf '%s=%s\n' "$type" "$(env -i PATH="$PATH" HOME="$work/home" \
            XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
            XDG_CONFIG_DIRS="$work/etc" XDG_DATA_DIRS="$dirs" xdg-mime query default "$type")"
    done
}

mkdir -p "$work/home/.local/share/applications" "$work/home/.config" "$work/etc"
# The installed entries, indexed as the package's trigger indexes them.
installed="$work/installed"
mkdir -p "$installed"
cp -r "$share/applications" "$installed/"
update-desktop-database "$installed/applications"

# No other program opens these types.
before="$(defaults "$work/empty")"
after="$(defaults "$installed")"
grep -qx 'x-scheme-handler/quorvella=com.quorvella.Quorvella.desktop' <<<"$after" \
    || fail "links of the quorvella scheme do not reach the program: $after"
[ "$(grep -v '^x-scheme-handler/' <<<"$before")" = "$(grep -v '^x-scheme-handler/' <<<"$after")" ] \
    || fail "with no other opener, installing changed the defaults: $before -> $after"

# Another program opens them, from the same applications folder.
other="$work/other"
mkdir -p "$other/applications"
cat > "$other/applications/editor.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Editor
Exec=true %F
MimeType=$(IFS=';'; echo "${types[*]}");
ENTRY
update-desktop-database "$other/applications"
before="$(defaults "$other")"
cp "$installed"/applications/*.desktop "$other/applications/"
update-desktop-database "$other/applications"
after="$(defaults "$other")"
grep -qx 'text/plain=editor.desktop' <<<"$before" || fail "the other opener is not the default: $before"
[ "$(grep -v '^x-scheme-handler/' <<<"$before")" = "$(grep -v '^x-scheme-handler/' <<<"$after")" ] \
    || fail "beside another opener, installing changed the defaults: $before -> $after"
echo "mime defaults: unchanged"
