# Shared by the setup scripts: apt packages and Debian source packages.
# Source it; it defines functions only.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_missing NAME PACKAGE...: installs the packages that are not there yet.
install_missing() {
    local name=$1 package missing=()
    shift
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$name: installing ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"
    fi
}

# private_source_apt FOLDER SUITE: sets the array apt_opts to run apt-get and
# apt-cache on private state in FOLDER, with only the deb-src list of SUITE
# from the distribution's own archive (found in this machine's apt
# configuration), and updates that list (once: a second call with the same
# FOLDER uses the list already there). The machine's own package lists stay
# as they are, and apt checks what it fetches against the signed index.
private_source_apt() {
    local folder=$1 suite=$2 uri keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    apt_opts=(-o "Dir::Etc::SourceList=$folder/sources.list" -o "Dir::Etc::SourceParts=$folder/parts"
              -o "Dir::State::Lists=$folder/lists" -o "Dir::Cache=$folder/cache"
              -o "APT::Sandbox::User=root")
    if [ -f "$folder/updated" ]; then
        return 0
    fi
    mkdir -p "$folder/lists/partial" "$folder/cache/archives/partial" "$folder/parts"
    uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(ORIGIN)' \
          | awk '$3 == "Debian" && $2 !~ /-/ {print $1; exit}')
    if [ -z "$uri" ]; then
        uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 !~ /-/ {print $1; exit}')
    fi
    if [ ! -f "$keyring" ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debian-archive-keyring
    fi
    echo "deb-src [signed-by=$keyring] $uri $suite main" > "$folder/sources.list"
    apt-get "${apt_opts[@]}" -qq update
    : > "$folder/updated"
}

# source_version SUITE PACKAGE UPSTREAM: prints the newest version of the
# source package PACKAGE whose upstream part is UPSTREAM (1.90.1 for
# 1.90.1+ds-1 or 1:1.90.1-2), from the list private_source_apt set up for
# SUITE. The archive keeps only the current version of a package, so the
# Debian revision is whatever it carries today. When it has none, says what it
# has instead and fails.
source_version() {
    local suite=$1 package=$2 upstream=$3 versions candidate version=""
    versions=$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null |
        awk '$1 == "Version:" {print $2}' | sort -u | tr '\n' ' ')
    versions=${versions% }
    for candidate in $versions; do
        if [ "$(upstream_version "$candidate")" = "$upstream" ] &&
            { [ -z "$version" ] || dpkg --compare-versions "$candidate" gt "$version"; }; then
            version=$candidate
        fi
    done
    if [ -z "$version" ]; then
        echo "setup: $suite has no source package $package of version $upstream" \
             "(it has: ${versions:-no $package at all}); the version named in the setup script must change" >&2
        return 1
    fi
    printf '%s\n' "$version"
}

# upstream_version VERSION: VERSION without its epoch and Debian revision,
# and without a repack suffix (+ds, +dfsg): 1.90.1 for 1:1.90.1+ds-1.
upstream_version() {
    local version=${1#*:}
    version=${version%-*}
    printf '%s\n' "${version%%+*}"
}
