#!/usr/bin/env python3
"""The Debian package as a user gets it.

  package_test.py --build BUILD --shots FOLDER

Builds the package from BUILD with CPack, installs it (on this machine when
run as root with apt, into a scratch root otherwise), checks what it put
where (the watch's systemd unit and generator verified by systemd-analyze),
starts the installed kestrelSort on a desktop of its own (the desktop
suite's first scan: its window appears and a scan sorts every recording) and
the installed kestrelsort-cli from another folder, and, when it was installed
on the machine, removes it and checks that nothing of it is left."""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(HERE, "..", "desktop", "desktop_suite.py")
sys.path.insert(0, os.path.join(HERE, "..", "docs"))
import doc_links  # noqa: E402  (beside this suite, not installed)
ICON_SIZES = (128, 96, 72, 64, 48, 32)


def columns(line):
    """How many terminal columns `line` takes: Chinese characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def check(condition, message):
    if not condition:
        raise SystemExit(f"FAIL: {message}")


def run(command, **kwargs):
    print("$", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def verify_unit(folder, instance, manuals):
    """`systemd-analyze verify` of `instance` of the template unit in
    `folder` (with its drop-ins there): no complaint at all."""
    verified = subprocess.run(["systemd-analyze", "verify", os.path.join(folder, instance)],
                              capture_output=True, text=True,
                              env=dict(os.environ, MANPATH=manuals))
    said = (verified.stdout + verified.stderr).strip()
    check(verified.returncode == 0 and not said, f"systemd-analyze verify {instance}: {said}")


def check_watch_service(root, usr, cli, work, manuals, ours, depends):
    """The watch's template unit and its generator where systemd looks for
    them, every program the unit runs in `ours` (the package's files) or in
    a package of `depends`; the unit verifies as installed, and so does it
    with the drop-in the generator writes for a configuration in
    /etc/kestrelsort (made in a mount namespace of the generator's own, over
    the real /etc, which stays untouched)."""
    template = "kestrelsort-watch@.service"
    unit = os.path.join(usr, "lib", "systemd", "system", template)
    generator = os.path.join(usr, "lib", "systemd", "system-generators",
                             "kestrelsort-watch-generator")
    check(os.path.isfile(unit), f"no {unit}")
    check(os.access(generator, os.X_OK), f"no {generator}")
    with open(unit, encoding="utf-8") as text:
        lines = text.read().splitlines()
    start = "ExecStart=/usr/bin/kestrelsort-cli --watch --cameras /etc/kestrelsort/%i.toml"
    check(start in lines, f"the unit does not start the installed command line: {lines}")
    # Every program the unit runs comes with the package or with one it
    # depends on: a minimal system has little more than those.
    for line in lines:
        if not re.match(r"Exec[A-Za-z]*=", line):
            continue
        command = line.split("=", 1)[1].lstrip("-@:+!").split()[0]
        check(command.startswith("/"), f"the unit runs a program by name: {line}")
        if command in ours:
            continue
        owner = subprocess.run(["dpkg-query", "-S", command], capture_output=True,
                               text=True).stdout.split(":")[0]
        check(owner in depends, f"{command} ({owner or 'no package'}) comes with no package "
              f"kestrelsort depends on: {sorted(depends)}")

    # The unit as installed, its command where the package put it (the
    # scratch root's when it was not installed on this machine).
    units = os.path.join(work, "units")
    os.makedirs(units)
    with open(os.path.join(units, template), "w", encoding="utf-8") as copy:
        copy.write("\n".join(line.replace("/usr/bin/kestrelsort-cli", cli) for line in lines)
                   + "\n")
    instance = "kestrelsort-watch@test.service"
    verify_unit(units, instance, manuals)

    # /etc/kestrelsort/test.toml, seen only by the generator.
    upper, scratch = os.path.join(work, "etc-upper"), os.path.join(work, "etc-work")
    os.makedirs(os.path.join(upper, "kestrelsort"))
    os.makedirs(scratch)
    with open(os.path.join(upper, "kestrelsort", "test.toml"), "w", encoding="utf-8") as config:
        config.write('scan-folder = "/srv/new recordings"\n'
                     'result-folder = "/srv/sorted 100%"\n'
                     'report = "/var/log/kestrelsort\\\\reports/today.csv"\n'
                     'report-folder = "/var/log/kestrelsort\\\\reports"\n'
                     '\n[[camera]]\nname = "Gate"\nsample = "gate.mp4"\n')
    namespace = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    made = subprocess.run(
        ["unshare", *namespace, "--mount", "sh", "-c",
         'mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$2" /etc && '
         'exec "$3" "$4" "$4" "$4"', "sh", upper, scratch, generator, units],
        capture_output=True, text=True)
    check(made.returncode == 0 and not made.stderr,
          f"the generator: {made.returncode} {made.stderr}")
    check(not os.path.exists("/etc/kestrelsort/test.toml"), "the real /etc was written to")
    with open(os.path.join(units, instance + ".d", "50-folders.conf"), encoding="utf-8") as drop:
        written = drop.read()
    wanted = ('ReadWritePaths="-/srv/new recordings" "-/srv/sorted 100%%" '
              '"-/var/log/kestrelsort\\\\reports"')
    check(wanted in written.splitlines(), f"the drop-in says:\n{written}")
    verify_unit(units, instance, manuals)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="kestrel-package-")
    try:
        run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
             "-B", work], stdout=subprocess.DEVNULL)
        packages = glob.glob(os.path.join(work, "kestrelsort_*_amd64.deb"))
        check(len(packages) == 1, f"one package expected, found {packages}")
        package = packages[0]
        fields = subprocess.run(["dpkg-deb", "-f", package, "Package", "Version", "Section",
                                 "Maintainer", "Depends", "Description"],
                                check=True, capture_output=True, text=True).stdout
        for wanted in ("Package: kestrelsort", "Section: video", "libavcodec", "libopencv-core",
                       "libqt6widgets6", "libtomlplusplus3", "按摄像机通道分离监控录像",
                       "kestrelsort-cli"):
            check(wanted in fields, f"the package's control lacks {wanted!r}:\n{fields}")

        # Debian's own checker: no error and no warning. Tags that do not
        # apply would be overridden, with the reason, in the package's
        # lintian overrides; none are needed now.
        checked = subprocess.run(["lintian", "--tag-display-limit", "0", package],
                                 capture_output=True, text=True)
        complaints = [line for line in checked.stdout.splitlines()
                      if line[:3] in ("E: ", "W: ")]
        check(not complaints, "lintian: " + "\n".join(complaints))

        system = os.geteuid() == 0 and shutil.which("apt-get") is not None
        if system:
            run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", package],
                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                stdout=subprocess.DEVNULL)
            root = "/"
        else:
            root = os.path.join(work, "root")
            run(["dpkg-deb", "-x", package, root])
        usr = os.path.join(root, "usr")
        program = os.path.join(usr, "bin", "kestrelSort")
        cli = os.path.join(usr, "bin", "kestrelsort-cli")
        try:
            for path in (program, cli):
                check(os.access(path, os.X_OK), f"{path} is not installed")
            check(os.path.isfile(os.path.join(usr, "lib", "kestrelsort", "librecplay.so")),
                  "the player library is not in the program's own folder")
            # The manual pages, the command line's saying what --help says.
            manuals = os.path.join(usr, "share", "man", "man1")
            for page in ("kestrelSort.1.gz", "kestrelsort-cli.1.gz"):
                check(os.path.isfile(os.path.join(manuals, page)), f"no manual page {page}")
            with gzip.open(os.path.join(manuals, "kestrelsort-cli.1.gz"), "rt") as page:
                source = (page.read().replace("\\-", "-").replace("\\e", "\\")
                          .replace("\\~", " "))
            # The page's words, as a reader gets them whatever the width.
            manual = " ".join(" ".join(line.replace("\\&", "").split())
                              for line in source.splitlines() if not line.startswith("."))
            helped = subprocess.run([cli, "--help"], check=True, capture_output=True,
                                    text=True).stdout
            for line in helped.splitlines():
                said = " ".join(line.split())
                check(not said or said in manual or said.isupper(),
                      f"the manual page lacks {said!r}")
            # Both read on an 80-column terminal without a line running over.
            shown = subprocess.run(["man", "-l", os.path.join(manuals, "kestrelsort-cli.1.gz")],
                                   check=True, capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="")
                                   ).stdout
            for text in (shown, helped):
                wide = [line for line in text.splitlines() if columns(line) > 80]
                check(not wide, "lines wider than 80 columns:\n" + "\n".join(wide))
            documents = os.path.join(usr, "share", "doc", "kestrelsort")
            for document in ("copyright", "changelog.gz", "README.md"):
                check(os.path.isfile(os.path.join(documents, document)), f"no {document}")
            # The README's chapters and pictures are installed where its links lead.
            unreached = doc_links.problems(documents)
            check(not unreached, "the installed documents: " + "; ".join(unreached))
            # Every rule --match takes is described in the chapter on matching
            # (before its first section), and its default is the program's.
            match = helped[helped.index("--match RULE  "):helped.index("--scan FOLDER  ")]
            rules = re.findall(r"^ {22}([a-z][a-z0-9]*) {2,}\S", match, re.M)
            default = re.search(r"\(default: ([a-z0-9]+)\)", match).group(1)
            with open(os.path.join(documents, "docs", "matching.md"), encoding="utf-8") as chapter:
                matching = chapter.read().split("\n## ")[0]
            check(len(rules) >= 2 and default in rules, f"--help lists no rules: {match}")
            for rule in rules:
                check(f"- `{rule}`" in matching,
                      f"docs/matching.md does not describe the rule {rule}")
            check(f"- `{default}` (the default)" in matching,
                  f"docs/matching.md does not name {default} the default")

            contents = subprocess.run(["dpkg-deb", "-c", package], check=True,
                                      capture_output=True, text=True).stdout
            ours = {"/" + line.split()[-1].lstrip("./") for line in contents.splitlines()}
            depends = {re.split(r"[ (]", alternative.strip())[0]
                       for field in fields.splitlines() if field.startswith("Depends:")
                       for alternative in re.split(r"[,|]", field.split(":", 1)[1])}
            check_watch_service(root, usr, cli, work, os.path.join(usr, "share", "man"), ours,
                                depends)

            entry = os.path.join(usr, "share", "applications", "kestrelSort.desktop")
            run(["desktop-file-validate", entry])
            for size in ICON_SIZES:
                icon = os.path.join(usr, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                                    "kestrelSort.png")
                check(os.path.isfile(icon), f"no {size} px icon")
                shown = subprocess.run(["identify", "-format", "%wx%h", icon], check=True,
                                       capture_output=True, text=True).stdout
                check(shown == f"{size}x{size}", f"the {size} px icon is {shown}")

            # From a folder of its own, with the current folder and the
            # library search path offering a player library that is not ours.
            elsewhere = os.path.join(work, "elsewhere")
            os.makedirs(elsewhere)
            with open(os.path.join(elsewhere, "librecplay.so"), "w") as decoy:
                decoy.write("not a library\n")
            env = dict(os.environ, LD_LIBRARY_PATH=elsewhere)
            env.pop("DISPLAY", None)
            version = subprocess.run([cli, "--version"], cwd=elsewhere, env=env, check=True,
                                     capture_output=True, text=True).stdout
            check(version.startswith("kestrelsort-cli "), f"--version said {version!r}")
            dry = subprocess.run([cli, "--sample", "nothing.mp4", "--scan", ".", "--result",
                                  "out"], cwd=elsewhere, env=env, capture_output=True, text=True)
            check(dry.returncode == 3, f"the installed command line ran: {dry.returncode} "
                  f"{dry.stderr}")

            run([sys.executable, SUITE, "--bin", os.path.join(build, "bin"), "--program",
                 program, "--shots", os.path.join(args.shots, "installed"), "--case",
                 "first_scan"])
        finally:
            if system:
                installed = subprocess.run(["dpkg", "-L", "kestrelsort"], check=True,
                                           capture_output=True, text=True).stdout.split("\n")
                run(["apt-get", "remove", "--purge", "-y", "-qq", "kestrelsort"],
                    env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                    stdout=subprocess.DEVNULL)
                ours = [p for p in installed if "kestrel" in p.lower()]
                left = [p for p in ours if os.path.lexists(p)]
                check(ours and not left, f"left behind after removal: {left}")
                status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "kestrelsort"],
                                        capture_output=True, text=True).stdout
                check("installed" not in status or "not-installed" in status,
                      f"still known to dpkg: {status}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok   package")
    return 0


if __name__ == "__main__":
    sys.exit(main())
