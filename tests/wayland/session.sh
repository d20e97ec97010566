#!/usr/bin/env bash
# A headless Wayland desktop for tests: sway (pixman renderer, one 1280x720 output with a red
# background, a blue 640x360 window at 100,100 and a small window whose text changes every
# 10 ms; the scrolling tests' page window, when one starts, goes to 920,30 at 340x420), PipeWire
# with WirePlumber, and the desktop portals (wlr for Screenshot and ScreenCast,
# gtk for the Access dialogs the portal service insists on) on a private session bus.
#
#   session.sh start ENVFILE   brings the session up and writes its variables to ENVFILE
#   session.sh stop ENVFILE    stops everything started for ENVFILE
#   session.sh run -- CMD...   runs CMD inside a fresh session and stops the session afterwards
#
# QV_WAYLAND_SIZE=WxH sets the output size. Without sway installed, start writes
# "QV_WAYLAND_UNAVAILABLE=..." to ENVFILE and succeeds, so the tests that need it skip.
# sway refuses to run as root; it runs as nobody, everything else as the caller.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
libexec=/usr/libexec
size="${QV_WAYLAND_SIZE:-1280x720}"

log() { echo "wayland-session: $*" >&2; }

# Every bound below is multiplied by this, as the tests' own waits are: 1 with eight or more
# cores and a load below that, up to 4 with fewer cores (or a run pinned to fewer, as a slow CI
# runner is) or a higher load. A step that is ready ends its wait at once, so a generous bound
# costs nothing on a fast machine.
cores="$(nproc)"
load="$(cut -d' ' -f1 /proc/loadavg)"
load="${load%.*}"
demand=$((load > 8 ? load + 1 : 8))
slow=$(((demand + cores - 1) / cores))
slow=$((slow > 4 ? 4 : slow))
export slow # for the probes run through sh -c

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
    # A deadline on the clock, so a probe that hangs until its own timeout cannot stretch it.
    local deadline=$((SECONDS + $1 * slow)) what="$2"
    shift 2
    while ((SECONDS < deadline)); do
        if "$@" >/dev/null 2>&1; then
            log "$what ready ($SECONDS s)"
            return 0
        fi
        sleep 0.1
    done
    log "gave up waiting for $what"
    return 1
}

stop() {
    local envfile="$1" dir
    [ -f "$envfile" ] || return 0
    dir="$(sed -n 's/^QV_WAYLAND_DIR=//p' "$envfile")"
    if [ -n "$dir" ] && [ -f "$dir/pids" ]; then
        # Newest first: the portals before the bus and the compositor they use.
        tac "$dir/pids" | while read -r pid; do kill "$pid" 2>/dev/null || true; done
        for pid in $(cat "$dir/pids"); do
            for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2>/dev/null || true
        done
        rm -rf "$dir"
    fi
    rm -f "$envfile"
}

# A look at the whole output, taken once per check: a grim run per pixel costs about a second
# each on a loaded two-core machine, and a check needs seven of them.
look() { timeout $((10 * slow)) grim -t ppm "$look_file" </dev/null; }
# The colour of one pixel of the last look, as " R G B" (grim's PPM has a three-line header).
pixel() {
    local header width
    header="$(head -n 3 "$look_file" | wc -c)"
    width="$(head -n 2 "$look_file" | tail -n 1 | cut -d' ' -f1)"
    od -An -tu1 -j $((header + ($2 * width + $1) * 3)) -N3 "$look_file" | tr -s ' '
}

# sway's IPC (sway runs as nobody; root may still use its socket).
sway_ipc() {
    local socket
    socket="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)"
    [ -n "$socket" ] && SWAYSOCK="$socket" timeout $((5 * slow)) swaymsg "$@" </dev/null
}

# Both windows are mapped, floated, sized and placed: blue inside the marker's corners, the
# ticker's dark grey at its lower right corner, red just outside each. When they are not (yet),
# the placing rules are applied again, in case one missed a window's map (seen under load).
window_in_place() {
    look || return 1
    [ "$(pixel 400 300)" = " 0 0 255" ] && [ "$(pixel 100 100)" = " 0 0 255" ] \
        && [ "$(pixel 739 459)" = " 0 0 255" ] && [ "$(pixel 99 99)" = " 255 0 0" ] \
        && [ "$(pixel 740 460)" = " 255 0 0" ] && [ "$(pixel 1139 639)" = " 17 17 17" ] \
        && [ "$(pixel 1140 640)" = " 255 0 0" ] && return 0
    sway_ipc '[app_id="marker"] floating enable, resize set 640 360, move position 100 100;' \
        '[app_id="ticker"] floating enable, resize set 240 120, move position 900 520' \
        >/dev/null 2>&1 || true
    return 1
}

start() {
    local envfile="$1"
    stop "$envfile"
    if ! command -v sway >/dev/null || [ ! -x "$libexec/xdg-desktop-portal-wlr" ]; then
        echo "QV_WAYLAND_UNAVAILABLE=sway or the wlr portal is not installed (scripts/setup.sh)" \
            >"$envfile"
        log "not installed; the tests that need it will skip"
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        # sway runs as the user nobody, which only root can switch to.
        echo "QV_WAYLAND_UNAVAILABLE=the Wayland test desktop needs root" >"$envfile"
        log "not root; the tests that need it will skip"
        return 0
    fi
    local dir
    dir="$(mktemp -d /tmp/qv-wayland-XXXXXX)"
    look_file="$dir/look.ppm"
    chmod 755 "$dir"
    mkdir -p "$dir/run" "$dir/home" "$dir/config"
    chown 65534:65534 "$dir/run"
    chmod 700 "$dir/run"
    : >"$dir/pids"
    echo "QV_WAYLAND_DIR=$dir" >"$envfile"
    trap 'tail -n 5 "$dir"/*.log >&2; stop "$envfile"' ERR

    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config"
    export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland WLR_BACKENDS=headless
    export WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 NO_AT_BRIDGE=1
    unset WAYLAND_DISPLAY DISPLAY LD_PRELOAD DBUS_SESSION_BUS_ADDRESS

    cat >"$dir/sway.conf" <<CONF
output HEADLESS-1 resolution $size bg #ff0000 solid_color
default_border none
for_window [app_id="marker"] floating enable, resize set 640 360, move position 100 100
for_window [app_id="ticker"] floating enable, resize set 240 120, move position 900 520
for_window [app_id="qv_scrollpage"] floating enable, resize set 340 420, move position 920 30
exec foot --app-id=marker --window-size-pixels=640x360 -o colors.background=0000ff sh -c 'exec sleep infinity'
exec foot --app-id=ticker --window-size-pixels=240x120 -o colors.background=111111 sh -c 'while :; do date +%s.%N; sleep 0.01; done'
CONF
    cat >"$dir/xdpw.conf" <<CONF
[screencast]
output_name=HEADLESS-1
max_fps=${QV_WAYLAND_MAX_FPS:-30}
chooser_type=none
CONF
    gcc -shared -fPIC -O1 -o "$dir/screencopy-shim.so" "$here/screencopy-shim.c" -ldl

    dbus-daemon --config-file="$here/bus.conf" --nofork --print-address=1 \
        >"$dir/bus.address" 2>"$dir/dbus.log" &
    echo $! >>"$dir/pids"
    wait_for 10 "the session bus" test -s "$dir/bus.address"
    DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus.address")"
    export DBUS_SESSION_BUS_ADDRESS

    # sway starts in the session's own folder: the windows it starts (as the user nobody)
    # inherit its working folder, and from one they cannot enter, such as a checkout inside a
    # private folder, they never open.
    (cd "$dir" && exec setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$dir/sway.conf") \
        >"$dir/sway.log" 2>&1 &
    echo $! >>"$dir/pids"
    wait_for 10 "sway" test -S "$dir/run/wayland-1"
    export WAYLAND_DISPLAY=wayland-1

    pipewire >"$dir/pipewire.log" 2>&1 &
    echo $! >>"$dir/pids"
    wait_for 10 "pipewire" test -S "$dir/run/pipewire-0"
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    echo $! >>"$dir/pids"
    wait_for 15 "wireplumber" sh -c 'timeout $((5 * slow)) pw-cli ls Client | grep -q WirePlumber'

    LD_PRELOAD="$dir/screencopy-shim.so" "$libexec/xdg-desktop-portal-wlr" -c "$dir/xdpw.conf" \
        >"$dir/xdpw.log" 2>&1 &
    echo $! >>"$dir/pids"
    "$libexec/xdg-desktop-portal-gtk" >"$dir/portal-gtk.log" 2>&1 &
    echo $! >>"$dir/pids"
    names() { timeout $((5 * slow)) gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.ListNames; }
    wait_for 15 "the portal backends" sh -c "$(declare -f names); names | grep -q impl.portal.desktop.wlr && names | grep -q impl.portal.desktop.gtk"

    "$libexec/xdg-desktop-portal" >"$dir/portal.log" 2>&1 &
    echo $! >>"$dir/pids"
    introspect() { timeout $((5 * slow)) gdbus introspect --session -d org.freedesktop.portal.Desktop \
        -o /org/freedesktop/portal/desktop; }
    wait_for 15 "the portals" sh -c "$(declare -f introspect); introspect | grep -q portal.Screenshot && introspect | grep -q portal.ScreenCast"

    if ! wait_for 30 "the windows" window_in_place; then
        log "the windows as sway has them:"
        sway_ipc -t get_tree -r 2>&1 | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id"):
        print("  ", node["app_id"], node.get("type"), node["rect"], "drawn", node.get("window_rect"))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' >&2 || true
        for point in "400 300" "100 100" "739 459" "99 99" "740 460" "1139 639" "1140 640"; do
            log "pixel $point:$(pixel $point)"
        done
        return 1
    fi
    trap - ERR
    {
        echo "WAYLAND_DISPLAY=$dir/run/wayland-1"
        echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
        echo "XDG_SESSION_TYPE=wayland"
        echo "XDG_CURRENT_DESKTOP=sway"
        echo "QV_WAYLAND_SIZE=$size"
    } >>"$envfile"
    log "up in $dir"
}

case "${1:-}" in
    start) start "$2" ;;
    stop) stop "$2" ;;
    run)
        shift
        [ "${1:-}" = "--" ] && shift
        envfile="$(mktemp /tmp/qv-wayland-env-XXXXXX)"
        trap 'stop "$envfile"' EXIT
        start "$envfile"
        set -a
        # shellcheck disable=SC1090
        . "$envfile"
        set +a
        "$@"
        ;;
    *) echo "usage: $0 start ENVFILE | stop ENVFILE | run -- CMD..." >&2; exit 2 ;;
esac
