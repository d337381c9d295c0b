"""The release command end to end: what it writes, the Debian package's layout and metadata, and
its package installed by the self-update of the build before it, which restarts cleanly."""

import base64
import gzip
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path

import builds
import harness
import processes
import scenario
from scenario import Scenario

VERSION = builds.RELEASE_VERSION
PACKAGE = "tarvel-office-client"
# The name earlier releases were packaged under.
FORMER_PACKAGE = "tarvel-office"


def release_files():
    directory = scenario.CONFIG.release_dir
    [tarball] = directory.glob(f"tarvel-office-{VERSION}-linux-*.tar.gz")
    [deb] = directory.glob(f"{PACKAGE}_{VERSION}_*.deb")
    return directory, tarball, deb


def run(argv, **kwargs):
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kwargs)


# lintian's warnings that the package means to have, each with its reason; any other warning or
# any error fails the test.
DELIBERATE_LINTIAN_WARNINGS = {
    # The program speaks only Russian, to Russian offices: its one manual page is the Russian
    # one, under man/ru.
    "no-english-manual-page",
}


class ReleaseCommand(unittest.TestCase):
    SETTINGS = ("TARVEL_SERVER_ORIGIN", "TARVEL_UPDATE_PUBKEY", "TARVEL_SIGNING_KEY",
                "TARVEL_RELEASE_URL")

    def test_a_missing_setting_fails_with_a_line_naming_it(self):
        key = scenario.CONFIG.previous_build.parent / "update-key"
        complete = {
            "TARVEL_SERVER_ORIGIN": "https://office.example.ru",
            "TARVEL_UPDATE_PUBKEY": (key / "minisign.pub").read_text(),
            "TARVEL_SIGNING_KEY": str(key / "minisign.key"),
            "TARVEL_RELEASE_URL": "https://office.example.ru/updates",
        }
        out = Path(tempfile.mkdtemp(prefix="tarvel-release-"))
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        for missing in self.SETTINGS:
            with self.subTest(missing=missing):
                env = {k: v for k, v in {**os.environ, **complete}.items() if k != missing}
                done = run([harness.ROOT / "scripts" / "release", VERSION, out / "r"], env=env)
                self.assertNotEqual(done.returncode, 0)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith(f"release: {missing} is not set: "), lines[0])
        self.assertFalse((out / "r").exists())

    def test_a_relative_folder_is_taken_from_where_it_runs_and_a_failure_leaves_it_alone(self):
        source = scenario.CONFIG.release_dir.parent.parent
        env = builds.release_env(scenario.CONFIG.previous_build.parent, scenario.CONFIG.origin)
        cwd = Path(tempfile.mkdtemp(prefix="tarvel-release-"))
        self.addCleanup(shutil.rmtree, cwd, ignore_errors=True)

        # Signing fails after everything was built: the folder stays as it was.
        (cwd / "out").mkdir()
        (cwd / "out" / "latest.json").write_text("the release before\n")
        not_a_key = cwd / "not-a-key"
        not_a_key.write_text("untrusted comment: nothing\nAAAA\n")
        failed = run([source / "scripts" / "release", VERSION, "out"], cwd=cwd,
                     env={**env, "TARVEL_SIGNING_KEY": str(not_a_key)})
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn("release: signing with", failed.stderr)
        self.assertEqual(sorted(p.name for p in (cwd / "out").iterdir()), ["latest.json"])
        self.assertEqual((cwd / "out" / "latest.json").read_text(), "the release before\n")

        done = run([source / "scripts" / "release", VERSION, "out"], cwd=cwd, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        written = sorted(p.name for p in (cwd / "out").iterdir())
        self.assertEqual(written, sorted(p.name for p in scenario.CONFIG.release_dir.iterdir()))
        self.assertEqual(json.loads((cwd / "out" / "latest.json").read_text())["version"],
                         VERSION)

    def test_writes_the_signed_package_and_the_manifest(self):
        directory, tarball, _ = release_files()
        platform = tarball.name[len(f"tarvel-office-{VERSION}-"):-len(".tar.gz")]
        manifest = json.loads((directory / "latest.json").read_text())
        self.assertEqual(manifest["version"], VERSION)
        entry = manifest["platforms"][platform]
        self.assertEqual(entry["url"], f"{scenario.CONFIG.origin}/updates/{tarball.name}")
        signature = (directory / (tarball.name + ".minisig")).read_text()
        self.assertEqual(base64.b64decode(entry["signature"]).decode(), signature)
        # minisign's own trusted comment, which names the package and so binds it to the
        # version and the platform.
        trusted = signature.splitlines()[2]
        self.assertIn(f"\tfile:{tarball.name}\t", trusted)

        # The application directory at the archive's root, owned by no one in particular.
        with tarfile.open(tarball) as archive:
            members = {m.name: m for m in archive.getmembers()}
        self.assertIn("./bin/tarvel-office", members)
        self.assertTrue(all(m.uid == 0 and m.gid == 0 for m in members.values()))

    def test_the_debian_package_installs_the_layout_under_usr(self):
        directory, tarball, deb = release_files()
        listing = run(["dpkg-deb", "-c", deb])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        entries = {}
        for line in listing.stdout.splitlines():
            fields = line.split(None, 5)
            entries[fields[5].split(" -> ")[0].removeprefix(".")] = fields
        for path in [
            "/usr/lib/tarvel-office/bin/tarvel-office",
            "/usr/bin/tarvel-office",
            f"/usr/share/applications/{harness.IDENTIFIER}.desktop",
            f"/usr/share/metainfo/{harness.IDENTIFIER}.metainfo.xml",
            "/usr/share/man/ru/man1/tarvel-office.1.gz",
            f"/usr/share/doc/{PACKAGE}/copyright",
            f"/usr/share/doc/{PACKAGE}/changelog.gz",
            f"/etc/xdg/autostart/{harness.IDENTIFIER}.desktop",
            f"/usr/share/icons/hicolor/scalable/apps/{harness.IDENTIFIER}.svg",
            *(f"/usr/share/icons/hicolor/{n}x{n}/apps/{harness.IDENTIFIER}.png"
              for n in (16, 32, 48, 128, 256, 512)),
        ]:
            self.assertIn(path, entries)
        self.assertTrue(all(fields[1] == "root/root" for fields in entries.values()))
        self.assertFalse([p for p in entries if p.endswith((".ico", ".icns"))])
        self.assertIn("-> ../lib/tarvel-office/bin/tarvel-office", listing.stdout)

        self.assertFalse([p for p in entries if p.startswith("/usr/share/man/man")])

        control = run(["dpkg-deb", "-f", deb, "Package", "Version", "Conflicts", "Replaces",
                       "Depends"]).stdout
        self.assertIn(f"Package: {PACKAGE}\n", control)
        self.assertIn(f"Version: {VERSION}\n", control)
        self.assertIn(f"Conflicts: {FORMER_PACKAGE}\nReplaces: {FORMER_PACKAGE}\n", control)
        depends = [d.strip() for d in control.split("Depends: ", 1)[1].split(",")]
        for needed in ("bubblewrap", "ca-certificates",
                       "gnome-keyring | libkf5wallet-bin | keepassxc"):
            self.assertIn(needed, depends)

        lint = run(["lintian", "--pedantic", "--display-info", deb])
        tags = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
        unexpected = [line for line in tags
                      if line.startswith("E:") or line.split()[2] not in DELIBERATE_LINTIAN_WARNINGS]
        self.assertEqual(unexpected, [], lint.stdout)

        # Installed into a scratch root by dpkg itself.
        root = self.dpkg_root()
        installed = dpkg(root, "-i", deb)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        status = dpkg(root, "-s", PACKAGE).stdout
        self.assertIn("Status: install ok installed", status)
        program = root / "usr/lib/tarvel-office/bin/tarvel-office"
        self.assertEqual(os.path.realpath(root / "usr/bin/tarvel-office"), str(program))

        for check in (["desktop-file-validate",
                       root / f"usr/share/applications/{harness.IDENTIFIER}.desktop"],
                      ["appstreamcli", "validate", "--no-net",
                       root / f"usr/share/metainfo/{harness.IDENTIFIER}.metainfo.xml"]):
            done = run(check)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        desktop = (root / f"usr/share/applications/{harness.IDENTIFIER}.desktop").read_text()
        self.assertIn("\nExec=/usr/bin/tarvel-office\n", desktop)
        self.assertIn("\nTryExec=/usr/bin/tarvel-office\n", desktop)

        # Every user's first login starts it hidden; the user's own entry, which the program
        # writes at every start, has the same name and so takes this one's place.
        autostart = root / f"etc/xdg/autostart/{harness.IDENTIFIER}.desktop"
        done = run(["desktop-file-validate", autostart])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        entry = autostart.read_text()
        self.assertIn("\nExec=/usr/bin/tarvel-office --hidden\n", entry)
        self.assertIn("\nTryExec=/usr/bin/tarvel-office\n", entry)
        self.assertIn(f"/etc/xdg/autostart/{harness.IDENTIFIER}.desktop",
                      (root / f"var/lib/dpkg/info/{PACKAGE}.conffiles").read_text())
        copyright = (root / f"usr/share/doc/{PACKAGE}/copyright").read_text()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        metainfo = (root / f"usr/share/metainfo/{harness.IDENTIFIER}.metainfo.xml").read_text()
        self.assertIn(f'<release version="{VERSION}"', metainfo)
        man = run(["man", "-l", root / "usr/share/man/ru/man1/tarvel-office.1.gz"],
                  env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "100", "LANG": "C.UTF-8"})
        for option in ("--hidden", "--help", "--version"):
            self.assertIn(option, man.stdout)
        with gzip.open(root / "usr/share/man/ru/man1/tarvel-office.1.gz", "rt") as page:
            title = page.readline()
        self.assertRegex(title, rf'^\.TH TARVEL-OFFICE 1 "\d{{4}}-\d{{2}}-\d{{2}}" '
                                rf'"Тарвель офис {re.escape(VERSION)}"')

        # Stripped in both packages, the same program; its debug information in a file beside.
        with tarfile.open(tarball) as archive:
            from_tarball = archive.extractfile("./bin/tarvel-office").read()
        self.assertEqual(program.read_bytes(), from_tarball)
        sections = run(["readelf", "-S", "-W", program]).stdout
        self.assertNotIn(".debug_info", sections)

        # Hardened as Debian's own packages are: full RELRO bound at load, a position-independent
        # program, the stack protector and the checked library calls.
        dynamic = run(["readelf", "-d", "-W", program]).stdout
        self.assertIn("BIND_NOW", dynamic)
        self.assertRegex(dynamic, r"FLAGS_1.*\bNOW\b.*\bPIE\b")
        self.assertIn("GNU_RELRO", run(["readelf", "-l", "-W", program]).stdout)
        symbols = run(["readelf", "--dyn-syms", "-W", program]).stdout
        self.assertIn("__stack_chk_fail", symbols)
        self.assertRegex(symbols, r"__\w+_chk\b")

        # The debug information in a -dbgsym package, where debuggers look for it by build id.
        [dbgsym] = directory.glob(f"{PACKAGE}-dbgsym_{VERSION}_*.deb")
        fields = run(["dpkg-deb", "-f", dbgsym, "Package", "Depends", "Build-Ids"]).stdout
        build_id = run(["readelf", "-n", program]).stdout.split("Build ID: ")[1].split()[0]
        self.assertIn(f"Package: {PACKAGE}-dbgsym\n", fields)
        self.assertIn(f"Depends: {PACKAGE} (= {VERSION})\n", fields)
        self.assertIn(f"Build-Ids: {build_id}\n", fields)
        debug_root = Path(tempfile.mkdtemp(prefix="tarvel-dbgsym-"))
        self.addCleanup(shutil.rmtree, debug_root, ignore_errors=True)
        self.assertEqual(run(["dpkg-deb", "-x", dbgsym, debug_root]).returncode, 0)
        debug = debug_root / f"usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"
        self.assertIn(".debug_info", run(["readelf", "-S", "-W", debug]).stdout)
        self.assertIn(build_id, run(["readelf", "-n", debug]).stdout)

    def test_the_package_takes_the_place_of_the_one_of_the_former_name(self):
        _, _, deb = release_files()
        # The package as it was named before: the same files, under the former name.
        former = Path(tempfile.mkdtemp(prefix="tarvel-former-"))
        self.addCleanup(shutil.rmtree, former, ignore_errors=True)
        tree = former / "tree"
        self.assertEqual(run(["dpkg-deb", "-R", deb, tree]).returncode, 0)
        control = tree / "DEBIAN/control"
        control.write_text("".join(
            f"Package: {FORMER_PACKAGE}\n" if line.startswith("Package:")
            else "Version: 0.1.5\n" if line.startswith("Version:") else line
            for line in control.read_text().splitlines(keepends=True)
            if not line.startswith(("Conflicts:", "Replaces:"))))
        (tree / f"usr/share/doc/{PACKAGE}").rename(tree / f"usr/share/doc/{FORMER_PACKAGE}")
        md5sums = tree / "DEBIAN/md5sums"
        md5sums.write_text(md5sums.read_text().replace(f"/doc/{PACKAGE}/",
                                                       f"/doc/{FORMER_PACKAGE}/"))
        built = run(["dpkg-deb", "--root-owner-group", "-b", tree, former / "former.deb"])
        self.assertEqual(built.returncode, 0, built.stderr)

        root = self.dpkg_root()
        self.assertEqual(dpkg(root, "-i", former / "former.deb").returncode, 0)
        # The administrator switched the start at login off for everyone.
        autostart = root / f"etc/xdg/autostart/{harness.IDENTIFIER}.desktop"
        switched_off = autostart.read_text() + "Hidden=true\n"
        autostart.write_text(switched_off)

        # dpkg itself removes the former package, with no question asked.
        upgraded = dpkg(root, "-i", deb)
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout + upgraded.stderr)
        self.assertIn("Status: install ok installed", dpkg(root, "-s", PACKAGE).stdout)
        self.assertNotIn("ok installed", dpkg(root, "-s", FORMER_PACKAGE).stdout)
        self.assertTrue((root / "usr/lib/tarvel-office/bin/tarvel-office").exists())
        self.assertEqual(autostart.read_text(), switched_off)
        # Purging what is left of the former package leaves the entry, now the new one's.
        self.assertEqual(dpkg(root, "--purge", FORMER_PACKAGE).returncode, 0)
        self.assertEqual(autostart.read_text(), switched_off)
        self.assertFalse((root / f"usr/share/doc/{FORMER_PACKAGE}").exists())

    def dpkg_root(self):
        """A scratch root for dpkg itself (the libraries the package depends on are this
        machine's, not the scratch root's)."""
        root = Path(tempfile.mkdtemp(prefix="tarvel-dpkg-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        (root / "var/lib/dpkg/info").mkdir(parents=True)
        (root / "var/lib/dpkg/updates").mkdir()
        (root / "var/lib/dpkg/status").touch()
        return root


def dpkg(root, *args):
    return run(["dpkg", f"--root={root}", "--force-depends", "--log=/dev/null", *args],
               stdin=subprocess.DEVNULL)


class Update(Scenario):
    def test_the_previous_build_installs_the_release_and_restarts_cleanly(self):
        directory, tarball, _ = release_files()
        prefix = self.session.base / "prefix"
        done = run(["cmake", "--install", scenario.CONFIG.previous_build, "--prefix", prefix])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        program = prefix / "lib/tarvel-office/bin/tarvel-office"
        server = self.server()
        updates = server.data / "updates"
        updates.mkdir()
        for name in ("latest.json", tarball.name):
            shutil.copy2(directory / name, updates / name)

        app = self.app(client=program).wait_running()
        app.window()
        old = harness.wait_until("the page's web process",
                                 lambda: processes.web_processes(app.pid)
                                 and processes.descendants(app.pid))
        old_inode = os.stat(f"/proc/{app.pid}/exe").st_ino

        # The same process, now running the installed release.
        harness.wait_until("the restart into the release",
                           lambda: self.exe_inode(app.pid) not in (None, old_inode)
                           and self.exe_inode(app.pid) == os.stat(program).st_ino,
                           timeout=60)
        with tarfile.open(tarball) as archive:
            self.assertEqual(program.read_bytes(),
                             archive.extractfile("./bin/tarvel-office").read())
        app.wait_running()
        app.window()

        # The old program's WebKit processes ended before the exec, and none was left to the
        # new program to reap. (A sandbox's inner bwrap, whose parent ends without waiting for
        # it, goes to the system's init to be reaped, like any orphan.)
        alive = [(pid, processes.executable(pid)) for pid in old
                 if processes.state(pid) not in (None, "Z")]
        self.assertEqual(alive, [])
        zombies = [pid for pid in [app.pid, *processes.descendants(app.pid)]
                   if processes.state(pid) == "Z"]
        self.assertEqual(zombies, [])
        self.assertEqual([pid for pid in old if processes.parent(pid) == app.pid], [])
        harness.wait_until("the new page's web process",
                           lambda: processes.web_processes(app.pid))
        self.assertEqual(server.requests(f"/updates/{tarball.name}"), 1)
        self.assertNotIn("обновление не выполнено", app.output)
        self.assertNotIn("самообновление отключено", app.output)
        self.assertIsNone(app.process.poll())

    @staticmethod
    def exe_inode(pid):
        try:
            return os.stat(f"/proc/{pid}/exe").st_ino
        except FileNotFoundError:
            return None
