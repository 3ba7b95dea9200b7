"""What the bench scripts share: the X server's screen read through libX11
(with ctypes: ImageMagick's import takes about half a second per capture,
far too coarse for these timings), the environment the measured programs
run in, starting and stopping them, and their CPU time."""
import ctypes
import os
import signal
import subprocess
import sys

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_ALL_PLANES = 0xFFFFFFFF
_Z_PIXMAP = 2


class Screen:
    """The root window of `display`, read pixel by pixel."""

    def __init__(self, display, name):
        self.connection = _x11.XOpenDisplay(display.encode())
        if not self.connection:
            sys.exit(f"{name}: cannot open display {display}")
        self.root = _x11.XDefaultRootWindow(self.connection)

    def block_is(self, x, y, side, colour):
        """Whether the side x side block at (x, y) is all `colour` (0xRRGGBB)."""
        image = _x11.XGetImage(self.connection, self.root, x, y, side, side, _ALL_PLANES,
                               _Z_PIXMAP)
        same = all(_x11.XGetPixel(image, i, j) & 0xFFFFFF == colour
                   for i in range(side) for j in range(side))
        _x11.XDestroyImage(image)
        return same

    def block(self, x, y, width, height):
        """The raw bytes of the width x height block at (x, y), to compare
        with another read of the same block."""
        image = _x11.XGetImage(self.connection, self.root, x, y, width, height, _ALL_PLANES,
                               _Z_PIXMAP)
        # XImage: int width, height, xoffset, format; char *data; int
        # byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth,
        # bytes_per_line.
        data = ctypes.c_void_p.from_address(image + 16).value
        bytes_per_line = ctypes.c_int.from_address(image + 44).value
        raw = ctypes.string_at(data, bytes_per_line * height)
        _x11.XDestroyImage(image)
        return raw

    def pixel(self, x, y):
        image = _x11.XGetImage(self.connection, self.root, x, y, 1, 1, _ALL_PLANES, _Z_PIXMAP)
        value = _x11.XGetPixel(image, 0, 0) & 0xFFFFFF
        _x11.XDestroyImage(image)
        return value

    def flush(self):
        _x11.XFlush(self.connection)


def program_env(work, display):
    """A private HOME, XDG folders and runtime folder under `work`, and the
    environment that points the measured programs at them and at `display`."""
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display,
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": runtime,
        "GSETTINGS_BACKEND": "memory",
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
    }


def start_program(command, folder, env):
    """Starts `command` in `folder`, its output to stdout.txt and stderr.txt
    there."""
    with open(os.path.join(folder, "stdout.txt"), "w") as out, \
         open(os.path.join(folder, "stderr.txt"), "w") as err:
        return subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)


def stop(program):
    """Asks `program` to end, and ends it if it has not within 5 s."""
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(timeout=5)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()


def threads_cpu_ms(pid):
    """Time on a CPU in ms from the scheduler, summed over all the threads of
    `pid` (llvmpipe draws in threads of its own)."""
    nanoseconds = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                nanoseconds += int(schedstat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return nanoseconds / 1e6


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the row length.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int)]


def region_bytes(screen, x, y, width, height):
    """The raw pixels of a rectangle of the screen, in one read: for telling
    whether an area changed between two looks."""
    image = _x11.XGetImage(screen.connection, screen.root, x, y, width, height, _ALL_PLANES,
                           _Z_PIXMAP)
    fields = ctypes.cast(image, ctypes.POINTER(_XImage)).contents
    raw = ctypes.string_at(fields.data, fields.bytes_per_line * fields.height)
    _x11.XDestroyImage(image)
    return raw
