"""A desktop for the window tests: Xvfb with a real window manager (openbox),
the program started as a user starts it, input only through X (xdotool) and
observations only from outside: window titles, files on disk, screenshots."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


class DesktopError(AssertionError):
    pass


def _run(args, env, check=True, timeout=30):
    done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, text=True)
    if check and done.returncode != 0:
        raise DesktopError(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


class Desktop:
    """One X server with openbox; `shots` is the folder for screenshots."""

    def __init__(self, shots, width=1280, height=900):
        self.shots = shots
        os.makedirs(shots, exist_ok=True)
        self.step = 0
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"], pass_fds=[write_fd], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise DesktopError("Xvfb did not start")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        self.env["DISPLAY"] = ":" + number
        self.runtime = None
        if "XDG_RUNTIME_DIR" not in self.env:
            self.runtime = tempfile.mkdtemp(prefix="kestrel-xdg-")
            self.env["XDG_RUNTIME_DIR"] = self.runtime
        # Each desktop's window manager keeps its log apart, so that
        # desktops side by side do not write over each other's.
        self.cache = tempfile.mkdtemp(prefix="kestrel-wm-")
        self.env["XDG_CACHE_HOME"] = self.cache
        self.wm = None
        try:
            self._start_window_manager()
        except BaseException:
            self.close()
            raise
        self.pointer = (0, 0)

    def _start_window_manager(self):
        # On a busy machine where servers come and go, openbox now and then
        # cannot open a display that answers other clients, and ends at
        # once: it is started again, as a user would.
        for _ in range(5):
            self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            self.wait(lambda: self.wm.poll() is not None or "_OPENBOX_PID" in _run(
                ["xprop", "-root"], self.env, check=False), "openbox")
            if self.wm.poll() is None:
                return
        log = os.path.join(self.cache, "openbox", "openbox.log")
        said = open(log).read().strip() if os.path.exists(log) else ""
        raise DesktopError(f"openbox ended at each start: {said}")

    def close(self):
        for process in (self.wm, self.xvfb):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        for folder in (self.runtime, self.cache):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)

    # --- waiting and windows -------------------------------------------

    # A wait ends as soon as what it waits for holds; its bound only says
    # when to give up, and is generous, for a machine busy with other builds
    # and sanitizers.
    PATIENCE = 120.0

    def wait(self, condition, what, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.shot("timeout")
        raise DesktopError(f"timed out waiting for {what}")

    def windows(self, title):
        """Visible windows whose whole title is `title`."""
        out = _run(["xdotool", "search", "--onlyvisible", "--name",
                    "^" + re.escape(title) + "$"], self.env, check=False)
        return [int(w) for w in out.split()]

    def shown_by(self, pid):
        """The visible windows of the process `pid` (menus included)."""
        out = _run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], self.env,
                   check=False)
        return [int(w) for w in out.split()]

    def window(self, title, timeout=PATIENCE):
        found = self.wait(lambda: self.windows(title), f"window '{title}'", timeout)
        return found[-1]

    def gone(self, title, timeout=PATIENCE):
        self.wait(lambda: not self.windows(title), f"window '{title}' to close", timeout)

    def geometry(self, window):
        """The client area's absolute place and size (not the frame's)."""
        out = _run(["xwininfo", "-id", str(window)], self.env)
        value = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("w", "Width"), ("h", "Height")):
            value[key] = int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return value

    def active(self):
        return int(_run(["xdotool", "getactivewindow"], self.env, check=False).strip() or 0)

    # --- input --------------------------------------------------------

    def move(self, x, y):
        # Moving onto the pointer's own place never reports back: go there
        # by a detour.
        if (x, y) == self.pointer:
            _run(["xdotool", "mousemove", "--sync", str(x + 3), str(y + 3)], self.env)
        _run(["xdotool", "mousemove", "--sync", str(x), str(y)], self.env)
        self.pointer = (x, y)

    def click(self, x, y, button=1, modifiers=()):
        self.move(x, y)
        held = []
        for key in modifiers:
            held += ["keydown", key, "sleep", "0.1"]
        released = []
        for key in reversed(modifiers):
            released += ["sleep", "0.1", "keyup", key]
        _run(["xdotool", *held, "click", str(button), *released], self.env)
        # Clicks closer together than a double click are taken as one.
        time.sleep(0.6)

    def drag(self, x, y, to_x, to_y):
        self.move(x, y)
        _run(["xdotool", "mousedown", "1"], self.env)
        for step in range(1, 6):
            self.move(x + (to_x - x) * step // 5, y + (to_y - y) * step // 5)
        _run(["xdotool", "mouseup", "1"], self.env)
        time.sleep(0.3)

    def key(self, *keys):
        _run(["xdotool", "key", "--delay", "60", *keys], self.env)
        time.sleep(0.15)

    def type(self, text):
        _run(["xdotool", "type", "--delay", "15", text], self.env)
        time.sleep(0.1)

    # --- pictures -----------------------------------------------------

    def shot(self, name):
        self.step += 1
        path = os.path.join(self.shots, f"{self.step:02d}-{name}.png")
        _run(["import", "-window", "root", path], self.env, check=False)
        return path

    def pixels(self, window):
        """The window's picture as (width, height, rgb bytes)."""
        g = self.geometry(window)
        raw = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"],
                             env=self.env, stdout=subprocess.PIPE, check=True).stdout
        return g["w"], g["h"], raw


class Program:
    """The built program, started from its own binary as a user starts it."""

    def __init__(self, desktop, binary, cwd=None):
        self.desktop = desktop
        self.log = open(os.path.join(desktop.shots, "program.log"), "wb")
        self.process = subprocess.Popen([binary], env=desktop.env, cwd=cwd,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def running(self):
        return self.process.poll() is None

    def wait_end(self, timeout):
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def kill(self):
        if self.running():
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.log.close()
