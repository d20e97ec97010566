#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it.
# With no web service configured (the environment variable QUORVELLA_SITE_ORIGIN or the setting
# "siteorigin"), the stand-in web service runs on 127.0.0.1 and the program talks to it; the
# stand-in keeps what is uploaded in its own folder, so the library and its links survive a
# restart, and it keeps running for the links after the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
QV_TARGETS="quorvella quorvella-standin" bash scripts/build.sh build

settings="${XDG_CONFIG_HOME:-$HOME/.config}/Quorvella/settings.json"
configured="${QUORVELLA_SITE_ORIGIN:-}"
if [ -z "$configured" ] && [ -f "$settings" ] \
    && grep -q '"siteorigin"[[:space:]]*:[[:space:]]*"[^"]' "$settings"; then
    configured="setting"
fi

if [ -z "$configured" ]; then
    # The sign-in client the stand-in knows; a packaged build carries the real service's instead
    # (the CMake options QV_OAUTH_CLIENT_ID and QV_OAUTH_CLIENT_SECRET).
    standin_client_id="quorvella-standin-desktop"
    standin_client_secret="quorvella-standin-desktop-secret"
    data="${XDG_DATA_HOME:-$HOME/.local/share}/quorvella-standin"
    mkdir -p "$data"
    origin=""
    # One stand-in per user: a running one is used again.
    pid="$(cat "$data/pid" 2>/dev/null || true)"
    if [ -f "$data/origin" ] && [ -n "$pid" ] \
        && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q quorvella-standin; then
        origin="$(cat "$data/origin")"
    else
        rm -f "$data/origin" "$data/pid"
        setsid ./build/bin/quorvella-standin --data "$data" --client-id "$standin_client_id" \
            --client-secret "$standin_client_secret" >"$data/standin.out" 2>"$data/standin.log" </dev/null &
        echo $! >"$data/pid"
        for _ in $(seq 1 100); do
            origin="$(head -n1 "$data/standin.out" 2>/dev/null || true)"
            [ -n "$origin" ] && break
            sleep 0.1
        done
        if [ -z "$origin" ]; then
            echo "The stand-in web service did not start; see $data/standin.log" >&2
            exit 1
        fi
        echo "$origin" >"$data/origin"
    fi
    export QUORVELLA_SITE_ORIGIN="$origin"
    export QUORVELLA_OAUTH_CLIENT_ID="$standin_client_id"
    export QUORVELLA_OAUTH_CLIENT_SECRET="$standin_client_secret"
    echo "No web service configured: using the stand-in web service at $origin (uploads kept in $data)."
fi
# The browser hands the sign-in back through a quorvella: link, which needs a desktop entry.
bash scripts/desktop-entry.sh ./build/bin/quorvella
exec ./build/bin/quorvella "$@"
