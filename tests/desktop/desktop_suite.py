#!/usr/bin/env python3
"""The program on a real desktop, worked only with the mouse and the keyboard.

  desktop_suite.py --bin BUILD/bin --shots FOLDER [--program PATH] [--case NAME ...]

Each case starts Xvfb with openbox and the built kestrelSort, drives it with
X input events at the places where a user sees its controls, and judges it by
what a user can see from outside: windows and their titles, the files on
disk, and screenshots (saved in FOLDER, one per step)."""

import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, DesktopError, Program  # noqa: E402

MAIN = "FarloKR720监控通道合并工具 - Tessaly"
BOX = "kestrelSort"
ABOUT = "关于 kestrelSort"
ADD_TITLE = "添加样本文件(可按住‘Crrl’键多选)"
SCAN_TITLE = "请选择扫描目录"
RESULT_TITLE = "请选择结果目录"

# The main window's template: 320 x 200 dialog units, controls as x, y, w, h.
TEMPLATE = (320, 200)
CONTROLS = {
    "add": (11, 107, 49, 14),
    "browse_scan": (249, 132, 61, 14),
    "browse_result": (249, 157, 61, 14),
    "start": (249, 179, 61, 14),
    "list": (11, 16, 129, 89),
    "background": (95, 110, 2, 2),
}


def fail(message):
    raise DesktopError(message)


def check(condition, message):
    if not condition:
        fail(message)


class Session:
    """One case: a desktop, a folder of recordings and the program."""

    def __init__(self, args, name, recordings=36, copies=0):
        self.args = args
        self.name = name
        self.root = tempfile.mkdtemp(prefix="kestrel-desktop-")
        self.scan = os.path.join(self.root, "scan")
        self.samples = os.path.join(self.root, "samples")
        self.result = os.path.join(self.root, "result")
        # The program keeps the user's choices here, never in the real
        # user's configuration.
        self.config = os.path.join(self.root, "config")
        subprocess.run([os.path.join(args.bin, "make_recordings"), self.scan, self.samples,
                        str(recordings)], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(self.result)
        with open(os.path.join(self.scan, "readme.txt"), "w") as note:
            note.write("not a recording\n")
        # Many names for a few recordings make a scan long enough to be
        # stopped by hand, without writing thousands of files.
        originals = sorted(os.listdir(self.scan))
        for i in range(copies):
            source = originals[i % len(originals)]
            os.link(os.path.join(self.scan, source),
                    os.path.join(self.scan, f"copy{i:05d}-{source}"))
        self.before = self.inventory()
        shots = os.path.join(args.shots, name)
        shutil.rmtree(shots, ignore_errors=True)
        self.desktop = Desktop(shots)
        self.desktop.env["XDG_CONFIG_HOME"] = self.config
        self.program = Program(self.desktop, args.program, cwd=self.root)
        self.main = self.desktop.window(MAIN)
        self.desktop.shot("started")

    def close(self):
        if not self.program.running():
            print(f"  the program had ended with status {self.program.process.returncode}")
        self.program.kill()
        self.desktop.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the main window's controls, where the user sees them ------------

    def at(self, control):
        g = self.desktop.geometry(self.main)
        x, y, w, h = CONTROLS[control]
        return (g["x"] + round((x + w / 2) * g["w"] / TEMPLATE[0]),
                g["y"] + round((y + h / 2) * g["h"] / TEMPLATE[1]))

    def click(self, control, button=1):
        self.desktop.click(*self.at(control), button=button)

    def close_box(self):
        """The window manager's close button of the main window."""
        g = self.desktop.geometry(self.main)
        self.desktop.click(g["x"] + g["w"] - 11, g["y"] - 10)

    # --- dialogs -----------------------------------------------------

    def answer_box(self, keys, shot):
        box = self.desktop.window(BOX)
        self.desktop.shot(shot)
        check(self.desktop.active() == box, "the box does not have the keyboard")
        self.desktop.key(*keys)
        self.desktop.gone(BOX)

    def cancel(self, title):
        """Escape until the dialog has gone: the first may only close the
        name completion's list."""
        for _ in range(3):
            if not self.desktop.windows(title):
                return
            self.desktop.key("Escape")
            time.sleep(0.3)
        self.desktop.gone(title)

    def click_for_window(self, control, title):
        """Clicks `control` and returns the window titled `title` it opens.
        A click that comes in the moment after a dialog has closed is now
        and then never seen by the program (the screenshot shows the main
        window active and nothing opened); such a click is made once more,
        said in a screenshot, so that the case tests what it is about."""
        self.click(control)
        if not self.desktop.windows(title):
            try:
                return self.desktop.window(title, timeout=10)
            except DesktopError:
                self.desktop.shot("click-not-seen")
                self.click(control)
        return self.desktop.window(title)

    def choose_folder(self, button, title, path):
        browser = self.click_for_window(button, title)
        self.desktop.wait(lambda: self.desktop.active() == browser, "the browser to take input")
        self.desktop.type(path)
        self.desktop.shot("browser-typed")
        self.desktop.key("Return")
        self.desktop.gone(title)

    def open_file_dialog(self):
        dialog = self.click_for_window("add", ADD_TITLE)
        self.desktop.wait(lambda: self.desktop.active() == dialog, "the file dialog's focus")
        return dialog

    def add_one_sample(self, path):
        self.open_file_dialog()
        self.desktop.type(path)
        self.desktop.shot("sample-typed")
        self.desktop.key("Return")
        self.desktop.gone(ADD_TITLE)

    def add_note_as_sample(self):
        """Adds a text file, which gives no picture, as the first sample."""
        note = os.path.join(self.samples, "notes.txt")
        with open(note, "w") as out:
            out.write("not a recording\n")
        self.add_one_sample(note)
        return note

    def add_samples_with_ctrl(self, folder, names):
        """Picks several files in the file dialog's list with Ctrl held."""
        dialog = self.open_file_dialog()
        self.desktop.type(folder + "/")
        self.desktop.key("Return")  # into the folder
        self.desktop.type(names[0])  # the list shows the named file chosen
        top, pitch, x = self.desktop.wait(lambda: self.selected_row(dialog),
                                          "the typed name's row to be chosen")
        first = sorted(os.listdir(folder)).index(names[0])
        self.desktop.click(x, top + pitch // 2)
        for name in names[1:]:
            row = sorted(os.listdir(folder)).index(name) - first
            self.desktop.click(x, top + row * pitch + pitch // 2, modifiers=("ctrl",))
        self.desktop.shot("samples-picked-with-ctrl")
        self.desktop.key("Return")
        self.desktop.gone(ADD_TITLE)

    def field_has_keyboard(self, dialog):
        """Whether the dialog draws its name field with the keyboard's frame:
        two thin highlighted lines, its top and bottom edges, which a chosen
        row's band is not."""
        width, height, raw = self.desktop.pixels(dialog)

        def lit(y):
            line = raw[y * width * 3:(y + 1) * width * 3]
            return sum(1 for x in range(width) if line[3 * x + 2] > 150 and line[3 * x] < 120
                       and line[3 * x + 1] < 190) > width // 3

        lines = [y for y in range(1, height - 1) if lit(y) and not lit(y - 1) and not lit(y + 1)]
        return len(lines) >= 2

    def type_before_active(self, dialog, text):
        """Types `text` into `dialog` while another program's window is the
        active one, then makes the dialog active and confirms with Enter: a
        path typed or pasted the moment a dialog appears, before the window
        manager has made it the active window, in an order forced, not
        hoped for."""
        other = subprocess.Popen(["xmessage", "-title", "elsewhere", "another program"],
                                 env=self.desktop.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            note = self.desktop.window("elsewhere")
            subprocess.run(["xdotool", "windowactivate", "--sync", str(note)],
                           env=self.desktop.env, check=True, timeout=30)
            self.desktop.wait(lambda: not self.field_has_keyboard(dialog),
                              "the dialog to show it has lost the keyboard")
            self.desktop.shot("dialog-inactive")
            subprocess.run(["xdotool", "type", "--window", str(dialog), "--delay", "15", text],
                           env=self.desktop.env, check=True, timeout=120)
            self.desktop.shot("typed-before-active")
        finally:
            other.terminate()
            other.wait()
        subprocess.run(["xdotool", "windowactivate", "--sync", str(dialog)],
                       env=self.desktop.env, check=True, timeout=30)
        self.desktop.wait(lambda: self.desktop.active() == dialog, "the dialog to take input")
        self.desktop.key("Return")

    def selected_row(self, dialog):
        """Where the file list draws its chosen row: its top, the row height
        (from the height of the highlight) and a point inside it, on screen;
        None while no row is drawn chosen."""
        width, height, raw = self.desktop.pixels(dialog)
        rows = []
        for y in range(height):
            line = raw[y * width * 3:(y + 1) * width * 3]
            blue = [x for x in range(width)
                    if line[3 * x + 2] > 150 and line[3 * x] < 120 and line[3 * x + 1] < 190]
            if len(blue) > width // 3:
                rows.append((y, blue[0], blue[-1]))
        if not rows:
            return None
        # The first band of highlighted lines; focus frames further down are
        # one line high and come later.
        top = bottom = rows[0][0]
        for y, _, _ in rows[1:]:
            if y != bottom + 1:
                break
            bottom = y
        check(bottom - top >= 8, "the chosen row is too thin to be a row")
        g = self.desktop.geometry(dialog)
        x = g["x"] + (rows[0][1] + rows[0][2]) // 2
        return g["y"] + top, bottom - top + 1, x

    # --- the files on disk -------------------------------------------

    def inventory(self):
        """Every recording by inode, with the places it lies."""
        found = {}
        for folder, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(folder, name)
                if path.startswith((self.samples, self.config)):
                    continue
                found.setdefault(os.lstat(path).st_ino, []).append(path)
        return found

    def check_nothing_lost(self):
        after = self.inventory()
        check(set(after) == set(self.before), "a recording was lost or made up")
        for inode, places in after.items():
            check(len(places) == len(self.before[inode]),
                  f"a recording lies in {len(places)} places: {places}")

    def sorted_folders(self):
        return {name: sorted(os.listdir(os.path.join(self.result, name)))
                for name in sorted(os.listdir(self.result))}

    def start_long_scan(self):
        """All samples, both folders, start; returns once a file has moved."""
        self.add_samples_with_ctrl(self.samples, sorted(os.listdir(self.samples)))
        self.choose_folder("browse_scan", SCAN_TITLE, self.scan)
        self.choose_folder("browse_result", RESULT_TITLE, self.result)
        self.click("start")
        self.desktop.wait(lambda: any(not n.startswith(".")
                                      for d in os.listdir(self.result)
                                      for n in os.listdir(os.path.join(self.result, d))),
                          "the first move")

    def restart(self):
        """Quits the program as a user does and starts it again."""
        self.close_box()
        self.desktop.window(BOX)
        self.desktop.key("alt+y")
        check(self.program.wait_end(10), "the program did not end to be restarted")
        self.program.kill()
        self.program = Program(self.desktop, self.args.program, cwd=self.root)
        self.main = self.desktop.window(MAIN)
        self.desktop.shot("restarted")

    def open_system_menu(self):
        shown = self.desktop.shown_by(self.program.process.pid)
        self.click("background", button=3)
        self.desktop.wait(lambda: len(self.desktop.shown_by(self.program.process.pid)) > len(shown),
                          "the menu to open")

    def run_to_summary(self, timeout=120):
        self.click("start")
        self.desktop.wait(lambda: self.desktop.windows(BOX) or None, "the summary", timeout)
        self.desktop.shot("summary")


# --- the cases ---------------------------------------------------------------


def case_first_scan(args):
    """The README's first scan, by mouse and keyboard only."""
    s = Session(args, "first-scan")
    try:
        samples = sorted(os.listdir(s.samples))
        s.add_one_sample(os.path.join(s.samples, samples[0]))
        s.add_samples_with_ctrl(s.samples, samples[1:])
        s.desktop.shot("three-samples")
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        s.desktop.shot("folders-chosen")
        s.click("start")
        time.sleep(0.3)
        s.desktop.shot("scanning")
        s.desktop.wait(lambda: s.desktop.windows(BOX) or None, "the summary", 120)
        s.desktop.shot("summary")
        s.answer_box(["Return"], "summary-answered")
        sorted_ = s.sorted_folders()
        check(list(sorted_) == ["样本-1", "样本-2", "样本-3"], f"result folders: {list(sorted_)}")
        for camera in (1, 2, 3):
            names = sorted_[f"样本-{camera}"]
            check(names and all(f"-ch{camera}." in n for n in names),
                  f"camera {camera} got {names}")
        check(os.listdir(s.scan) == ["readme.txt"], f"left behind: {os.listdir(s.scan)}")
        s.check_nothing_lost()
        s.desktop.shot("idle-after-scan")
    finally:
        s.close()


def case_cancelled_browsers_and_start_checks(args):
    """Cancelled dialogs change nothing; a start without input only asks."""
    s = Session(args, "start-checks", recordings=6)
    try:
        # Straight after start the keyboard is on the first control.
        s.desktop.key("space")
        s.desktop.window(ADD_TITLE)
        s.desktop.shot("space-opens-file-dialog")
        s.cancel(ADD_TITLE)

        s.click("start")
        s.answer_box(["Return"], "no-sample")
        s.add_one_sample(os.path.join(s.samples, sorted(os.listdir(s.samples))[0]))
        s.click("start")
        s.answer_box(["Return"], "no-scan-folder")
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        # A browser that is cancelled leaves the field as it was.
        s.click("browse_scan")
        s.desktop.window(SCAN_TITLE)
        s.desktop.type("/tmp")
        s.cancel(SCAN_TITLE)
        s.click("browse_result")
        s.desktop.window(RESULT_TITLE)
        s.desktop.shot("result-browser-open")
        s.cancel(RESULT_TITLE)
        s.click("start")
        s.answer_box(["Return"], "no-result-folder")
        check(os.listdir(s.result) == [], "a start without a result folder changed files")
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        s.run_to_summary()
        s.answer_box(["Return"], "summary")
        check(os.listdir(s.result) == ["样本-1"], "the cancelled browser changed the scan folder")
        check(len(os.listdir(os.path.join(s.result, "样本-1"))) > 0, "nothing was sorted")
        s.check_nothing_lost()
    finally:
        s.close()


def case_browser_leaves_the_window_usable(args):
    """An open folder browser blocks nothing: the main window still works."""
    s = Session(args, "browser-open", recordings=3)
    try:
        s.click("browse_scan")
        browser = s.desktop.window(SCAN_TITLE)
        s.desktop.shot("browser-open")
        # Drag the browser aside by its title bar, then use the main window.
        g = s.desktop.geometry(browser)
        s.desktop.drag(g["x"] + 40, g["y"] - 10, g["x"] + 40 + 380, g["y"] + 150)
        s.desktop.shot("browser-dragged")
        s.click("add")
        s.desktop.window(ADD_TITLE)
        s.desktop.shot("file-dialog-over-browser")
        s.cancel(ADD_TITLE)
        s.desktop.wait(lambda: browser in s.desktop.windows(SCAN_TITLE), "the browser to stay")
        g = s.desktop.geometry(browser)
        s.desktop.click(g["x"] + g["w"] // 2, g["y"] - 10)  # its title bar
        s.desktop.wait(lambda: s.desktop.active() == browser, "the browser to be raised")
        s.desktop.type(s.scan)
        s.desktop.key("Return")
        s.desktop.gone(SCAN_TITLE)
    finally:
        s.close()


# Enough names that a scan outlasts the clicks and keys of a case.
LONG_SCAN = dict(recordings=36, copies=12000)


def case_stop_no_then_yes(args):
    """No goes on, Yes stops: no move starts after it. A user's file whose
    name looks like the program's temporaries stays where it is."""
    s = Session(args, "stop", **LONG_SCAN)
    planted = os.path.join(s.result, "样本-1", ".kestrelSort-move-notes.txt")
    os.makedirs(os.path.dirname(planted))
    with open(planted, "w") as note:
        note.write("a user's notes\n")
    s.before = s.inventory()
    try:
        s.start_long_scan()
        s.desktop.shot("scanning")
        s.click("start")  # now 停止扫描
        s.desktop.window(BOX)
        s.desktop.shot("stop-question")
        s.desktop.key("alt+n")
        s.desktop.gone(BOX)
        count = len(os.listdir(s.scan))
        s.desktop.wait(lambda: len(os.listdir(s.scan)) < count - 5, "the scan to go on after No")
        s.click("start")
        s.desktop.window(BOX)
        s.desktop.key("alt+y")
        # The summary follows, under the same caption.
        s.desktop.wait(lambda: s.desktop.windows(BOX), "the summary after Yes")
        s.desktop.shot("summary-after-stop")
        s.answer_box(["Return"], "summary-answered")
        left = len(os.listdir(s.scan))
        check(left > 1, "the scan was not stopped early")
        time.sleep(1)
        check(len(os.listdir(s.scan)) == left, "files still move after the stop")
        with open(planted) as note:
            check(note.read() == "a user's notes\n", "the user's file was touched")
        s.check_nothing_lost()
    finally:
        s.close()


def case_close_during_scan(args):
    s = Session(args, "close-during-scan", **LONG_SCAN)
    try:
        s.start_long_scan()
        s.close_box()
        s.desktop.window(BOX)
        s.desktop.shot("quit-question")
        asked = time.monotonic()
        s.desktop.key("alt+y")
        check(s.program.wait_end(10), "the program did not end within 10 s")
        check(time.monotonic() - asked < 10, "ended too late")
        s.check_nothing_lost()
        check(len(os.listdir(s.scan)) > 1, "the scan was not stopped")
    finally:
        s.close()


def case_close_and_escape_when_idle(args):
    s = Session(args, "close-idle", recordings=1)
    try:
        s.close_box()
        s.answer_box(["alt+n"], "quit-question-no")
        check(s.program.running() and s.desktop.windows(MAIN), "No ended the program")
        s.close_box()
        s.desktop.window(BOX)
        s.desktop.key("alt+y")
        check(s.program.wait_end(10), "Yes did not end the program")
    finally:
        s.close()
    s = Session(args, "escape-idle", recordings=1)
    try:
        s.desktop.key("Escape")
        check(s.program.wait_end(10), "Escape did not end the idle program")
    finally:
        s.close()


def case_system_menu_and_about(args):
    s = Session(args, "system-menu", recordings=1)
    try:
        shown = s.desktop.shown_by(s.program.process.pid)
        s.click("background", button=3)
        s.desktop.wait(lambda: len(s.desktop.shown_by(s.program.process.pid)) > len(shown),
                       "the menu to open")
        s.desktop.shot("system-menu")
        s.desktop.key("a")  # 关于 kestrelSort(&A)...
        about = s.desktop.window(ABOUT)
        s.desktop.shot("about-box")
        # The about box blocks its owner: a click on the main window does nothing.
        s.click("add")
        time.sleep(0.5)
        check(not s.desktop.windows(ADD_TITLE), "the main window took a click under the about box")
        g = s.desktop.geometry(about)  # its 确定 button: 113, 41, 50 x 14 of 170 x 62
        s.desktop.click(g["x"] + round(138 * g["w"] / 170), g["y"] + round(48 * g["h"] / 62))
        s.desktop.gone(ABOUT)
        check(about not in s.desktop.windows(ABOUT), "the about box stayed")
        # Alt+Space is not tried here: openbox keeps that key for its own
        # window menu, as most window managers do. The window tests press it
        # where no window manager takes it first.
    finally:
        s.close()


def case_recommended_rule_from_the_system_menu(args):
    """A night recording of camera 1, which the window's own rule leaves in
    the scan folder, is filed with camera 1 once the system menu's item for
    the recommended rule is checked; the choice holds after a restart."""
    s = Session(args, "recommended-rule", recordings=3)
    settings = os.path.join(s.config, "kestrelSort", "kestrelSort.conf")

    def night(name):
        path = os.path.join(s.scan, name)
        subprocess.run([os.path.join(args.bin, "make_recordings"), "--night", "1", path],
                       check=True, stdout=subprocess.DEVNULL)
        s.before = s.inventory()
        return name

    def kept():
        try:
            with open(settings) as kept:
                return kept.read()
        except FileNotFoundError:
            return ""

    def scan_all():
        s.add_samples_with_ctrl(s.samples, sorted(os.listdir(s.samples)))
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)

    try:
        first = night("night-ch1.mp4")
        scan_all()
        s.run_to_summary()
        s.answer_box(["Return"], "summary-window-rule")
        check(sorted(os.listdir(s.scan)) == [first, "readme.txt"],
              f"the window's own rule left {sorted(os.listdir(s.scan))}")

        s.open_system_menu()
        s.desktop.shot("system-menu")
        s.desktop.key("r")  # 用推荐的匹配规则（…）(&R)
        s.desktop.wait(lambda: "rule=recommended" in kept() or None, "the choice to be kept")
        s.run_to_summary()
        s.answer_box(["Return"], "summary-recommended-rule")
        check(os.path.exists(os.path.join(s.result, "样本-1", first)),
              f"the recommended rule did not file {first}: {s.sorted_folders()}")
        check(os.listdir(s.scan) == ["readme.txt"], f"left behind: {os.listdir(s.scan)}")
        s.check_nothing_lost()

        # Kept for the next run: a new night recording goes with camera 1.
        s.restart()
        second = night("night2-ch1.mp4")
        scan_all()
        s.run_to_summary()
        s.answer_box(["Return"], "summary-after-restart")
        check(os.path.exists(os.path.join(s.result, "样本-1", second)),
              f"after a restart {second} was not filed: {s.sorted_folders()}")

        # Unchecked again, the window's own rule leaves the next one.
        s.open_system_menu()
        s.desktop.key("r")
        s.desktop.wait(lambda: "rule=window" in kept() or None, "the choice to be kept")
        third = night("night3-ch1.mp4")
        s.run_to_summary()
        s.answer_box(["Return"], "summary-unchecked")
        check(sorted(os.listdir(s.scan)) == [third, "readme.txt"],
              f"unchecked, the scan left {sorted(os.listdir(s.scan))}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_samples_from_the_scan_folder(args):
    """Samples picked from the scan folder itself move with the first scan;
    a second scan in the same session still has them and sorts new
    recordings of those cameras."""
    s = Session(args, "samples-from-scan", recordings=12)
    try:
        names = sorted(os.listdir(s.scan))
        picked = [next(n for n in names if f"-ch{camera}." in n) for camera in (1, 2, 3)]
        s.add_samples_with_ctrl(s.scan, picked)
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        s.run_to_summary()
        s.answer_box(["Return"], "first-summary")
        for camera, name in enumerate(picked, 1):
            check(os.path.exists(os.path.join(s.result, f"样本-{camera}", name)),
                  f"sample {name} did not move into 样本-{camera}")
        # New recordings of the same cameras arrive in the scan folder.
        more = os.path.join(s.root, "more")
        subprocess.run([os.path.join(args.bin, "make_recordings"), more,
                        os.path.join(s.root, "more-samples"), "6"], check=True,
                       stdout=subprocess.DEVNULL)
        for name in os.listdir(more):
            os.rename(os.path.join(more, name), os.path.join(s.scan, "new-" + name))
        s.run_to_summary()
        s.answer_box(["Return"], "second-summary")
        for camera in (1, 2, 3):
            folder = os.path.join(s.result, f"样本-{camera}")
            new = [n for n in os.listdir(folder) if n.startswith("new-")]
            check(len(new) == 2 and all(f"-ch{camera}." in n for n in new),
                  f"the second scan put {new} into 样本-{camera}")
        check(os.listdir(s.scan) == ["readme.txt"], f"left behind: {os.listdir(s.scan)}")
    finally:
        s.close()


def case_nearest_sample_wins(args):
    """A recording within the threshold of two samples goes to the nearer
    one, though the farther one was added first: the camera's sample comes
    first, then a copy of one of its recordings, to which that recording
    lies nearest of all."""
    s = Session(args, "nearest-sample", recordings=9)
    try:
        names = sorted(os.listdir(s.scan))
        # Another format than the sample's, so that its picture is not the
        # sample's own to the bit.
        own = next(n for n in names if "-ch1." in n and not n.endswith(".mp4"))
        twin = os.path.join(s.samples, "twin-" + own)
        shutil.copyfile(os.path.join(s.scan, own), twin)
        s.add_one_sample(os.path.join(s.samples, sorted(os.listdir(s.samples))[0]))
        s.add_one_sample(twin)
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        s.run_to_summary()
        s.answer_box(["Return"], "summary")
        sorted_ = s.sorted_folders()
        check(own in sorted_.get("样本-2", []),
              f"{own} went elsewhere than to its nearest sample: {sorted_}")
        filed = sorted_.get("样本-1", []) + sorted_.get("样本-2", [])
        check(sorted(filed) == sorted(n for n in names if "-ch1." in n),
              f"the first camera's folders hold {filed}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_sample_without_a_picture(args):
    """A note taken for a sample is said before anything is sorted: No ends
    the scan with nothing moved and no summary; Yes sorts the others."""
    s = Session(args, "sample-without-picture", recordings=9)
    try:
        s.add_note_as_sample()
        s.add_samples_with_ctrl(s.samples, sorted(os.listdir(s.samples))[:2])
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        before = sorted(os.listdir(s.scan))
        s.click("start")
        s.desktop.window(BOX)
        check(sorted(os.listdir(s.scan)) == before, "a recording moved before the question")
        s.answer_box(["alt+n"], "question-no")
        time.sleep(1.5)
        check(not s.desktop.windows(BOX), "a box followed No")
        check(sorted(os.listdir(s.scan)) == before, "No still moved recordings")
        check(all(not os.listdir(os.path.join(s.result, d)) for d in os.listdir(s.result)),
              "No still sorted recordings")

        s.click("start")
        s.desktop.window(BOX)
        s.desktop.shot("question-again")
        s.desktop.key("alt+y")
        # The summary follows under the same caption once the others moved.
        s.desktop.wait(lambda: len(os.listdir(s.scan)) == 4, "the others to be sorted", 120)
        s.answer_box(["Return"], "summary")
        for label, camera in (("样本-2", 1), ("样本-3", 2)):
            names = os.listdir(os.path.join(s.result, label))
            check(len(names) == 3 and all(f"-ch{camera}." in n for n in names),
                  f"{label} holds {names}")
        check(os.listdir(os.path.join(s.result, "样本-1")) == [], "the note's folder got files")
        left = sorted(os.listdir(s.scan))
        check(len(left) == 4 and all("-ch3." in n for n in left if n != "readme.txt"),
              f"left behind: {left}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_result_folder_deleted(args):
    """A result folder chosen and then deleted is made again by the scan."""
    s = Session(args, "result-deleted", recordings=6)
    try:
        s.add_samples_with_ctrl(s.samples, sorted(os.listdir(s.samples)))
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        shutil.rmtree(s.result)
        s.run_to_summary()
        s.answer_box(["Return"], "summary")
        check(sorted(os.listdir(s.result)) == ["样本-1", "样本-2", "样本-3"],
              "the result folder was not made again")
        check(os.listdir(s.scan) == ["readme.txt"], f"left behind: {os.listdir(s.scan)}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_stop_question_left_open(args):
    """A stop question nobody answers until the scan ends closes itself; the
    summary then has the keyboard, and the window works afterwards."""
    s = Session(args, "stop-question-open", **LONG_SCAN)
    try:
        s.start_long_scan()
        s.click("start")  # now 停止扫描
        s.desktop.window(BOX)
        s.desktop.shot("stop-question-left-open")
        # Only the note and its other names are left once the scan is through.
        s.desktop.wait(lambda: all("readme.txt" in n for n in os.listdir(s.scan)),
                       "the scan to end", 240)
        s.desktop.wait(lambda: len(s.desktop.windows(BOX)) == 1
                       and s.desktop.active() == s.desktop.windows(BOX)[0] or None,
                       "the summary alone, with the keyboard")
        time.sleep(0.5)
        check(len(s.desktop.windows(BOX)) == 1, "the stop question stayed beside the summary")
        s.answer_box(["Return"], "summary")
        time.sleep(0.5)
        check(not s.desktop.windows(BOX), "a box stayed after the summary")
        s.desktop.wait(lambda: s.desktop.active() == s.main, "the main window to have the keyboard")
        s.click("add")
        s.desktop.window(ADD_TITLE)
        s.cancel(ADD_TITLE)
        s.check_nothing_lost()
    finally:
        s.close()


def case_missing_scan_folder_comes_first(args):
    """A scan folder that has gone since it was chosen is said first: before
    the question about a sample without a picture, and with nothing made."""
    s = Session(args, "missing-scan-folder", recordings=3)
    try:
        s.add_note_as_sample()
        gone = os.path.join(s.root, "gone")
        os.makedirs(gone)
        s.choose_folder("browse_scan", SCAN_TITLE, gone)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        os.rmdir(gone)
        s.click("start")
        # The folder's box has only 确定: Return ends it, and nothing
        # follows. The sample's question would be answered Yes by Return and
        # be followed by the folder's box.
        s.answer_box(["Return"], "folder-missing")
        time.sleep(1.5)
        s.desktop.shot("after-the-box")
        check(not s.desktop.windows(BOX), "another box followed the folder's")
        check(os.listdir(s.result) == [], "a scan of a missing folder made result folders")
        s.check_nothing_lost()
    finally:
        s.close()


def ink_bands(width, height, raw, left):
    """Lines of text right of `left`: (top, bottom) of each band of rows with
    dark pixels."""
    bands, top = [], None
    for y in range(height):
        line = raw[(y * width + left) * 3:(y + 1) * width * 3]
        dark = any(line[i] < 140 and line[i + 1] < 140 and line[i + 2] < 140
                   for i in range(0, len(line), 3))
        if dark and top is None:
            top = y
        elif not dark and top is not None:
            bands.append((top, y))
            top = None
    return bands


def words_of(width, raw, left, band, gap=8):
    """The band's words, left to right, as columns of dark-or-not pixels."""
    columns = []
    for x in range(left, width):
        columns.append(tuple(
            raw[(y * width + x) * 3] < 140 and raw[(y * width + x) * 3 + 1] < 140
            and raw[(y * width + x) * 3 + 2] < 140 for y in range(*band)))
    words, current, blank = [], [], 0
    for column in columns:
        if any(column):
            if blank >= gap and current:
                words.append(current)
                current = []
            current.append(column)
            blank = 0
        elif current:
            blank += 1
            if blank < gap:
                current.append(column)
    if current:
        words.append(current)
    return [w[:max(i for i, c in enumerate(w) if any(c)) + 1] for w in words]


def case_file_dialog_speaks_chinese(args):
    """The file dialog's type column names a folder 文件夹: in the row of a
    folder named 旧文件夹 the type is drawn exactly as the end of the name."""
    s = Session(args, "file-dialog-types", recordings=1)
    try:
        os.makedirs(os.path.join(s.root, "旧文件夹"))
        dialog = s.open_file_dialog()
        s.desktop.type(s.root + "/")
        s.desktop.key("Return")
        s.desktop.move(2, 2)  # no row drawn as hovered

        def folder_type_shown():
            width, height, raw = s.desktop.pixels(dialog)
            left = width * 15 // 100  # right of the places beside the list
            for band in ink_bands(width, height, raw, left):
                words = words_of(width, raw, left, band)
                for i, name in enumerate(words):
                    for kind in words[i + 1:]:
                        if len(kind) >= 20 and len(name) >= len(kind) and \
                                name[len(name) - len(kind):] == kind:
                            return True
            return None

        found = s.desktop.wait(folder_type_shown, "the folder 旧文件夹 listed with its type")
        s.desktop.shot("folders-listed")
        check(found, "no folder's type reads as the end of the name 旧文件夹")
        s.cancel(ADD_TITLE)
    finally:
        s.close()


def case_group_box_frames_its_controls(args):
    """The group box's top line runs through its caption, above the sample
    list and the preview, as the template places it."""
    s = Session(args, "group-box", recordings=1)
    try:
        s.desktop.move(2, 2)
        width, height, raw = s.desktop.pixels(s.main)
        sx, sy = width / TEMPLATE[0], height / TEMPLATE[1]

        def pixel(x, y):
            at = (y * width + x) * 3
            return raw[at], raw[at + 1], raw[at + 2]

        background = pixel(2, 2)

        def differs(x, y):
            return max(abs(a - b) for a, b in zip(pixel(x, y), background)) > 20

        list_top = round(16 * sy)
        caption = [y for y in range(list_top)
                   if any(max(pixel(x, y)) < 128 for x in range(round(7 * sx), round(40 * sx)))]
        check(caption, "no caption drawn above the sample list")
        # Columns over the list (right of the caption) and over the preview.
        for x in (round(100 * sx), round(300 * sx)):
            marks = [y for y in range(round(40 * sy)) if differs(x, y)]
            check(marks, f"nothing drawn in column {x}")
            line = marks[0]
            check(caption[0] <= line <= caption[-1],
                  f"the top line at y {line} misses the caption ({caption[0]}-{caption[-1]})")
            check(line < list_top - 2, f"the top line at y {line} is not above the controls")
        s.desktop.shot("group-box")
    finally:
        s.close()


def case_preview_stays_in_its_area(args):
    """A wide (16:9) recording is drawn inside the preview area, scaled and
    centred: the group box's right border beside it stays as it was."""
    s = Session(args, "preview-inside", recordings=3)
    try:
        # Only a 1280x720 recording, under many names, of a camera without a
        # sample: the scan shows that picture from its start to its end.
        wide = [n for n in os.listdir(s.scan) if n.startswith("rec003")][0]
        for name in os.listdir(s.scan):
            if name != wide:
                os.remove(os.path.join(s.scan, name))
        for i in range(8000):
            os.link(os.path.join(s.scan, wide), os.path.join(s.scan, f"copy{i:05d}-{wide}"))
        s.before = s.inventory()
        s.add_one_sample(os.path.join(s.samples, "camera1-sample.mp4"))
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        s.desktop.move(2, 2)
        width, height, idle = s.desktop.pixels(s.main)
        sx, sy = width / TEMPLATE[0], height / TEMPLATE[1]
        rows = range(round(20 * sy), round(115 * sy))

        def pixel(raw, x, y):
            at = (y * width + x) * 3
            return raw[at], raw[at + 1], raw[at + 2]

        background = pixel(idle, 2, 2)
        # The group box's right border: the right-most column beside the
        # preview drawn in every one of its rows.
        border = max(x for x in range(round(300 * sx), width)
                     if all(pixel(idle, x, y) != background for y in rows))
        s.click("start")

        def drawn():
            _, _, raw = s.desktop.pixels(s.main)
            changed = [x for x in range(round(140 * sx), width)
                       if any(pixel(raw, x, y) != pixel(idle, x, y) for y in rows[::4])]
            return (raw, changed) if len(changed) > 100 * sx else None

        raw, changed = s.desktop.wait(drawn, "a picture in the preview")
        s.desktop.shot("wide-picture")
        # The border line and the column beside it, inside the box.
        for x in range(border - 1, width):
            check(all(pixel(raw, x, y) == pixel(idle, x, y) for y in rows),
                  f"the picture covers column {x}, the group box's border is at {border}")
        left, right = round(142 * sx), round(312 * sx)
        check(left - 1 <= changed[0] and changed[-1] <= right,
              f"the picture spans {changed[0]}-{changed[-1]}, the preview {left}-{right}")
        s.click("start")  # now 停止扫描
        s.desktop.window(BOX)
        s.desktop.key("alt+y")
        s.desktop.wait(lambda: s.desktop.windows(BOX), "the summary after Yes")
        s.answer_box(["Return"], "summary")
        s.check_nothing_lost()
    finally:
        s.close()


def case_file_dialog_confirms_after_a_typed_folder(args):
    """A folder typed into the file dialog's name field opens the name
    completion's list; a click into the files only closes that list, and
    the files then picked with Ctrl are what 打开 confirms."""
    s = Session(args, "file-dialog-typed-folder", recordings=6)
    try:
        names = sorted(os.listdir(s.samples))
        # Where the dialog draws the files' rows, from a first visit.
        dialog = s.open_file_dialog()
        s.desktop.type(s.samples + "/")
        s.desktop.key("Return")
        s.desktop.type(names[0])
        top, pitch, x = s.desktop.wait(lambda: s.selected_row(dialog),
                                       "the typed name's row to be chosen")
        s.cancel(ADD_TITLE)

        dialog = s.open_file_dialog()
        s.desktop.type(s.samples + "/")
        s.desktop.key("Return")
        s.desktop.shot("folder-typed")
        s.desktop.click(x, top + pitch // 2)  # closes the completion's list
        s.desktop.shot("list-closed")
        for row in range(len(names)):
            s.desktop.click(x, top + row * pitch + pitch // 2, modifiers=("ctrl",))
        s.desktop.shot("picked-with-ctrl")
        s.desktop.key("alt+o")
        s.desktop.gone(ADD_TITLE)
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        s.run_to_summary()
        s.answer_box(["Return"], "summary")
        for camera in (1, 2, 3):
            moved = os.listdir(os.path.join(s.result, f"样本-{camera}"))
            check(len(moved) == 2 and all(f"-ch{camera}." in n for n in moved),
                  f"样本-{camera} holds {moved}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_paths_typed_before_the_dialog_is_active(args):
    """Paths typed into the file dialog and the folder browsers before they
    are the active window, confirmed with Enter at once, name what they say:
    a full path, several quoted names (one relative to the folder on show),
    a folder's full path. The dialog opens in the program's working folder,
    which holds samples/: that part of a path never sends Enter into it, and
    no file name is looked up in the folder on show instead of its own."""
    s = Session(args, "typed-before-active", recordings=6)
    try:
        names = sorted(os.listdir(s.samples))
        several = f'"{os.path.join("samples", names[1])}" "{os.path.join(s.samples, names[2])}"'
        for typed in (os.path.join(s.samples, names[0]), several):
            dialog = s.open_file_dialog()
            s.type_before_active(dialog, typed)
            s.desktop.shot("confirmed")
            check(len(s.desktop.windows(ADD_TITLE)) <= 1, f"{typed} was not found")
            s.desktop.gone(ADD_TITLE, timeout=30)
        for button, title, path in (("browse_scan", SCAN_TITLE, s.scan),
                                    ("browse_result", RESULT_TITLE, s.result)):
            s.click(button)
            browser = s.desktop.window(title)
            s.desktop.wait(lambda: s.desktop.active() == browser, "the browser to take input")
            s.type_before_active(browser, path)
            s.desktop.gone(title, timeout=30)
        s.run_to_summary()
        s.answer_box(["Return"], "summary")
        sorted_ = s.sorted_folders()
        check(list(sorted_) == ["样本-1", "样本-2", "样本-3"], f"result folders: {list(sorted_)}")
        for camera in (1, 2, 3):
            filed = sorted_[f"样本-{camera}"]
            check(filed and all(f"-ch{camera}." in n for n in filed),
                  f"camera {camera} got {filed}")
        check(os.listdir(s.scan) == ["readme.txt"], f"left behind: {os.listdir(s.scan)}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_read_only_result_folder_comes_first(args):
    """A result folder that cannot be written to is said before anything is
    examined or asked: before the question about a sample without a
    picture, and with nothing moved; once it can be written to, the scan
    sorts."""
    s = Session(args, "read-only-result", recordings=3)
    try:
        s.add_note_as_sample()
        s.add_samples_with_ctrl(s.samples, sorted(n for n in os.listdir(s.samples)
                                                  if n != "notes.txt"))
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        if os.geteuid() == 0:  # root writes anywhere a mode forbids it: a read-only disk
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", s.result],
                           check=True)
        else:
            os.chmod(s.result, 0o555)
        before = sorted(os.listdir(s.scan))
        try:
            s.click("start")
            # The folder's box has only 确定: Return ends it, and nothing
            # follows. The sample's question would be answered Yes by Return
            # and be followed by the summary.
            s.answer_box(["Return"], "result-folder-read-only")
            time.sleep(1.5)
            s.desktop.shot("after-the-box")
            check(not s.desktop.windows(BOX), "another box followed the result folder's")
            s.check_nothing_lost()
            check(sorted(os.listdir(s.scan)) == before, "a recording moved out of the scan folder")
        finally:
            if os.geteuid() == 0:
                subprocess.run(["umount", s.result], check=True)
            else:
                os.chmod(s.result, 0o755)
        s.click("start")
        s.desktop.window(BOX)
        s.desktop.shot("go-on-without-the-note")
        s.desktop.key("alt+y")
        # The summary follows under the same caption once the others moved.
        s.desktop.wait(lambda: sorted(os.listdir(s.scan)) == ["readme.txt"], "the sorting")
        s.answer_box(["Return"], "summary")
        check(sorted(os.listdir(s.result)) == ["样本-1", "样本-2", "样本-3", "样本-4"],
              f"the result folder holds {os.listdir(s.result)}")
        s.check_nothing_lost()
    finally:
        s.close()


def case_folders_another_scan_holds(args):
    """A folder that another scan holds is said in a box and nothing starts;
    while the window's own scan runs, a command-line scan of its folder is
    refused and changes nothing."""
    s = Session(args, "folders-another-scan-holds", **LONG_SCAN)
    try:
        s.add_samples_with_ctrl(s.samples, sorted(os.listdir(s.samples)))
        s.choose_folder("browse_scan", SCAN_TITLE, s.scan)
        s.choose_folder("browse_result", RESULT_TITLE, s.result)
        # Another scan holds the result folder as every scan does: a lock on
        # the folder itself.
        held = os.open(s.result, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        s.run_to_summary()
        s.answer_box(["Return"], "result-folder-busy")
        check(os.listdir(s.result) == [], "a scan of a held folder made camera folders")
        s.check_nothing_lost()
        os.close(held)

        s.click("start")
        s.desktop.wait(lambda: any(os.listdir(os.path.join(s.result, d))
                                   for d in os.listdir(s.result)) or None, "the first move")
        cli = subprocess.run([os.path.join(args.bin, "kestrelsort-cli"), "--sample",
                              os.path.join(s.samples, sorted(os.listdir(s.samples))[0]),
                              "--scan", s.scan, "--result", os.path.join(s.root, "other")],
                             capture_output=True, text=True, timeout=120)
        check(cli.returncode == 10, f"a command-line scan of the window's scan folder ended "
                                    f"with {cli.returncode}: {cli.stderr}")
        check("another scan is using the scan folder" in cli.stderr, cli.stderr)
        check(not os.path.exists(os.path.join(s.root, "other", "样本-1")),
              "the refused scan made a camera folder")
        s.click("start")  # now 停止扫描
        s.desktop.window(BOX)
        s.desktop.key("alt+y")
        s.desktop.wait(lambda: s.desktop.windows(BOX), "the summary after Yes", 120)
        s.answer_box(["Return"], "summary")
        s.check_nothing_lost()
    finally:
        s.close()


def case_without_a_desktop(args):
    """Without a desktop the program says so in one line and how to sort
    instead, and ends with status 1; --help and --version answer anywhere."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for display in (None, ":97"):
        if display:
            env["DISPLAY"] = display  # a display nobody serves
        run = subprocess.run([args.program], env=env, capture_output=True, text=True, timeout=60)
        check(run.returncode == 1, f"ended with {run.returncode}: {run.stderr}")
        lines = run.stderr.strip().splitlines()
        check(len(lines) == 1, f"said more than one line: {run.stderr}")
        check("needs a graphical desktop" in lines[0] and "kestrelsort-cli" in lines[0], lines[0])
    for option, said in (("--help", "kestrelsort-cli --help"), ("--version", "kestrelSort ")):
        run = subprocess.run([args.program, option], env=env, capture_output=True, text=True,
                             timeout=60)
        check(run.returncode == 0 and said in run.stdout, f"{option}: {run.returncode} "
                                                          f"{run.stdout} {run.stderr}")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    parser.add_argument("--program", help="the kestrelSort to run (default: the built one)")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.program = os.path.abspath(args.program or os.path.join(args.bin, "kestrelSort"))
    args.shots = os.path.abspath(args.shots)
    failed = 0
    for name in args.case or sorted(CASES):
        started = time.monotonic()
        try:
            CASES[name](args)
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
        except Exception:  # one case's failure must not hide the others
            failed += 1
            print(f"FAIL {name}", flush=True)
            traceback.print_exc()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
