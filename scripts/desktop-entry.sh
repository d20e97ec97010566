#!/usr/bin/env bash
# Registers the desktop entry of the program at $1 for this user when none is there (or when the
# one there starts a program that is gone), so links of the "quorvella" scheme (the browser
# sign-in's hand-back) reach it and files can be opened with it ("Upload with Quorvella",
# "Annotate with Quorvella"). A default handler the user chose is left alone.
#   scripts/desktop-entry.sh /path/to/quorvella
set -euo pipefail
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/quorvella.desktop"
if [ -f "$entry" ]; then
    current="$(sed -n 's/^Exec="\{0,1\}\([^" ]*\)"\{0,1\} .*/\1/p' "$entry" | head -n1)"
    if [ -n "$current" ] && { [ -x "$current" ] || command -v "$current" >/dev/null 2>&1; }; then
        exit 0
    fi
fi
mkdir -p "$apps"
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
