#!/usr/bin/env bash
# Builds the Debian package from the build folder $2 (sources in $1), or takes the package $3 made
# from it, and checks it as a user's machine would take it.
set -euo pipefail
src="$1"
build="$2"
deb="${3:-}"
work="$(mktemp -d)"
cleanup() {
    [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "${tray_pid:-}" ] && kill "$tray_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

if [ -z "$deb" ]; then
    bash "$src/scripts/package.sh" "$build" "$work/out"
    deb="$(ls "$work"/out/quorvella_*.deb)"
fi
# Packaging the same build again gives the same bytes (every time in it is the changelog's).
bash "$src/scripts/package.sh" "$build" "$work/again" >/dev/null
if ! cmp "$deb" "$work"/again/quorvella_*.deb; then
    ar tv "$deb"; ar tv "$work"/again/quorvella_*.deb
    diff <(dpkg-deb --contents "$deb") <(dpkg-deb --contents "$work"/again/quorvella_*.deb) \
        | head -n 20 || true
    fail "two packagings of one build differ"
fi

# The release build has the distribution's flags; other builds (the sanitizer builds of the tests
# are fixed-address programs on purpose) lack its hardening, which is then neither checked nor
# reported.
hardened=
grep -q '^QV_DISTRIBUTION_FLAGS:BOOL=ON$' "$build/CMakeCache.txt" && hardened=1

root="$work/root"
dpkg-deb -x "$deb" "$root"

# No file of the package names the folder of the sources or of the build (debug paths, source
# file names in messages): a package built elsewhere is the same, and another clone's build may
# take this one's objects from the compiler cache as its own. The sanitizer builds name them on
# purpose (the sanitizers' reports of the program's globals).
if [ -n "$hardened" ]; then
    for folder in "$(realpath "$src")" "$(realpath "$build")"; do
        named="$(grep -rlF -- "$folder" "$root" || true)"
        [ -z "$named" ] || fail "$(echo $named) name(s) the build machine's folder $folder"
    done
fi

# A second clone of the sources, checked out now in another folder and built as this build is,
# packages to the same bytes: nothing of a checkout (its folder, its files' times) reaches the
# package. Its build folder stands where this one stands beside its sources, so the compiler
# cache, which hands the compiler the paths relative to the sources, gives it this build's
# objects (faithfully: none of them holds this clone's folder, as checked above): it generates,
# links and packages.
compare_clone() {
    local head relative line
    head="$(git -C "$src" rev-parse --verify -q HEAD 2>/dev/null)" || {
        echo "package: the sources are no git checkout; the comparison with a second clone is left out"
        return 0
    }
    if [ -n "$(git -C "$src" status --porcelain)" ]; then
        echo "package: the checkout has changes; the comparison with a second clone is left out"
        return 0
    fi
    git clone -q --no-hardlinks --no-checkout "$src" "$work/clone"
    git -C "$work/clone" checkout -q --detach "$head"
    # This build's settings: the project's own and the compiler's and its flags.
    local settings=()
    while IFS= read -r line; do
        settings+=("-D$line")
    done < <(grep -E '^(QV_[A-Z0-9_]+|CMAKE_BUILD_TYPE|CMAKE_C(XX)?_COMPILER|CMAKE_C(XX)?_FLAGS(_[A-Z]+)?|CMAKE_(EXE|SHARED|MODULE)_LINKER_FLAGS(_[A-Z]+)?|CMAKE_C(XX)?_COMPILER_LAUNCHER):[A-Z]+=' \
        "$build/CMakeCache.txt" | grep -v ':INTERNAL=')
    relative="$(realpath --relative-to="$(realpath "$src")" "$(realpath "$build")")"
    case "$relative" in ../*) relative="$(basename "$build")" ;; esac
    cmake -S "$work/clone" -B "$work/clone/$relative" -G Ninja "${settings[@]}" >"$work/clone.log" 2>&1 \
        || { tail -n 40 "$work/clone.log"; fail "the second clone does not configure"; }
    bash "$work/clone/scripts/package.sh" "$work/clone/$relative" "$work/cloned" >>"$work/clone.log" 2>&1 \
        || { tail -n 40 "$work/clone.log"; fail "the second clone does not build or package"; }
    if ! cmp "$deb" "$work"/cloned/quorvella_*.deb; then
        mkdir "$work/one" "$work/two"
        dpkg-deb -R "$deb" "$work/one"
        dpkg-deb -R "$work"/cloned/quorvella_*.deb "$work/two"
        diff -r "$work/one" "$work/two" | head -n 20 || true
        fail "the packages of two clones differ"
    fi
    echo "package: a second clone packages to the same bytes"
    rm -rf "$work/clone" "$work/cloned"
}
if [ -n "$hardened" ]; then
    compare_clone
else
    echo "package: $build is not the release build (its sanitizers name its folders);" \
        "the comparison with a second clone is left out"
fi

# The package's fields and files.
dpkg-deb --field "$deb" Package Version Depends Recommends | tee "$work/fields"
duplicates="$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort | uniq -d)"
[ -z "$duplicates" ] || fail "Depends names $(echo $duplicates) more than once"
# A Wayland session needs Qt's Wayland platform and a portal backend for screenshots.
grep -q '^Recommends:.*qt6-wayland' "$work/fields" || fail "Recommends lacks qt6-wayland"
grep -q '^Recommends:.*xdg-desktop-portal-[a-z]' "$work/fields" || fail "Recommends lacks a portal backend"
# Qt reads WebP and TIFF only with its image format plug-ins.
grep -q '^Recommends:.*qt6-image-formats-plugins' "$work/fields" \
    || fail "Recommends lacks qt6-image-formats-plugins (WebP and TIFF)"
dpkg-deb --field "$deb" Description | grep -q 'need an account with the Quorvella web service' \
    || fail "the description does not say that uploading needs an account"
grep -q '^Depends:.*libqt6widgets6' "$work/fields" || fail "Depends lacks the libraries the program links"
grep -q '^Depends:.*gifsicle' "$work/fields" || fail "Depends lacks the GIF joiner"
# Libraries the program opens by name on first use (no binary links them): the build's list of
# them, which the code opens, against the package's Depends.
[ -s "$build/runtime-libraries.txt" ] || fail "the build has no list of the libraries opened at run time"
while read -r soname package; do
    [ -n "$package" ] || fail "no package is known for $soname"
    grep -Eq "^Depends:(.*[ ,])?$package(\(| |,|$)" "$work/fields" \
        || fail "Depends lacks $package ($soname, opened on first use)"
done < "$build/runtime-libraries.txt"
dpkg-deb --contents "$deb" > "$work/contents"
for path in ./usr/bin/quorvella ./usr/bin/quorvella-share ./usr/lib/quorvella/quorvella ./usr/lib/quorvella/quorvella-app \
            ./usr/lib/quorvella/bootwhistle ./usr/lib/quorvella/quorvella-share \
            ./usr/lib/quorvella/quorvella-read-text ./usr/lib/quorvella/quorvella-imaging.so ./usr/lib/quorvella/quorvella-multimedia.so \
            ./usr/lib/quorvella/quorvella-camera-effects.so \
            ./usr/lib/quorvella/ClickTracker/Tapglimmer \
            ./usr/share/applications/com.quorvella.Quorvella.desktop \
            ./usr/share/kio/servicemenus/quorvella-servicemenu.desktop \
            ./usr/share/bash-completion/completions/quorvella \
            ./usr/share/zsh/vendor-completions/_quorvella \
            ./usr/share/dbus-1/services/com.quorvella.Quorvella.service \
            ./usr/share/dbus-1/interfaces/com.quorvella.Quorvella.xml \
            ./usr/share/metainfo/com.quorvella.Quorvella.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/quorvella.svg \
            ./usr/share/icons/hicolor/48x48/apps/quorvella.png \
            ./usr/share/icons/hicolor/256x256/apps/quorvella.png \
            ./usr/share/man/man1/quorvella.1.gz ./usr/share/man/man1/quorvella-share.1.gz \
            ./usr/share/doc/quorvella/copyright; do
    grep -q " $path\( ->.*\)\?$" "$work/contents" || fail "$path is not in the package"
done
if grep -q 'standin' "$work/contents"; then fail "the stand-in web service is in the package"; fi

# lintian, pedantic: no warning, and no information tag (those kept on purpose are overridden in
# the package, each with its reason). Other builds than the release build (the sanitizer builds of
# the tests) lack the distribution's hardening on purpose, and their machine code differs: their
# hardening and binary spelling tags are neither overridden nor reported.
# Under heavy load lintian now and then misreads a binary's dynamic section (seen: one run in
# nine tagged quorvella-share shared-library-lacks-prerequisites though it needs libc and Qt):
# a tag is only believed when a second run gives it too.
lintian_twice() {
    lintian "$@" && return 0
    echo "package: lintian complained; looking again" >&2
    lintian "$@"
}
if [ -n "$hardened" ]; then
    lintian_twice --fail-on warning,info,pedantic --display-info --pedantic --tag-display-limit 0 "$deb" \
        || fail "lintian found more than overridden information tags"
else
    lintian_twice --fail-on warning,info,pedantic --display-info --pedantic --tag-display-limit 0 --no-override \
        --suppress-tags hardening-no-relro,hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,spelling-error-in-binary \
        "$deb" || fail "lintian found information tags"
fi

# Each module carries the digest the program checks it by before opening it, made for the
# stripped file the package holds.
for module in imaging camera-effects multimedia; do
    (cd "$root/usr/lib/quorvella" && sha256sum --quiet -c "quorvella-$module.so.sha256") \
        || fail "quorvella-$module.so does not match the digest beside it"
done

# Every object of a build with the distribution's flags is compiled with them (as blhc checks a
# build log), its optimisation level the distribution's and not the build type's: hardening-check
# can only see fortification where a call's size was known when compiling, and a binary whose
# calls all take sizes known at run time (the text-reading helper, the two modules) shows it
# "only unprotected functions" although it was built with _FORTIFY_SOURCE; for those, these
# compile commands are the proof. A build without those flags (the tests') shows the commands
# that scripts/package.sh's release build would run, from a configured scratch build.
commands="$build/compile_commands.json"
if [ -z "$hardened" ]; then
    cmake -S "$src" -B "$work/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQV_DISTRIBUTION_FLAGS=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null \
        || fail "a release build with the distribution's flags does not configure"
    commands="$work/release/compile_commands.json"
fi
python3 - "$commands" "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)" <<'PY' \
    || fail "objects were compiled without the distribution's flags"
import json, re, sys
level = lambda command: (re.findall(r"(?:^| )(-O\S*)", command) or ["no -O"])[-1]
wanted = level(sys.argv[2])
# Two libraries choose their own level for their hot loops (the image filters, the camera's
# segmentation kernels), each for its own reason given where it is built.
own_level = re.compile(r"/src/platform/(imaging|ml)/")
missing = {}
for entry in json.load(open(sys.argv[1])):
    command = entry["command"]
    for flag in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Werror=format-security"):
        if flag not in command:
            missing.setdefault(flag, []).append(entry["file"])
    if level(command) != wanted and not own_level.search(entry["file"]):
        missing.setdefault(f"{wanted} as the last optimisation flag ({level(command)})",
                           []).append(entry["file"])
for flag, files in missing.items():
    print(f"package: {len(files)} objects without {flag}, e.g. {files[0]}", file=sys.stderr)
sys.exit(1 if missing else 0)
PY

# Every binary has the distribution's hardening.
if [ -n "$hardened" ]; then
    binaries=0
    while IFS= read -r -d '' file; do
        if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
            # (control-flow protection is not among the flags of Debian 12's dpkg-buildflags)
            if ! report="$(hardening-check --nocfprotection "$file")"; then
                grep -q 'Fortify Source functions: no, only unprotected functions found' <<<"$report" \
                    && hardening-check --quiet --nocfprotection --nofortify "$file" \
                    || { echo "$report"; fail "$file lacks hardening"; }
                echo "package: $(basename "$file"): nothing the compiler could fortify (built with it)"
            fi
            binaries=$((binaries + 1))
        fi
    done < <(find "$root" -type f -print0)
    [ "$binaries" -gt 0 ] || fail "no binary in the package"
    echo "package: hardening-check passed on $binaries binaries"
else
    echo "package: hardening not checked: $build is not built with the distribution's flags" \
        "(scripts/package.sh's release build is)"
fi

for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$entry does not validate"
done
# Installing the entries changes no document's default opener.
bash "$src/tests/package/mimedefaults.sh" "$root/usr/share"
metainfo="$root"/usr/share/metainfo/com.quorvella.Quorvella.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "the metainfo does not validate"
# Its screenshots are the pictures of docs/, as the web site publishes them.
screenshots="$(sed -n 's|.*<image [^>]*>https://[^<]*/\([^/<]*\)</image>.*|\1|p' "$metainfo")"
[ -n "$screenshots" ] || fail "the metainfo shows no screenshot"
for picture in $screenshots; do
    [ -f "$src/docs/$picture" ] || fail "the metainfo's screenshot $picture is not a picture of docs/"
done
grep -q '<release version="'"$(dpkg-deb --field "$deb" Version)"'"' "$metainfo" \
    || fail "the metainfo has no release of the package's version"
# The program signs in to an online service, which knows the user: the content rating says so.
grep -Eq '<content_attribute id="social-info">(mild|moderate|intense)<' "$metainfo" \
    || fail "the metainfo's content rating does not say that the program shares user information"
# Every icon has its true holder and licence; the program's own licence says what it allows.
python3 "$src/tests/package/copyrightcheck.py" "$root/usr/share/doc/quorvella/copyright" \
    "$src/resources/icons" /usr/share/icons || fail "the copyright file is not true"

# The installed program answers --help, and the manual page names every command it lists.
[ "$(readlink -f "$root/usr/bin/quorvella")" = "$root/usr/lib/quorvella/quorvella" ] \
    || fail "/usr/bin/quorvella does not lead to the program"
"$root/usr/bin/quorvella" --help > "$work/help" || fail "quorvella --help failed"
grep -q -- '--capture-screenshot' "$work/help" || fail "--help lists no commands"
zcat "$root/usr/share/man/man1/quorvella.1.gz" | sed 's/\\-/-/g' > "$work/man"
for option in $(grep -o -- '^  --[a-z-]*' "$work/help"); do
    grep -q -- "$option" "$work/man" || fail "the manual page lacks $option"
done
[ "$("$root/usr/bin/quorvella" --version)" = "quorvella $(dpkg-deb --field "$deb" Version)" ] \
    || fail "quorvella --version does not give the package's version"
# Each command has a manual page of its own with its options, exit statuses (those its --help
# names, where it names them), the log file and what to read next.
"$root/usr/bin/quorvella-share" --help > "$work/share-help" || fail "quorvella-share --help failed"
zcat "$root/usr/share/man/man1/quorvella-share.1.gz" | sed 's/\\-/-/g' > "$work/share-man"
grep -q '^\.so ' "$work/share-man" && fail "quorvella-share's manual page is another's"
for option in $(grep -o -- '^  -[-a-z, ]*' "$work/share-help" | tr ',' ' '); do
    grep -q -- "$option" "$work/share-man" || fail "quorvella-share's manual page lacks $option"
done
sed -n '/^Exit status: /,/^$/p' "$work/share-help" | grep -o '\b[0-9]\+ ' | sort -u \
    > "$work/share-statuses"
[ -s "$work/share-statuses" ] || fail "quorvella-share --help names no exit status"
for page in man share-man; do
    for section in 'EXIT STATUS' 'SEE ALSO' 'FILES'; do
        grep -q "^\.SH \"\?$section" "$work/$page" || fail "the manual page ($page) lacks $section"
    done
    grep -q 'Quorvella/Logs/message\.log' "$work/$page" || fail "the manual page ($page) does not name the log"
done
while read -r status; do
    sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$work/share-man" | grep -qx "\.B $status" \
        || fail "quorvella-share's manual page lacks exit status $status"
done < "$work/share-statuses"

# bash completes the command's options.
bash "$src/tests/package/completioncheck.sh" "$root"

# The installed program starts to its tray icon, with its own settings in a scratch home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QUORVELLA_SITE_ORIGIN=http://127.0.0.1:9
# A call to the program's bus name starts the installed program (the service file's command made
# the unpacked one's).
services="$work/services/dbus-1/services"
mkdir -p "$services"
service="$root/usr/share/dbus-1/services/com.quorvella.Quorvella.service"
grep -qx 'Exec=/usr/bin/env QUORVELLA_AT_LOGIN=1 /usr/bin/quorvella' "$service" \
    || fail "the bus service file does not start /usr/bin/quorvella"
sed "s|/usr/bin/quorvella|$root/usr/bin/quorvella|" "$service" > "$services/com.quorvella.Quorvella.service"
XDG_DATA_DIRS="$work/services:$root/usr/share:/usr/share" bash "$src/scripts/with-xvfb.sh" \
    dbus-run-session -- bash "$src/tests/package/buscheck.sh" "$root" "$work" \
    || fail "the bus did not start the program"

cat > "$work/tray.sh" <<'TRAY'
set -euo pipefail
# The panel first: on a busy machine the new display can turn a client away at its first
# try, so the panel is started again until its window stands.
panel_up() { xwininfo -root -tree | grep '"panel"' >/dev/null; }
for _ in $(seq 1 5); do
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true &
    tray_pid=$!
    for _ in $(seq 1 50); do
        panel_up && break
        kill -0 "$tray_pid" 2>/dev/null || break
        sleep 0.2
    done
    panel_up && break
    kill "$tray_pid" 2>/dev/null || true
    sleep 1
done
panel_up || { echo "package: the panel did not start" >&2; exit 1; }
"$1" > "$2/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 1 600); do
    panel=$(xwininfo -root -tree | awk '/"panel"/ {print $1; exit}')
    if [ -n "$panel" ] && xwininfo -id "$panel" -tree | grep -qi '"quorvella"'; then
        echo "package: the installed program's icon is in the tray"
        # Its log names it as it started (written apart from the program's work).
        for _ in $(seq 1 300); do
            grep -q 'Application Started: ' "$XDG_CACHE_HOME/Quorvella/Logs/message.log" 2>/dev/null && break
            sleep 0.2
        done
        # The program ends on SIGTERM by its own way out (edits kept, the log closed): the next
        # check starts a program of its own, which must not find this one still running.
        kill "$program_pid" "$tray_pid"
        ( sleep 30; kill -9 "$program_pid" ) >/dev/null 2>&1 &
        watchdog=$!
        status=0
        wait "$program_pid" || status=$?
        kill "$watchdog" 2>/dev/null || true
        if [ "$status" -eq 137 ]; then
            echo "package: the program did not end within 30 s of SIGTERM" >&2
            exit 1
        fi
        exit 0
    fi
    kill -0 "$program_pid" 2>/dev/null || { cat "$2/program.log"; exit 1; }
    sleep 0.2
done
xwininfo -root -tree >&2
cat "$2/program.log" >&2
kill "$program_pid" "$tray_pid"
exit 1
TRAY
dbus-run-session -- bash "$src/scripts/with-xvfb.sh" bash "$work/tray.sh" \
    "$root/usr/bin/quorvella" "$work" || fail "the installed program showed no tray icon"
# Every picture type the file manager offers to annotate opens in the installed program.
dbus-run-session -- bash "$src/scripts/with-xvfb.sh" bash "$src/tests/package/annotatecheck.sh" \
    "$root" "$work" || fail "the program does not open every picture type it is offered"
# The version the program gives the web service and its log is the package's.
started="$(grep -o 'Application Started: [^ ]*' "$XDG_CACHE_HOME/Quorvella/Logs/message.log" | tail -n1)"
[ "$started" = "Application Started: Quorvella/$(dpkg-deb --field "$deb" Version)" ] \
    || fail "the log says \"$started\" in the package of version $(dpkg-deb --field "$deb" Version)"
echo "package: $(basename "$deb") $(du -k "$deb" | cut -f1) KiB, checks passed"
