#!/usr/bin/env bash
# The commands of the README's "Building" section (make run, make test, make
# dist) work on a machine that
# has git but no make, as a fresh Debian arrives: each ends up running make
# with its target, having installed make through apt first, and on a machine
# with make they run it without asking apt. The commands run in a PATH
# holding every tool of this machine except make, with stand-ins for apt-get
# (which "installs" a make that notes how it was called) and sudo.
# Usage: readme_commands_test.sh [SOURCE_DIR]
set -uo pipefail
source_dir=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The commands: the first shell block after "## Building", comments dropped.
mapfile -t commands < <(awk '
    /^## Building$/ { section = 1; next }
    section && /^```sh/ { block = 1; next }
    block && /^```/ { exit }
    block { sub(/[ \t]*#.*/, ""); if ($0 != "") print }' "$source_dir/README.md")
for target in run test; do
    printf '%s\n' "${commands[@]}" | grep -q " $target\$" ||
        fail "no command for make $target in the README's Building section: ${commands[*]}"
done

# Every tool of this machine but make, apt-get and sudo.
tools="$top/tools"
mkdir -p "$tools"
for folder in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
    # A name met twice (/bin is /usr/bin on a merged /usr) keeps its first.
    ln -s -t "$tools" "$folder"/* 2> /dev/null
done
rm -f "$tools/make" "$tools/apt-get" "$tools/sudo"

# A make that notes its arguments; apt-get that notes its own and installs
# that make when asked for it; sudo that runs the command.
cat > "$top/fake-make" <<'STUB'
#!/bin/sh
echo "$*" >> "$STATE/make"
STUB
cat > "$top/fake-apt-get" <<'STUB'
#!/bin/sh
echo "$*" >> "$STATE/apt-get"
case " $* " in
    *" install "*" make "* | *" install "*" make") cp "$FAKE_MAKE" "$TOOLS/make" ;;
esac
STUB
printf '#!/bin/sh\nexec "$@"\n' > "$top/fake-sudo"
chmod +x "$top"/fake-*

# with_make: the machine has make already, or not.
for with_make in false true; do
    for command in "${commands[@]}"; do
        name="$command, make installed: $with_make"
        # The stand-ins, and make once installed, in a folder of the case's own.
        stubs="$top/case-$with_make-${command//[^a-z]/_}"
        state="$stubs.state"
        mkdir -p "$stubs" "$state"
        cp "$top/fake-apt-get" "$stubs/apt-get"
        cp "$top/fake-sudo" "$stubs/sudo"
        if $with_make; then cp "$top/fake-make" "$stubs/make"; fi
        target=${command##* }
        (cd "$source_dir" && env -i PATH="$stubs:$tools" STATE="$state" TOOLS="$stubs" FAKE_MAKE="$top/fake-make" HOME="$top" \
            sh -c "$command") > "$state/out" 2>&1
        status=$?
        [ "$status" -eq 0 ] || fail "$name: exit $status: $(cat "$state/out")"
        [ "$(cat "$state/make" 2>/dev/null)" = "$target" ] ||
            fail "$name: make ran as '$(cat "$state/make" 2>/dev/null)', not '$target': $(cat "$state/out")"
        if $with_make; then
            [ ! -e "$state/apt-get" ] || fail "$name: apt-get ran: $(cat "$state/apt-get")"
        else
            grep -q "install .*make" "$state/apt-get" 2>/dev/null ||
                fail "$name: make was not installed through apt-get: $(cat "$state/apt-get" 2>/dev/null)"
        fi
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "README commands: all checks passed"
