#!/usr/bin/env bash
# Writes docs/list-window.png: the list window as a signed-in user sees it at scale 1, with a
# few pictures uploaded to the library. The built program runs against the stand-in web service
# on 127.0.0.1, on a private X display with a tray and a private session bus, with a home folder
# of its own; nothing of the user's settings, keyring or running program is touched.
#   scripts/list-window-picture.sh [build-dir] [output.png]
# The build folder (default: build) holds quorvella and quorvella-standin, e.g. after
#   QV_TARGETS="quorvella quorvella-standin" bash scripts/build.sh build
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
out="$(realpath -m "${2:-docs/list-window.png}")"
for tool in "$build/bin/quorvella" "$build/bin/quorvella-standin"; do
    [ -x "$tool" ] || { echo "list-window-picture: $tool is not built" >&2; exit 1; }
done

# A display and a session bus of its own.
if [ -z "${QV_PICTURE_INSIDE:-}" ]; then
    export QV_PICTURE_INSIDE=1
    exec bash scripts/with-xvfb.sh dbus-run-session -- bash "$0" "$build" "$out"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/Quorvella" "$XDG_RUNTIME_DIR" "$work/standin" "$work/pictures"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_SCALE_FACTOR=1 QUORVELLA_KEYCHAIN=file QUORVELLA_ASSETS_ORIGIN=http://127.0.0.1:1

# Signed in from an earlier start: the stand-in knows the token, the keyring file holds it, and
# the settings say the first start's questions were answered.
token="picture-$RANDOM$RANDOM"
printf '{"items":[{"service":"com.quorvella.Quorvella","account":"accessToken","data":"%s"}]}' \
    "$(printf %s "$token" | base64 -w0)" >"$XDG_CONFIG_HOME/Quorvella/keyring.json"
chmod 600 "$XDG_CONFIG_HOME/Quorvella/keyring.json"
printf '{"defaultscleaned":{"b":true},"supressdialog":{"b":true},"firstlaunch":{"b":false}}' \
    >"$XDG_CONFIG_HOME/Quorvella/settings.json"

"$build/bin/quorvella-standin" --data "$work/standin" --token "$token" \
    >"$work/standin.out" 2>"$work/standin.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/standin.out" ] && break; sleep 0.1; done
QUORVELLA_SITE_ORIGIN="$(head -n1 "$work/standin.out")"
[ -n "$QUORVELLA_SITE_ORIGIN" ] || { echo "list-window-picture: no stand-in" >&2; exit 1; }
export QUORVELLA_SITE_ORIGIN

trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
"$build/bin/quorvella" >"$work/program.log" 2>&1 &
pids+=($!)
sleep 5

# A few pictures, uploaded one by one as `quorvella FILE` does.
ffmpeg -loglevel error -f lavfi -i smptebars=size=640x400 -frames:v 1 "$work/pictures/Colour bars.png"
ffmpeg -loglevel error -f lavfi -i mandelbrot=size=640x400 -frames:v 1 "$work/pictures/Mandelbrot.png"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x400 -frames:v 1 "$work/pictures/Test card.png"
count=0
for picture in "$work/pictures/"*.png; do
    "$build/bin/quorvella" --file "$picture"
    count=$((count + 1))
    for _ in $(seq 1 600); do
        [ "$(find "$work/standin/files" -type f 2>/dev/null | wc -l)" -ge "$count" ] && break
        sleep 0.1
    done
done
[ "$(find "$work/standin/files" -type f | wc -l)" -ge "$count" ] \
    || { echo "list-window-picture: the uploads did not arrive" >&2; exit 1; }

# The list window, opened as from the tray, once its notices have gone.
sleep 4
"$build/bin/quorvella" --show-window
sleep 4
geometry=""
while read -r id; do
    info="$(xwininfo -id "$id")"
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    w="$(awk '/^  Width:/ {print $2}' <<<"$info")"
    h="$(awk '/^  Height:/ {print $2}' <<<"$info")"
    x="$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")"
    y="$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")"
    if [ "$w" -gt 200 ] && [ "$h" -gt 200 ]; then geometry="$w $h $x $y"; fi
done < <(xwininfo -root -tree | awk '/"Quorvella": \("quorvella"/ {print $1}')
[ -n "$geometry" ] || { echo "list-window-picture: the list window did not open" >&2; exit 1; }
read -r w h x y <<<"$geometry"
ffmpeg -loglevel error -y -f x11grab -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" \
    -frames:v 1 "$out"
echo "list-window-picture: wrote $out (${w}x${h})"
