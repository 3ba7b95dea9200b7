# shellcheck shell=bash
# Shared by the setup scripts: a per-user cache of the dependencies they
# build, so that a new clone on this machine copies what another clone built.
# Source it; it defines functions only.
#
# The cache is ${XDG_CACHE_HOME:-$HOME/.cache}/pindle. Each entry is a folder
# NAME-KEY, KEY being a hash of everything that goes into the build, with
#   tree/      the built files, as the build left them in its clone
#   origin     the absolute folder they were built in
#   manifest   type, mode and link target of everything in tree/, and the
#              checksum of every file
#   complete   the key, written last
# An entry is written under a temporary name and renamed into place once it
# is whole. Its copy in a clone is checked against the manifest before use;
# an entry that fails is built again. NAME-KEY.lock beside it is locked while
# the entry is built or copied. PINDLE_DEPS_CACHE=off leaves the cache alone
# and builds in the clone.

DEPS_CACHE_FORMAT=1

deps_cache_root() {
    printf '%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}/pindle"
}

# deps_cache_key NAME: prints the key of the build NAME made from what is
# read on stdin (versions, options, patches, tool versions, build scripts).
# The compiler and linker flags of the environment, which CMake and meson
# start from, go in too where they are set.
deps_cache_key() {
    {
        printf 'pindle-deps-cache %s %s\n' "$DEPS_CACHE_FORMAT" "$1"
        cat
        local flags
        for flags in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
            if [ -n "${!flags:-}" ]; then
                printf '%s=%s\n' "$flags" "${!flags}"
            fi
        done
    } | sha256sum | cut -c1-64
}

# deps_cache_manifest FOLDER: prints what the checks compare.
deps_cache_manifest() {
    (
        cd "$1" || exit 1
        find . -printf '%y %m %p\t%l\n' | LC_ALL=C sort || exit 1
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum -- || exit 1
    )
}

# deps_cache_build DEST BUILD...: runs BUILD with DEST gone; fails when
# BUILD fails or makes no DEST.
deps_cache_build() {
    local dest=$1 status
    shift
    rm -rf -- "$dest"
    mkdir -p -- "$(dirname -- "$dest")"
    # Run plainly, so that `set -e` in the build stays in force.
    "$@"
    status=$?
    if [ "$status" -ne 0 ]; then
        return "$status"
    fi
    if [ ! -d "$dest" ]; then
        echo "deps-cache: the build made no $dest" >&2
        return 1
    fi
}

# deps_cache_publish DEST ENTRY KEY: keeps DEST as the cache entry ENTRY.
deps_cache_publish() {
    local dest=$1 entry=$2 key=$3 tmp
    tmp=$(mktemp -d "$entry.tmp.XXXXXX") || return 1
    cp -a -- "$dest" "$tmp/tree" &&
        printf '%s\n' "$dest" > "$tmp/origin" &&
        deps_cache_manifest "$tmp/tree" > "$tmp/manifest" &&
        printf '%s\n' "$key" > "$tmp/complete" &&
        mv -T -- "$tmp" "$entry" ||
        { rm -rf -- "$tmp"; return 1; }
}

# deps_cache_restore ENTRY KEY DEST: makes DEST a checked copy of ENTRY,
# with the folder it was built in replaced by DEST in its text files and
# links. Fails, leaving DEST alone, when ENTRY is not whole.
deps_cache_restore() {
    local entry=$1 key=$2 dest=$3 new origin link target
    new="$dest.deps-cache-new"
    [ -f "$entry/complete" ] && [ "$(cat -- "$entry/complete")" = "$key" ] &&
        [ -f "$entry/manifest" ] && [ -f "$entry/origin" ] && [ -d "$entry/tree" ] || return 1
    origin=$(cat -- "$entry/origin")
    rm -rf -- "$new"
    mkdir -p -- "$(dirname -- "$dest")" || return 1
    if ! cp -a -- "$entry/tree" "$new" ||
        ! deps_cache_manifest "$new" | cmp -s - "$entry/manifest"; then
        rm -rf -- "$new"
        return 1
    fi
    if [ -n "$origin" ] && [ "$origin" != "$dest" ]; then
        # grep finds nothing: status 1; fails: status 2.
        { grep -rlIFZ -e "$origin" -- "$new" || [ $? -eq 1 ]; } |
            OLD=$origin NEW=$dest xargs -0 -r perl -pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/g' ||
            { rm -rf -- "$new"; return 1; }
        while IFS= read -r -d '' link; do
            target=$(readlink -- "$link")
            if [[ $target == "$origin"* ]]; then
                ln -sfn -- "$dest${target#"$origin"}" "$link" || { rm -rf -- "$new"; return 1; }
            fi
        done < <(find "$new" -type l -print0)
    fi
    rm -rf -- "$dest" && mv -T -- "$new" "$dest"
}

# deps_cache_fill NAME KEY DEST BUILD...: makes the folder DEST hold what the
# command BUILD builds into it (BUILD makes DEST; it is gone when BUILD
# starts). KEY is a hex hash of everything that goes into the build
# (deps_cache_key). When DEST already holds the build of KEY nothing is done;
# else DEST is copied from the cache entry NAME-KEY when that entry passes its
# checks, or BUILD is run and its result kept as the entry. One process at a
# time builds or copies an entry; a second one waits for the first and then
# copies its result. Call it plainly, not in a condition, so that `set -e`
# holds in BUILD.
deps_cache_fill() {
    local name=$1 key=$2 dest=$3 root entry="" fd="" stamp status
    shift 3
    if [[ ! $name =~ ^[a-z0-9][a-z0-9-]*$ ]] || [[ ! $key =~ ^[0-9a-f]{64}$ ]]; then
        echo "deps-cache: bad name or key: '$name' '$key'" >&2
        return 1
    fi
    # The folder as the build scripts name it ($PWD, links not resolved), so
    # that the copies rewrite the names the build wrote into its files.
    case $dest in
        /*) ;;
        *) dest=$PWD/$dest ;;
    esac
    dest=$(realpath -m -s -- "$dest") || return 1
    stamp="$dest/.deps-cache-key"
    if [ -f "$stamp" ] && [ "$(cat -- "$stamp")" = "$key" ]; then
        return 0
    fi

    root=$(deps_cache_root)
    if [ "${PINDLE_DEPS_CACHE:-on}" != off ]; then
        if mkdir -p -- "$root" 2>/dev/null && : 2>/dev/null >> "$root/$name-$key.lock"; then
            entry="$root/$name-$key"
            exec {fd}>> "$entry.lock"
            flock "$fd"
            # Another setup in this clone may have filled DEST meanwhile.
            if [ -f "$stamp" ] && [ "$(cat -- "$stamp")" = "$key" ]; then
                exec {fd}>&-
                return 0
            fi
            if deps_cache_restore "$entry" "$key" "$dest"; then
                exec {fd}>&-
                echo "deps-cache: $name copied from $entry"
                printf '%s\n' "$key" > "$stamp"
                return 0
            fi
            if [ -e "$entry" ]; then
                echo "deps-cache: $entry is not whole; building it again" >&2
            fi
            rm -rf -- "$entry" "$entry".tmp.*
        else
            echo "deps-cache: cannot write to $root; building without the cache" >&2
        fi
    fi

    deps_cache_build "$dest" "$@"
    status=$?
    if [ "$status" -eq 0 ] && [ -n "$entry" ]; then
        deps_cache_publish "$dest" "$entry" "$key" ||
            echo "deps-cache: could not keep $name in $root" >&2
    fi
    if [ -n "$fd" ]; then
        exec {fd}>&-
    fi
    if [ "$status" -ne 0 ]; then
        return "$status"
    fi
    printf '%s\n' "$key" > "$stamp"
}

# deps_cache_fill_fetched NAME DEST RECIPE RESOLVE BUILD...: deps_cache_fill
# for a build made from Debian source packages, whose exact versions are only
# known once the archive is asked (it keeps the current revision of a release
# alone). RECIPE prints everything else that goes into the build; RESOLVE
# finds the versions to fetch and sets DEPS_CACHE_FETCHED to them, one
# "package version" a line (it fails, saying what is missing, when the
# archive has none that fits). The key is made from both, so the entry names
# what was fetched; DEST/.deps-fetched keeps the versions, and a DEST built
# from this recipe is left alone without asking the archive again. Call it
# plainly, as deps_cache_fill.
deps_cache_fill_fetched() {
    local name=$1 dest=$2 recipe=$3 resolve=$4 key
    shift 4
    if [ -f "$dest/.deps-fetched" ] && [ -f "$dest/.deps-cache-key" ]; then
        key=$({ "$recipe"; cat -- "$dest/.deps-fetched"; } | deps_cache_key "$name")
        if [ "$key" = "$(cat -- "$dest/.deps-cache-key")" ]; then
            return 0
        fi
    fi
    DEPS_CACHE_FETCHED=
    "$resolve"
    if [ -z "$DEPS_CACHE_FETCHED" ]; then
        echo "deps-cache: $name: no versions found to fetch" >&2
        return 1
    fi
    key=$({ "$recipe"; printf '%s\n' "$DEPS_CACHE_FETCHED"; } | deps_cache_key "$name")
    deps_cache_fill "$name" "$key" "$dest" deps_cache_build_fetched "$dest" "$DEPS_CACHE_FETCHED" "$@"
}

# deps_cache_build_fetched DEST FETCHED BUILD...: runs BUILD, then notes in
# DEST the versions it was made from.
deps_cache_build_fetched() {
    local dest=$1 fetched=$2 status
    shift 2
    # Run plainly, so that `set -e` in the build stays in force.
    "$@"
    status=$?
    if [ "$status" -ne 0 ]; then
        return "$status"
    fi
    printf '%s\n' "$fetched" > "$dest/.deps-fetched"
}
