#!/usr/bin/env zsh
# The zsh completion of quorvella and quorvella-share, as an interactive zsh finds it on its
# function path: "-<TAB>" offers every long option of the command's own --help and nothing of
# its example (the bus call's "--method" and "--dest" are no options), a PATH option's value and
# what follows "--" are completed as files, and a URL option's value gets no files.
#   zshcompletion.zsh COMPLETIONS BIN   COMPLETIONS: the folder of _quorvella, BIN: the commands'
emulate -L zsh
setopt err_exit pipe_fail
zmodload zsh/zpty
completions=${1:A} bin=${2:A}
work=$(mktemp -d)
trap 'zpty -d qv 2>/dev/null; rm -rf $work' EXIT
mkdir $work/files
cd $work/files
touch picture.png notes.txt
fail() { print -r -- "zsh completion: $*" >&2; exit 1 }

# The shell the completion runs in: every word a completion offers (after its own matching) is
# written to $QV_OFFERS, and ^Xd writes "<done>" there once the keys before it are handled.
cat >$work/init.zsh <<EOF
PS1='' RPS1=''
zle_bracketed_paste=()
fpath=(${(q)completions} \$fpath)
path=(${(q)bin} \$path)
autoload -Uz compinit && compinit -u -D
unsetopt auto_list auto_menu list_ambiguous list_beep beep
compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
        builtin compadd "\$@"
        return
    fi
    local -a qv_offered
    builtin compadd -A qv_offered "\$@"
    (( \$#qv_offered )) && print -rl -- \$qv_offered >>\$QV_OFFERS
    builtin compadd "\$@"
}
qv-done() { print -r -- '<done>' >>\$QV_OFFERS }
zle -N qv-done
bindkey '^Xd' qv-done
EOF

# What zsh offers for the command line given, whose last word is being completed: one a line,
# sorted, each once.
offers() {
    local out=$work/offers
    : >$out
    zpty qv zsh -f -i
    zpty -w qv "QV_OFFERS=${(q)out}; source ${(q)work}/init.zsh"
    zpty -w -n qv "$*"$'\t\C-xd'
    local tries
    for tries in {1..600}; do
        grep -q '<done>' $out && break
        sleep 0.1
    done
    zpty -d qv
    grep -q '<done>' $out || fail "no answer to '$*<TAB>'"
    grep -v '<done>' $out | sort -u || true
}

for command in quorvella quorvella-share; do
    # The long options of the help's lines of options, "--" left out (it is no word to offer).
    expected="$($bin/$command --help | grep -E '^ {1,4}-' | grep -oE -- '--[a-z][a-z-]*' | sort -u)"
    [[ -n $expected ]] || fail "$command --help lists no option"
    got="$(offers "$command -" | grep -E -- '^--' || true)"
    [[ $got == $expected ]] || fail "$command -<TAB> offers ${(f)got} instead of ${(f)expected}"
    got="$(offers "$command -- ")"
    [[ $got == $'notes.txt\npicture.png' ]] || fail "$command -- <TAB> offers ${(f)got}"
    # Each option's value: files for a PATH, nothing for anything else.
    $bin/$command --help | sed -n 's/^ \{1,4\}\(--[a-z-]*\) \([A-Z][A-Z]*\) .*/\1 \2/p' |
        while read -r option value; do
            got="$(offers "$command $option ")"
            if [[ $value == PATH ]]; then
                [[ $got == $'notes.txt\npicture.png' ]] || fail "$command $option <TAB> offers ${(f)got}"
            else
                [[ -z $got ]] || fail "$command $option <TAB> offers ${(f)got} for a $value"
            fi
        done
done
print "zsh completion: zsh completes quorvella and quorvella-share"
