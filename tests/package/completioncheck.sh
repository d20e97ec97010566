#!/usr/bin/env bash
# The installed bash completion, loaded by name as bash-completion loads it, for each command
# that has one: "-<TAB>" offers every option the command's --help lists, a PATH option's value and
# what follows "--" are completed as files, and a URL option's value gets no files.
#   completioncheck.sh ROOT   ROOT: the unpacked package
set -euo pipefail
root="$1"
export XDG_DATA_DIRS="$root/usr/share" PATH="$root/usr/bin:$PATH"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
touch picture.png notes.txt
fail() { echo "completion: $*" >&2; exit 1; }
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion

# The completion's offers for a command line whose last word is being completed, one a line.
offers() {
    local COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function="$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')"
    [ -n "$function" ] || fail "no completion for $1"
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

for command in quorvella quorvella-share; do
    __load_completion "$command" || fail "bash-completion finds no completion for $command"
    # The long options of the help's lines of options (and "--" where it is one of them).
    options="$("$command" --help | grep -E '^ {1,4}-')"
    expected="$( (grep -oE -- '--[a-z][a-z-]*' <<<"$options" || true
        grep -oE '^ *--( |$)' <<<"$options" | tr -d ' ' || true) | sort -u)"
    [ -n "$expected" ] || fail "$command --help lists no option"
    [ "$(offers "$command" -)" = "$expected" ] \
        || fail "$command -<TAB> offers $(offers "$command" - | tr '\n' ' ') instead of $(tr '\n' ' ' <<<"$expected")"
    # Files after "--", whatever they look like.
    [ "$(offers "$command" -- "")" = "$(printf 'notes.txt\npicture.png')" ] \
        || fail "$command -- <TAB> offers no files"
    # Each option's value: files for a PATH, nothing for anything else.
    while read -r option value; do
        got="$(offers "$command" "$option" "")"
        if [ "$value" = PATH ]; then
            [ "$got" = "$(printf 'notes.txt\npicture.png')" ] || fail "$command $option <TAB> offers no files"
        else
            [ -z "$got" ] || fail "$command $option <TAB> offers $got for a $value"
        fi
    done < <("$command" --help | sed -n 's/^ \{1,4\}\(--[a-z-]*\) \([A-Z][A-Z]*\) .*/\1 \2/p')
done
echo "completion: bash completes quorvella and quorvella-share"
