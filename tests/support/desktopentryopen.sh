#!/usr/bin/env bash
# A quorvella: link opened by the desktop's openers reaches the program the desktop-entry script
# registered: xdg-open where it knows no desktop (it then reads the entry itself and splits its
# Exec line on blanks) and gio. The program is a stand-in that writes down its arguments; it lies
# in a folder of plain characters, in one with a blank in its name (which only a quoting opener
# can run), behind an entry an earlier version of the script wrote, and behind the package's
# entry.
#   desktopentryopen.sh path/to/desktop-entry.sh
set -euo pipefail
script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "desktop entry opening: $*" >&2; exit 1; }
link='quorvella://auth?token=t0k3n&state=s1'

# A fresh home where nothing but the registered entry can take the link: no desktop named, no
# session bus, no system entries, and a "browser" that only records that it was asked.
fresh_home() {
    home="$scratch/home-$1"
    rm -rf "$home"
    mkdir -p "$home/empty"
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
    export XDG_DATA_DIRS="$home/empty" XDG_CONFIG_DIRS="$home/empty"
    export BROWSER="$scratch/browser" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
    export GIO_USE_VFS=local
    unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
        GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID WAYLAND_DISPLAY
    # xdg-open only consults the desktop entries when it believes there is a display; the name
    # leads nowhere, so nothing that asks it answers.
    export DISPLAY=":qv-no-display"
    rm -f "$scratch/received" "$scratch/browsed"
}

# The stand-in program at $1, which writes its arguments down.
stand_in() {
    mkdir -p "$(dirname "$1")"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s.part" && mv "%s.part" "%s"\n' \
        "$scratch/received" "$scratch/received" "$scratch/received" >"$1"
    chmod +x "$1"
}
printf '#!/bin/sh\necho "$@" >"%s"\nexit 1\n' "$scratch/browsed" >"$scratch/browser"
chmod +x "$scratch/browser"

# Opens the link with the opener ($1) and checks the program received exactly the link.
opens() {
    local opener="$1" why="$2"
    case "$opener" in
        xdg-open) xdg-open "$link" >"$scratch/opener.log" 2>&1 || true ;;
        gio) gio open "$link" >"$scratch/opener.log" 2>&1 || true ;;
    esac
    # gio starts the program and returns; the program's record is written whole or not at all.
    for _ in $(seq 1 200); do
        [ -f "$scratch/received" ] && break
        sleep 0.1
    done
    [ -f "$scratch/received" ] \
        || fail "$opener did not start the program ($why): $(cat "$scratch/opener.log")"
    [ "$(cat "$scratch/received")" = "$link" ] \
        || fail "$opener passed '$(cat "$scratch/received")' ($why)"
    [ ! -f "$scratch/browsed" ] || fail "$opener handed the link to a browser ($why)"
    rm -f "$scratch/received"
}

# program folder | openers
cases=(
    "plain|bin|xdg-open gio"
    "blank|my programs|gio"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name folder openers <<<"$row"
    fresh_home "$name"
    program="$home/$folder/quorvella"
    stand_in "$program"
    bash "$script" "$program" >/dev/null
    for opener in $openers; do
        opens "$opener" "program in '$folder'"
    done
done

# An entry of an earlier version quoted every path; the script replaces it with one every opener
# runs.
fresh_home earlier
program="$home/bin/quorvella"
stand_in "$program"
mkdir -p "$XDG_DATA_HOME/applications"
sed "s|^Exec=quorvella |Exec=\"$program\" |" \
    "$(dirname "$script")/../resources/desktop/com.quorvella.Quorvella.desktop" \
    >"$XDG_DATA_HOME/applications/com.quorvella.Quorvella.desktop"
bash "$script" "$program" >/dev/null
opens xdg-open "an earlier version's entry"

# The package's entry names the program on the search path; installed in the system's data folder
# it takes the link without a user entry.
fresh_home packaged
mkdir -p "$home/system/applications"
cp "$(dirname "$script")/../resources/desktop/com.quorvella.Quorvella.desktop" \
    "$home/system/applications/"
update-desktop-database "$home/system/applications"
stand_in "$home/bin/quorvella"
export XDG_DATA_DIRS="$home/system" PATH="$home/bin:$PATH"
for opener in xdg-open gio; do
    opens "$opener" "the package's entry"
done
echo "desktop entry opening: ok"
