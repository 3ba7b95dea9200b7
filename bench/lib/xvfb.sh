# An X server of the bench scripts' own. Sourced; `start_xvfb NAME WORK_DIR`
# sets $display and $xvfb_pid, `stop_xvfb` ends the server.

start_xvfb() {
    local name=$1 work=$2
    # Xvfb picks a free display itself and writes its number once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
        grep -q . "$work/display" 2>/dev/null && break
        sleep 0.1
    done
    if ! grep -q . "$work/display"; then
        echo "$name: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    display=":$(head -n 1 "$work/display")"
}

stop_xvfb() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
