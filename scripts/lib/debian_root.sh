# shellcheck shell=bash
# Shared by scripts/try_fresh_clone.sh and scripts/try_package.sh: a fresh
# Debian root made with debootstrap, with the kernel's file systems mounted
# in it while it is used. Source it; it defines functions only. Needs root.

# debian_root_mirror [URI]: prints URI, else the Debian archive this machine's
# apt configuration uses (the first Debian release it lists).
debian_root_mirror() {
    if [ -n "${1:-}" ]; then
        printf '%s\n' "$1"
        return 0
    fi
    local uri
    uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(ORIGIN)' |
        awk '$3 == "Debian" && $2 !~ /-/ {print $1; exit}')
    if [ -z "$uri" ]; then
        echo "no Debian archive in this machine's apt configuration; give one as an argument" >&2
        return 1
    fi
    printf '%s\n' "$uri"
}

# debian_root_make ROOT RELEASE MIRROR DEBOOTSTRAP_OPTION...: a new root of
# RELEASE in ROOT (which must not exist yet), with apt's package lists read.
debian_root_make() {
    local root=$1 release=$2 mirror=$3
    shift 3
    if ! command -v debootstrap > /dev/null; then
        apt-get install -y -qq debootstrap
    fi
    debootstrap "$@" "$release" "$root" "$mirror"
    echo "deb $mirror $release main" > "$root/etc/apt/sources.list"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

debian_root_mounted=()

# debian_root_mount ROOT: mounts /proc and /sys in ROOT and this machine's
# /dev with what is mounted under it (/dev/pts, /dev/shm), as slaves, so that
# nothing mounted or unmounted in ROOT reaches the machine's own;
# debian_root_unmount undoes it (call it on exit).
debian_root_mount() {
    local root=$1
    mount -t proc proc "$root/proc" && debian_root_mounted+=("$root/proc")
    mount -t sysfs sysfs "$root/sys" && debian_root_mounted+=("$root/sys")
    mount --rbind /dev "$root/dev" && debian_root_mounted+=("$root/dev")
    mount --make-rslave "$root/dev"
    local folder
    for folder in /dev/pts /dev/shm; do
        mountpoint -q "$root$folder" || { echo "$folder is not mounted in $root" >&2; return 1; }
    done
}

debian_root_unmount() {
    local i
    for ((i = ${#debian_root_mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${debian_root_mounted[i]}" 2>/dev/null || umount -R -l "${debian_root_mounted[i]}"
    done
    debian_root_mounted=()
}

# debian_root_run ROOT COMMAND...: runs COMMAND in ROOT as root, with a plain
# environment.
debian_root_run() {
    local root=$1
    shift
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb "$@"
}
