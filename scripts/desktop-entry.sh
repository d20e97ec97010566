#!/usr/bin/env bash
# Registers the desktop entry of the program at $1 for this user when none is there (or when the
# one there starts a program that is gone), so links of the "quorvella" scheme (the browser
# sign-in's hand-back) reach it; its actions upload files ("Upload with Quorvella") or open a
# picture in the editor ("Annotate with Quorvella"). The entry claims no file type, so it never
# becomes a document's default opener. A default handler the user chose is left alone.
#   scripts/desktop-entry.sh /path/to/quorvella
set -euo pipefail
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/com.quorvella.Quorvella.desktop"
list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
# The program as the first word of an Exec line. A path of plain characters stands bare: openers
# that split the line on blanks themselves (xdg-open where it knows no desktop) take a quoted
# word's quotes into the program's name. Any other path is quoted as the Desktop Entry
# specification asks (the quoting's backslashes doubled again for the file's own escapes).
exec_word() {
    if [[ "$1" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
        printf '%s' "$1"
        return
    fi
    local word="$1"
    word="${word//\\/\\\\\\\\}"
    word="${word//\"/\\\\\"}"
    word="${word//\`/\\\\\`}"
    word="${word//\$/\\\\\$}"
    word="${word//%/%%}"
    printf '"%s"' "$word"
}
# True when the entry at $1 is there, starts a program that is there, and names it as this script
# does (an earlier version quoted every path, which some openers cannot run).
entry_works() {
    [ -f "$1" ] || return 1
    local line plain current
    line="$(grep -m1 '^Exec=' "$1")" || return 1
    line="${line#Exec=}"
    # The file's own escapes first, then the quoting.
    plain="$(printf '%s' "$line" | sed 's/\\\\/\\/g')"
    if [[ "$plain" =~ ^\"(([^\"\\]|\\.)*)\" ]]; then
        current="$(printf '%s' "${BASH_REMATCH[1]}" | sed -e 's/\\\(.\)/\1/g' -e 's/%%/%/g')"
    else
        current="${line%% *}"
    fi
    [ -n "$current" ] && [[ "$line" == "$(exec_word "$current") "* ]] \
        && { [ -x "$current" ] || command -v "$current" >/dev/null 2>&1; }
}
mkdir -p "$apps" "$(dirname "$list")"
touch "$list"
# Entries that earlier versions of this script wrote claimed documents and pictures (and so
# opened them by uploading them where nothing else opened them): they go.
for old in "$apps/quorvella.desktop" "$apps/quorvella-share.desktop"; do
    if [ -f "$old" ] && grep -q '^Exec="/[^"]*/quorvella\(-share\)\{0,1\}" %U$' "$old"; then
        rm -f "$old"
        echo "Removed $old (it claimed file types)."
    fi
done
sed -i 's|^x-scheme-handler/quorvella=quorvella\.desktop$|x-scheme-handler/quorvella=com.quorvella.Quorvella.desktop|' \
    "$list"
if ! entry_works "$entry"; then
    word="$(exec_word "$program")"
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in
            "Exec=quorvella "*) printf 'Exec=%s %s\n' "$word" "${line#Exec=quorvella }" ;;
            *) printf '%s\n' "$line" ;;
        esac
    done <"$(dirname "$0")/../resources/desktop/com.quorvella.Quorvella.desktop" >"$entry"
    echo "Registered $entry for quorvella: links."
fi
if ! sed -n '/^\[Default Applications\]/,/^\[/p' "$list" | grep -q '^x-scheme-handler/quorvella='; then
    if grep -q '^\[Default Applications\]' "$list"; then
        sed -i '/^\[Default Applications\]/a x-scheme-handler/quorvella=com.quorvella.Quorvella.desktop' "$list"
    else
        printf '[Default Applications]\nx-scheme-handler/quorvella=com.quorvella.Quorvella.desktop\n' >>"$list"
    fi
fi
if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
