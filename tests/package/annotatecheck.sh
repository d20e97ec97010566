#!/usr/bin/env bash
# The installed program opens a picture of every type that the file manager's "Annotate with
# Quorvella" offers it (the annotate service menu's types): given with --annotate, each one
# reaches the editor, none is refused. The pictures are made here (FFmpeg, libheif's encoder).
#   annotatecheck.sh ROOT WORK   ROOT: the unpacked package; WORK: a scratch folder
# Run on a display with a session bus, with a scratch home in XDG_CACHE_HOME and the others.
set -euo pipefail
root="$1"
work="$2"
fail() { echo "annotate: $*" >&2; exit 1; }
program_pid=
. "$(dirname "$0")/endprogram.sh"
cleanup() { [ -z "$program_pid" ] || end_program "$program_pid"; }
trap cleanup EXIT

menu="$root/usr/share/kio/servicemenus/quorvella-servicemenu-annotate.desktop"
types="$(sed -n 's/^MimeType=//p' "$menu" | tr ';' ' ')"
[ -n "$types" ] || fail "the service menu offers no type"
pictures="$work/pictures"
mkdir -p "$pictures"
ffmpeg -v error -f lavfi -i color=c=0x3366cc:s=64x48 -frames:v 1 -pix_fmt rgb24 "$pictures/source.png"
picture() {
    local file="$pictures/picture.${1#image/}"
    case "$1" in
        image/png | image/jpeg | image/gif | image/bmp | image/webp | image/tiff)
            ffmpeg -v error -i "$pictures/source.png" "$file" ;;
        image/heic | image/heif) heif-enc -q 50 -o "$file" "$pictures/source.png" >/dev/null ;;
        *) fail "no picture of type $1 can be made here to show that the program reads it" ;;
    esac
    echo "$file"
}

log="$XDG_CACHE_HOME/Quorvella/Logs/message.log"
opened() {
    if [ -f "$log" ]; then grep -c 'Message MSG_ANNOTATE_IMAGE$' "$log" || true; else echo 0; fi
}
for type in $types; do
    file="$(picture "$type")"
    before="$(opened)"
    # The first picture starts the program; the next ones are handed to it.
    if [ -z "$program_pid" ]; then
        "$root/usr/bin/quorvella" --annotate "$file" > "$work/annotate.log" 2>&1 &
        program_pid=$!
    else
        "$root/usr/bin/quorvella" --annotate "$file" || fail "$type: the running program was not reached"
    fi
    outcome=
    for _ in $(seq 1 600); do
        if grep -qF "Annotate: $file not opened" "$log" 2>/dev/null; then
            outcome=refused
            break
        fi
        [ "$(opened)" -gt "$before" ] && outcome=opened && break
        kill -0 "$program_pid" 2>/dev/null || { cat "$work/annotate.log" >&2; fail "the program ended"; }
        sleep 0.2
    done
    case "$outcome" in
        opened) echo "annotate: $type opens" ;;
        refused) fail "$type is offered but not read: $(grep -F "Annotate: $file not opened" "$log")" ;;
        *) fail "$type: nothing became of the picture" ;;
    esac
done
