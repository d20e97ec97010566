#!/usr/bin/env bash
# Registers the desktop entry of the program at $1 for this user when none is there (or when the
# one there starts a program that is gone), so links of the "quorvella" scheme (the browser
# sign-in's hand-back) reach it and files can be opened with it ("Upload with Quorvella",
# "Annotate with Quorvella"). Beside it the share program's entry ("Share with Quorvella",
# quorvella-share in the program's folder) is registered for files, pictures and link lists. A
# default handler the user chose is left alone.
#   scripts/desktop-entry.sh /path/to/quorvella
set -euo pipefail
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/quorvella.desktop"
share_entry="$apps/quorvella-share.desktop"
# True when the entry at $1 is there and starts a program that is there.
entry_works() {
    [ -f "$1" ] || return 1
    local current
    current="$(sed -n 's/^Exec="\{0,1\}\([^" ]*\)"\{0,1\} .*/\1/p' "$1" | head -n1)"
    [ -n "$current" ] && { [ -x "$current" ] || command -v "$current" >/dev/null 2>&1; }
}
mkdir -p "$apps"
if [ -x "$(dirname "$program")/quorvella-share" ] && ! entry_works "$share_entry"; then
    sed "s|^Exec=quorvella-share |Exec=\"$(dirname "$program")/quorvella-share\" |" \
        "$(dirname "$0")/../resources/desktop/quorvella-share.desktop" >"$share_entry"
    if command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database "$apps" >/dev/null 2>&1 || true
    fi
    echo "Registered $share_entry for sharing."
fi
if entry_works "$entry"; then
    exit 0
fi
cat >"$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Quorvella
GenericName=Screen capture and sharing
Comment=Capture, record and share your screen
Exec="$program" %U
Icon=quorvella
Terminal=false
Categories=Utility;Graphics;
MimeType=image/png;image/jpeg;image/gif;image/webp;image/bmp;image/tiff;image/heic;image/heif;image/svg+xml;video/mp4;video/quicktime;video/webm;video/x-matroska;audio/mpeg;audio/mp4;application/pdf;application/zip;text/plain;x-scheme-handler/quorvella;
StartupNotify=false
Actions=upload;annotate;

[Desktop Action upload]
Name=Upload with Quorvella
Exec="$program" -- %F

[Desktop Action annotate]
Name=Annotate with Quorvella
Exec="$program" --annotate %f
ENTRY
list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
mkdir -p "$(dirname "$list")"
touch "$list"
if ! sed -n '/^\[Default Applications\]/,/^\[/p' "$list" | grep -q '^x-scheme-handler/quorvella='; then
    if grep -q '^\[Default Applications\]' "$list"; then
        sed -i '/^\[Default Applications\]/a x-scheme-handler/quorvella=quorvella.desktop' "$list"
    else
        printf '[Default Applications]\nx-scheme-handler/quorvella=quorvella.desktop\n' >>"$list"
    fi
fi
if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
echo "Registered $entry for quorvella: links."
