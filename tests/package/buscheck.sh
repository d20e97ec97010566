#!/usr/bin/env bash
# On a private session bus: a call to the program's bus name starts the installed program through
# the package's D-Bus service file and is answered, and the interface the program then shows is
# the one the package describes in dbus-1/interfaces.
#   buscheck.sh ROOT WORK   ROOT: the unpacked package; WORK: a scratch folder
# Run under `dbus-run-session` (with the package's data folder in XDG_DATA_DIRS) on a display.
set -euo pipefail
root="$1"
work="$2"
name=com.quorvella.Quorvella
path=/com/quorvella/Quorvella
fail() { echo "bus: $*" >&2; exit 1; }
program_pid=
. "$(dirname "$0")/endprogram.sh"
cleanup() { [ -z "$program_pid" ] || end_program "$program_pid"; }
trap cleanup EXIT

owner() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null \
        | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
[ -z "$(owner)" ] || fail "the program already runs before the call"
answer="$(gdbus call --session --timeout 300 --dest "$name" --object-path "$path" \
    --method "$name.QVScriptHideWindow")" || fail "the call did not start the program"
[ "$answer" = "()" ] || fail "the call was answered with $answer"
program_pid="$(owner)"
[ -n "$program_pid" ] || fail "nothing owns $name after the call"
[ "$(readlink -f "/proc/$program_pid/exe")" = "$(readlink -f "$root/usr/lib/quorvella/quorvella-app")" ] \
    || fail "$name is owned by $(readlink -f "/proc/$program_pid/exe"), not the installed program"

# The interface as the running program shows it, and as the package describes it.
interface() { sed -n "/<interface name=\"$name\">/,/<\/interface>/p"; }
gdbus introspect --session --dest "$name" --object-path "$path" --xml | interface >"$work/shown"
interface <"$root/usr/share/dbus-1/interfaces/$name.xml" >"$work/described"
[ -s "$work/described" ] || fail "the package describes no interface $name"
diff -u "$work/described" "$work/shown" || fail "the package's description is not the program's interface"
echo "bus: a call to $name started the installed program (pid $program_pid) and was answered"
