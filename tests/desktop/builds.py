"""The builds the scenarios run: the given build when it was configured for them, otherwise builds
made beside it, and always a release build (no WebDriver, no CA file, so it trusts only the system's
authorities and cannot reach the development server) to show what an installed client does: it
refuses automation, writes its autostart entry and keeps its employees apart from the test build.

A build fits when it accepts --automation and talks to a development server on a fixed loopback
port whose CA it trusts (TARVEL_WEBDRIVER=ON, TARVEL_SERVER_ORIGIN=https://127.0.0.1:PORT,
TARVEL_CA_FILE=DIR/ca.pem with DIR/ca.key beside it).
"""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import harness

ORIGIN_RE = re.compile(r"^https://127\.0\.0\.1:(\d+)$")


def cache_values(build):
    cache = build / "CMakeCache.txt"
    if not cache.exists():
        return None
    values = {}
    for line in cache.read_text().splitlines():
        match = re.match(r"^(TARVEL_[A-Z_]+):[A-Z]+=(.*)$", line)
        if match:
            values[match.group(1)] = match.group(2)
    return values


def fits(values):
    if not values or values.get("TARVEL_WEBDRIVER", "OFF").upper() not in ("ON", "TRUE", "1"):
        return False
    ca = values.get("TARVEL_CA_FILE", "")
    return bool(ORIGIN_RE.match(values.get("TARVEL_SERVER_ORIGIN", ""))) and bool(ca) and (
        Path(ca).parent / "ca.key"
    ).exists()


def make_ca(ca_dir):
    """The development server makes its CA on its first start; start it once for that."""
    if (ca_dir / "ca.pem").exists() and (ca_dir / "ca.key").exists():
        return
    ca_dir.mkdir(parents=True, exist_ok=True)
    server = subprocess.Popen(
        ["/usr/bin/python3", harness.DEVSERVER, "--data", ca_dir, "--port", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
    )
    try:
        for _ in range(3):
            server.stdout.readline()
    finally:
        server.terminate()
        server.wait(timeout=10)
    if not (ca_dir / "ca.pem").exists():
        raise SystemExit("desktop: the development server made no CA in " + str(ca_dir))


def build_client(directory, origin, ca_file, webdriver, build_type, extra=()):
    """ca_file "" for a release build."""
    # Stated even when empty, so that a folder configured with a release key before does not
    # keep it: the build would then update itself where a scenario expects it not to.
    if not any(s.startswith("-DTARVEL_UPDATE_PUBKEY=") for s in extra):
        extra = [*extra, "-DTARVEL_UPDATE_PUBKEY="]
    settings = [
        f"-DTARVEL_SERVER_ORIGIN={origin}",
        f"-DTARVEL_CA_FILE={ca_file}",
        f"-DTARVEL_WEBDRIVER={'ON' if webdriver else 'OFF'}",
        f"-DCMAKE_BUILD_TYPE={build_type}",
        "-DTARVEL_TESTS=OFF",
        "-DTARVEL_BENCH=OFF",
        # As in every build of the test command, a warning fails it.
        "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON",
        *extra,
    ]
    values = cache_values(directory)
    if values is None or values.get("TARVEL_SERVER_ORIGIN") != origin or values.get(
        "TARVEL_CA_FILE"
    ) != str(ca_file) or any(
        values.get(key) != value for key, _, value in (s[2:].partition("=") for s in extra)
    ):
        run(["cmake", "-S", harness.ROOT, "-B", directory, "-G", "Ninja", *settings])
    run(["ninja", "-C", directory, "tarvel-office"])
    return directory / "bin" / "tarvel-office"


# The release the update scenario installs, and the update check of the build before it.
RELEASE_VERSION = "0.2.0"
FIRST_UPDATE_CHECK = 6


def release_env(own, origin):
    """The release command's settings, with the throw-away signing key."""
    key = own / "update-key"
    # The copy has no history to date the release by.
    epoch = subprocess.run(["git", "-C", harness.ROOT, "log", "-1", "--format=%ct"],
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    return dict(os.environ, SOURCE_DATE_EPOCH=epoch or str(int(time.time())),
                TARVEL_SERVER_ORIGIN=origin,
                TARVEL_UPDATE_PUBKEY=(key / "minisign.pub").read_text().splitlines()[1],
                TARVEL_SIGNING_KEY=str(key / "minisign.key"),
                TARVEL_RELEASE_URL=origin + "/updates")


def source_copy(own):
    """The checkout's files as they stand, uncommitted changes too, in a folder of the tests'
    own: the release command runs there with its default folder, which in the shared checkout is
    someone else's. Files that did not change keep their times, so the release build there stays
    incremental."""
    copy = own / "source"
    listed = subprocess.run(["git", "-C", harness.ROOT, "ls-files", "-co", "--exclude-standard",
                             "-z"], stdout=subprocess.PIPE, check=True).stdout.decode()
    wanted = {name for name in listed.split("\0") if name}
    for name in wanted:
        source, target = harness.ROOT / name, copy / name
        if not source.is_file():
            continue
        if target.exists() and target.stat().st_size == source.stat().st_size and \
                target.stat().st_mtime_ns == source.stat().st_mtime_ns:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target)
    for path in copy.rglob("*"):
        relative = path.relative_to(copy).as_posix()
        if path.is_file() and not relative.startswith("build/") and relative not in wanted:
            path.unlink()
    return copy


def prepare_update(own, origin, ca_dir):
    """A throw-away signing key, the previous build (this version, trusting the key and the
    development CA, checking for updates soon after start), and a release made with the release
    command from the same sources, into its default folder."""
    key = own / "update-key"
    if not (key / "minisign.key").exists():
        key.mkdir(parents=True, exist_ok=True)
        run(["minisign", "-G", "-W", "-f", "-p", key / "minisign.pub", "-s", key / "minisign.key"])
    pubkey = (key / "minisign.pub").read_text().splitlines()[1]
    previous = own / "previous"
    build_client(previous, origin, ca_dir / "ca.pem", False, "RelWithDebInfo",
                 [f"-DTARVEL_UPDATE_PUBKEY={pubkey}",
                  f"-DTARVEL_FIRST_UPDATE_CHECK={FIRST_UPDATE_CHECK}"])
    source = source_copy(own)
    # The release command adds to its folder; files of an earlier run (an older package name)
    # must not pass for this release's.
    shutil.rmtree(source / "build" / "release", ignore_errors=True)
    run([source / "scripts" / "release", RELEASE_VERSION], env=release_env(own, origin))
    return previous, source / "build" / "release"


def run(argv, env=None):
    started = time.monotonic()
    done = subprocess.run([str(a) for a in argv], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env)
    if done.returncode != 0:
        sys.stdout.write(done.stdout)
        raise SystemExit(f"desktop: {' '.join(map(str, argv[:3]))} … failed")
    if time.monotonic() - started > 5:
        print(f"desktop: {' '.join(map(str, argv[:4]))} … done", flush=True)


def prepare(build):
    build = Path(build).resolve()
    values = cache_values(build)
    if values is None:
        raise SystemExit(f"desktop: {build} is not a configured build directory")
    own = build / "desktop-tests"
    if fits(values):
        origin = values["TARVEL_SERVER_ORIGIN"]
        ca_dir = Path(values["TARVEL_CA_FILE"]).parent
        run(["ninja", "-C", build, "tarvel-office"])
        client = build / "bin" / "tarvel-office"
    else:
        ca_dir = own / "ca"
        make_ca(ca_dir)
        previous = cache_values(own / "client") or {}
        origin = previous.get("TARVEL_SERVER_ORIGIN") or f"https://127.0.0.1:{harness.free_port()}"
        client = build_client(own / "client", origin, ca_dir / "ca.pem", True, "RelWithDebInfo")
    release = build_client(own / "release", origin, "", False, "Release")
    config = harness.Config(client, release, origin, ca_dir, build / "desktop-screenshots")
    config.previous_build, config.release_dir = prepare_update(own, origin, ca_dir)
    return config
