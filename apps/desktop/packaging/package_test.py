#!/usr/bin/env python3
"""The Debian package of the release tree, as CTest runs it in three steps:
  build BUILD OUT      packs the built tree once (cpack, DEB) into OUT (the fixture)
  contents BUILD OUT   its files and fields: desktop entry, AppStream data and lintian
                       pass, Depends names the packages of the libraries the binary links
  installed BUILD OUT  installs it into a scratch root (dpkg --root), starts the
                       installed program under a private Xvfb and D-Bus, checks its
                       window and the autostart entry it writes, and removes it again
A missing tool (dpkg-deb, Xvfb, ...) skips a step with the reason (exit 77); under
BJW_REQUIRE_PEERS=1 it fails instead."""
import base64
import configparser
import ctypes
import json
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DESKTOP_ID = "com.quenmoor.brenviajunkwarden"
PACKAGE = "brenvia-junkwarden"
LANGS = ("de", "fr", "es", "it")
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return ok


def skip(reason):
    if os.environ.get("BJW_REQUIRE_PEERS") == "1":
        print("peer required (BJW_REQUIRE_PEERS=1) but not available: " + reason, flush=True)
        sys.exit(1)
    print("SKIPPED: " + reason, flush=True)
    sys.exit(77)


def need_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        skip("not installed: " + ", ".join(missing) + " (scripts/install-deps installs them)")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def program_version():
    text = open(os.path.join(TOP, "apps/desktop/backend/context/app_context.h")).read()
    return re.search(r'kVersionText = "([0-9.]+)"', text).group(1)


def the_package(out):
    debs = glob.glob(os.path.join(out, "*.deb"))
    if not debs:
        need_tools("dpkg-deb", "dpkg-shlibdeps")
        print("no package in " + out + ": package_build failed or did not run")
        sys.exit(1)
    if len(debs) != 1:
        print("more than one package in " + out + ": " + ", ".join(debs))
        sys.exit(1)
    return debs[0]


def build(build_dir, out):
    need_tools("dpkg-deb", "dpkg-shlibdeps")
    cpack = os.path.join(os.path.dirname(shutil.which("cmake") or "cmake"), "cpack")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.monotonic()
    r = run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out], cwd=build_dir)
    print(r.stdout + r.stderr)
    if r.returncode != 0:
        print("cpack failed with %d" % r.returncode)
        sys.exit(1)
    deb = the_package(out)
    print("%s: %.1f MiB in %.1f s" % (os.path.basename(deb), os.path.getsize(deb) / 2**20, time.monotonic() - start))


def fields_of(deb):
    text = run(["dpkg-deb", "-f", deb]).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file, keys as written."""
    entry = configparser.RawConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def linked_packages(binary):
    """The Debian packages of the libraries the binary names (DT_NEEDED)."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", binary]).stdout)
    resolved = run(["ldd", binary]).stdout
    where = dict(re.findall(r"^\s*(\S+) => (/\S+)", resolved, re.M))
    where.update((os.path.basename(p), p) for p in re.findall(r"^\s*(/\S+) \(", resolved, re.M))  # the loader
    packages = {}
    for soname in needed:
        path = where.get(soname)
        owner = None
        if path:
            candidates = {path, os.path.realpath(path)}
            candidates |= {p.replace("/usr/lib/", "/lib/", 1) for p in list(candidates)}
            candidates |= {p.replace("/lib/", "/usr/lib/", 1) for p in list(candidates) if p.startswith("/lib/")}
            for c in sorted(candidates):
                r = run(["dpkg", "-S", c])
                if r.returncode == 0:
                    owner = r.stdout.split(":", 1)[0].strip()
                    break
        check(owner is not None, "no package owns %s (%s)" % (soname, path))
        if owner:  # the owner, and the names it provides (libspdlog1.10 provides libspdlog1.10-fmt9)
            provides = run(["dpkg-query", "-W", "-f=${Provides}", owner]).stdout
            packages[soname] = {owner} | {re.split(r"[\s(]", p.strip())[0] for p in provides.split(",") if p.strip()}
    return packages


def contents(build_dir, out):
    need_tools("dpkg-deb", "desktop-file-validate", "appstreamcli", "lintian", "readelf")
    deb = the_package(out)
    version = program_version()
    fields = fields_of(deb)
    check(fields.get("Package") == PACKAGE, "Package is %r" % fields.get("Package"))
    check(fields.get("Version") == version, "Version %r is not the program's %s" % (fields.get("Version"), version))
    check(fields.get("Architecture") == run(["dpkg", "--print-architecture"]).stdout.strip(), "Architecture")

    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = sorted(line.split()[-1].lstrip(".") for line in listing.splitlines() if not line.endswith("/"))
    print("\n".join(paths))
    icon_dirs = sorted(os.listdir(os.path.join(TOP, "apps/desktop/packaging/icons")))
    wanted = ["/usr/bin/" + PACKAGE, "/usr/share/applications/%s.desktop" % DESKTOP_ID,
              "/usr/share/metainfo/%s.metainfo.xml" % DESKTOP_ID,
              "/usr/share/doc/%s/copyright" % PACKAGE, "/usr/share/doc/%s/changelog.gz" % PACKAGE]
    wanted += ["/usr/share/icons/hicolor/%s/apps/%s.%s" % (d, DESKTOP_ID, "svg" if d == "scalable" else "png")
               for d in icon_dirs]
    check(sorted(wanted) == paths, "the files are not the program, its entry, icons, AppStream data and documents")
    check(all(p.startswith("/usr/") for p in paths), "a file outside /usr")

    with tempfile.TemporaryDirectory(prefix="bjw-package-") as tree:
        subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
        usr = os.path.join(tree, "usr")
        entry_path = os.path.join(usr, "share/applications/%s.desktop" % DESKTOP_ID)
        r = run(["desktop-file-validate", entry_path])
        print(r.stdout + r.stderr)
        check(r.returncode == 0 and "error:" not in r.stdout, "desktop-file-validate")
        e = desktop_entry(entry_path)
        check(e.get("Exec") == PACKAGE and e.get("Icon") == DESKTOP_ID, "Exec or Icon of the entry")
        check(bool(e.get("Categories")) and bool(e.get("StartupWMClass")), "Categories or StartupWMClass missing")
        for key in ("Keywords", "Comment", "GenericName"):
            check(all(e.get("%s[%s]" % (key, l)) for l in LANGS) and bool(e.get(key)), key + " in five languages")

        meta_path = os.path.join(usr, "share/metainfo/%s.metainfo.xml" % DESKTOP_ID)
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic", meta_path])
        print(r.stdout + r.stderr)
        check(r.returncode == 0, "appstreamcli validate --no-net")
        meta = ET.parse(meta_path).getroot()
        for tag in ("summary", "description/p"):
            langs = {el.get(XML_LANG) for el in meta.findall(tag)}
            check(langs >= {None, *LANGS}, "%s in five languages: %s" % (tag, langs))
        check(meta.findtext("launchable[@type='desktop-id']") == DESKTOP_ID + ".desktop", "launchable")
        check(meta.find("content_rating") is not None, "content rating")
        shots = [el.text for el in meta.findall("screenshots/screenshot/image")]
        check(len(shots) >= 1, "screenshots")
        for url in shots:  # each names a file of packaging/screenshots/ by its name
            check(os.path.isfile(os.path.join(TOP, "apps/desktop/packaging/screenshots", url.rsplit("/", 1)[-1])),
                  "screenshot %s is no file of packaging/screenshots/" % url)
        check(meta.find("releases/release").get("version") == version, "release version")

        for d in icon_dirs:
            if d == "scalable":
                svg = ET.parse(os.path.join(usr, "share/icons/hicolor/scalable/apps/%s.svg" % DESKTOP_ID)).getroot()
                check(svg.tag.endswith("svg"), "scalable icon is no SVG")
                continue
            n = int(d.split("x")[0])
            check(png_size(os.path.join(usr, "share/icons/hicolor/%s/apps/%s.png" % (d, DESKTOP_ID))) == (n, n),
                  "icon of %s has another size" % d)

        binary = os.path.join(usr, "bin", PACKAGE)
        # The installed program finds nothing through the checkout or the build tree.
        with open(binary, "rb") as f:
            data = f.read()
        for tree_path in {TOP, os.path.realpath(build_dir)}:
            check(tree_path.encode() + b"/" not in data, "the binary names %s" % tree_path)
        depends = fields.get("Depends", "")
        print("Depends: " + depends)
        named = {re.split(r"[\s(:]", alt.strip())[0] for part in depends.split(",") for alt in part.split("|")}
        linked = linked_packages(binary)
        for soname, names in sorted(linked.items()):
            check(bool(names & named), "Depends names none of %s (of %s)" % (sorted(names), soname))
        check(len(linked) >= 10, "the binary names only %d libraries" % len(linked))

    start = time.monotonic()
    r = run(["lintian", "--no-tag-display-limit", deb])
    print(r.stdout + r.stderr + "lintian: %.1f s" % (time.monotonic() - start))
    errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
    check(not errors and r.returncode in (0, 1), "lintian errors: %s" % errors)


def own_death():
    """In the child: killed when the test ends, also when it is killed."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_reading_fd3(cmd):
    """Starts cmd, whose "{fd}" names a pipe's end; answers the process and the first line it writes there."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([a.replace("{fd}", str(write_end)) for a in cmd], pass_fds=(write_end,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=own_death)
    os.close(write_end)
    data = b""
    with os.fdopen(read_end, "rb") as f:
        while not data.endswith(b"\n"):
            chunk = f.read1(256)
            if not chunk:
                break
            data += chunk
    return proc, data.decode().strip()


def becomes(done, seconds=60):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


# The private session bus of the xvfb tests (peer_process.h): no service folders.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
    <allow own="*"/></policy></busconfig>
"""


def program_windows(env):
    """(id, name, instance, class) of the top-level windows, by xwininfo."""
    text = run(["xwininfo", "-root", "-children"], env=env).stdout
    return re.findall(r'^\s+(0x[0-9a-f]+) "([^"]*)": \("([^"]*)" "([^"]*)"\)', text, re.M)


class PageInspector:
    """The page of a running program through WebKit's remote inspector, which the program's
    environment opens on a loopback port (WEBKIT_INSPECTOR_HTTP_SERVER): a WebSocket that
    carries the inspector's JSON messages to the page target."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /socket/1/1/WebPage HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self._exact(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise OSError("no WebSocket: " + head.decode(errors="replace"))
        first = self._receive()  # the page target, announced first
        self.target = first["params"]["targetInfo"]["targetId"]
        self.next_id = 0

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise OSError("the inspector closed the connection")
            out += chunk
        return out

    def _send(self, message):
        data = json.dumps(message).encode()
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _receive(self):
        message = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            payload = self._exact(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise OSError("the inspector closed the connection")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return json.loads(message)

    def evaluate(self, expression):
        """The value of a script expression in the page."""
        self.next_id += 1
        inner = {"id": self.next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send({"id": self.next_id, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.target, "message": json.dumps(inner)}})
        while True:
            message = self._receive()
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(message["params"]["message"])
            if answer.get("id") == self.next_id:
                result = answer.get("result", {})
                if result.get("wasThrown"):
                    raise RuntimeError("the page threw: %s" % result)
                return result.get("result", {}).get("value")

    def close(self):
        self.sock.close()


def inspect_page(port):
    """The inspector of the program's page, or None while its server is not up yet."""
    try:
        return PageInspector(port)
    except (OSError, KeyError, ValueError):
        return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def desktop_exec(entry_path):
    exec_value = desktop_entry(entry_path).get("Exec", "")
    return [a.replace("%%", "%") for a in shlex.split(exec_value)]


def installed(build_dir, out):
    need_tools("dpkg", "dpkg-deb", "Xvfb", "dbus-daemon", "xwininfo")
    deb = the_package(out)
    with tempfile.TemporaryDirectory(prefix="bjw-installed-") as scratch:
        root = os.path.join(scratch, "root")
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        # The scratch root has none of the libraries: only the package's own files go in.
        dpkg = ["dpkg", "--root=" + root, "--log=/dev/null", "--force-not-root", "--force-depends",
                "--force-bad-path"]
        r = run(dpkg + ["-i", deb])
        print(r.stdout + r.stderr)
        if not check(r.returncode == 0, "dpkg --root -i"):
            return
        program = os.path.join(root, "usr/bin", PACKAGE)
        wm_class = desktop_entry(os.path.join(root, "usr/share/applications/%s.desktop" % DESKTOP_ID))["StartupWMClass"]

        home = os.path.join(scratch, "home")
        config = os.path.join(scratch, "config")
        runtime = os.path.join(scratch, "run")
        for d in (home, config, runtime, os.path.join(scratch, "data"), os.path.join(scratch, "cache")):
            os.makedirs(d, mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("BJW_", "XDG_", "DBUS_", "WAYLAND"))}
        env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                   XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                   XDG_DATA_DIRS=os.path.join(root, "usr/share") + ":/usr/share",
                   SPDLOG_LEVEL="info", LIBGL_ALWAYS_SOFTWARE="1", NO_AT_BRIDGE="1",
                   # Only tests turn off WebKit's sandbox: this machine's container cannot nest one.
                   WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
        xvfb, display = start_reading_fd3(["Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0",
                                           "1280x1024x24", "-noreset"])
        if not display:
            skip("Xvfb could not be started (xvfb)")
        env["DISPLAY"] = ":" + display
        with open(os.path.join(scratch, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG % scratch)
        bus, address = start_reading_fd3(["dbus-daemon", "--config-file=" + os.path.join(scratch, "bus.conf"),
                                          "--nofork", "--nopidfile", "--print-address={fd}"])
        if not address:
            skip("dbus-daemon could not be started (dbus)")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        # Autostart was switched on by a run from a build folder, whose program is still there.
        app_config = os.path.join(config, DESKTOP_ID)
        os.makedirs(app_config)
        with open(os.path.join(app_config, "config.toml"), "w") as f:
            f.write("autostart = true\n")
        autostart = os.path.join(config, "autostart", DESKTOP_ID + ".desktop")
        os.makedirs(os.path.dirname(autostart))
        build_copy = os.path.join(scratch, "checkout/build/apps/desktop/app", PACKAGE)
        os.makedirs(os.path.dirname(build_copy))
        with open(build_copy, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(build_copy, 0o755)
        with open(autostart, "w") as f:
            f.write('[Desktop Entry]\nType=Application\nName=BrenviaJunkwarden\nExec="%s"\n' % build_copy)
        inspector_port = free_port()
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % inspector_port

        log_path = os.path.join(scratch, "program.log")
        log = open(log_path, "w")
        started = time.monotonic()
        first = subprocess.Popen([program], env=env, cwd=scratch, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, preexec_fn=own_death)
        try:
            window = []
            shown = becomes(lambda: bool(window.extend(w for w in program_windows(env)
                                                       if w[1] == "BrenviaJunkwarden") or window) and
                            "IsViewable" in run(["xwininfo", "-id", window[0][0]], env=env).stdout)
            check(shown, "the installed program shows no window")
            if shown:
                _, _, instance, klass = window[0]
                print("window %s, class (%s, %s), %.1f s after the start" % (window[0][0], instance, klass,
                                                                           time.monotonic() - started))
                check(wm_class in (instance, klass),
                      "StartupWMClass %s is not the window's class (%s, %s)" % (wm_class, instance, klass))
            check(os.path.samefile("/proc/%d/exe" % first.pid, program), "the running program is not the installed one")
            check(desktop_exec(autostart) == [build_copy], "the start changed an entry whose program is there")

            # The page's own switch, off and on again, as the user clicks it.
            inspectors = []
            if not check(becomes(lambda: inspectors.append(inspect_page(inspector_port)) or inspectors[-1], 60),
                         "no inspector of the page"):
                return
            page = inspectors[-1]
            box = "document.getElementById('autostart-checkbox')"
            check(becomes(lambda: page.evaluate(box + "?.checked") is True, 60), "the page never showed autostart on")
            page.evaluate(box + ".click()")
            check(becomes(lambda: not os.path.exists(autostart)), "switching autostart off left the entry")
            page.evaluate(box + ".click()")
            check(becomes(lambda: os.path.exists(autostart) and desktop_exec(autostart) != [build_copy]),
                  "switching autostart on did not rewrite the build folder's entry")
            check(becomes(lambda: page.evaluate("document.getElementById('autostart-status').className.includes('ok')")),
                  "the page does not show the entry as active")
            print("the page switched autostart off and on; the status line shows it active")
            page.close()
            argv = desktop_exec(autostart)
            print("autostart Exec: %s" % argv)
            check(len(argv) == 1 and os.path.isfile(argv[0]) and os.path.samefile(argv[0], program),
                  "the autostart entry does not run the installed program: %s" % argv)
            # What the session runs at log-in reaches this program: a second start hands over and ends.
            if argv and os.path.isfile(argv[0]):
                second = subprocess.run(argv, env=env, cwd=home, capture_output=True, timeout=60,
                                        preexec_fn=own_death)
                check(second.returncode == 0, "the autostart command ended with %d" % second.returncode)
                check(becomes(lambda: "Zweiter Programmstart" in open(log_path).read(), 30),
                      "the running program heard of no second start")
        finally:
            first.terminate()
            try:
                first.wait(30)
            except subprocess.TimeoutExpired:
                first.kill()
                first.wait()
            log.close()
            bus.kill()
            xvfb.kill()
            bus.wait()
            xvfb.wait()
        if failures:
            print(open(log_path).read())

        r = run(dpkg + ["--purge", PACKAGE])
        print(r.stdout + r.stderr)
        check(r.returncode == 0, "dpkg --root --purge")
        left = [os.path.join(d, n) for d, dirs, files in os.walk(os.path.join(root, "usr")) for n in dirs + files]
        check(not left, "left in /usr of the scratch root: %s" % left)


def main():
    mode, build_dir, out = sys.argv[1:4]
    {"build": build, "contents": contents, "installed": installed}[mode](build_dir, out)
    if failures:
        print("%d failed: %s" % (len(failures), "; ".join(failures)))
        sys.exit(1)


if __name__ == "__main__":
    main()
