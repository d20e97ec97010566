# Sourced by the package's checks that start the installed program.
# end_program PID: sends the program SIGTERM and waits up to 30 s for it to go (a zombie has
# gone), then kills it. The program ends on SIGTERM by its own way out (unsaved edits kept, the
# log closed): the check after this one starts a program of its own, which must not find this one
# still running and hand its work over to it.
end_program() {
    kill "$1" 2>/dev/null || true
    for _ in $(seq 1 150); do
        grep -qs '^State:[[:space:]]*[^Z]' "/proc/$1/status" || return 0
        sleep 0.2
    done
    kill -9 "$1" 2>/dev/null || true
}
