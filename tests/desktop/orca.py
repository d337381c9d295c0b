"""Debian's Orca in a scenario's session, its speech captured: Orca speaks through
speech-dispatcher as on a desktop, and speech-dispatcher's generic output module, in place of a
synthesizer, writes each utterance to a file, which is what a scenario reads. Orca's own debug log
(orca-debug.txt in the session folder) says why it spoke or stayed silent.

A screen reader reads the window that is active, so the session gets a window manager too."""

import time

import accessibility as a11y
import harness

# Each utterance ends with this character (ASCII's record separator), which no text of the page
# holds, so an utterance that spans lines stays one.
END = "\x1e"

SPEECHD_CONFIG = """CommunicationMethod "unix_socket"
LogLevel 3
LogDir "{logs}"
AudioOutputMethod "alsa"
AudioALSADevice "null"
DefaultModule capture
AddModule "capture" "sd_generic" "capture.conf"
"""

# The module runs the command once per utterance, the text in $DATA (quoted by the module). It
# would cut the text at punctuation followed by a space and recode it to Latin-1 unless told
# otherwise: its one delimiter is a control character no text holds.
CAPTURE_MODULE = """GenericExecuteSynth "printf '%s\\\\036' \\'$DATA\\' >> {spoken}"
GenericMaxChunkLength 100000
GenericDelimiters "\x01"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "en-US" "en" "utf-8"
GenericLanguage "ru" "ru" "utf-8"
AddVoice "en" "male1" "en"
AddVoice "ru" "male1" "ru"
"""


def prepare(session, enabled=True):
    """The accessibility bus and a window manager; for Orca, and for the program started after
    this to be heard. enabled: the session's accessibility switch as the program finds it."""
    a11y.start_bus(session, enabled=enabled)
    session.start_window_manager()


class Orca:
    """Orca running in the session (after prepare()), with its speech captured."""

    def __init__(self, session):
        self.session = session
        base = session.base
        config = base / "speechd"
        (config / "modules").mkdir(parents=True)
        self.file = base / "spoken.txt"
        self.file.touch()
        (config / "speechd.conf").write_text(SPEECHD_CONFIG.format(logs=base))
        (config / "modules" / "capture.conf").write_text(CAPTURE_MODULE.format(spoken=self.file))
        socket = base / "runtime" / "speechd.sock"
        session.spawn(["speech-dispatcher", "--run-single", "--timeout", "0",
                       "--config-dir", config, "--module-dir", "/usr/lib/speech-dispatcher-modules",
                       "--socket-path", socket], "speech-dispatcher")
        harness.wait_until("speech-dispatcher's socket", socket.exists)
        env = {**session.env, "SPEECHD_ADDRESS": f"unix_socket:{socket}"}
        prefs = base / "orca"
        prefs.mkdir()
        self.process = session.spawn(["orca", "--user-prefs", prefs,
                                      "--debug-file", base / "orca-debug.txt"], "orca", env=env)
        # Orca greets as it starts; from then on it listens to the accessibility bus.
        self.wait_for("Screen reader on", since=0, timeout=30)

    def utterances(self):
        text = self.file.read_text(encoding="utf-8", errors="replace")
        return [u.strip() for u in text.split(END)[:-1]]

    def mark(self):
        """Where the speech stands now: utterances after it are what follows."""
        return len(self.utterances())

    def since(self, mark):
        return self.utterances()[mark:]

    def wait_for(self, text, since, timeout=15):
        """Waits until Orca has said something containing the text after the mark; returns
        everything it has said after the mark by then."""
        def heard():
            spoken = self.since(since)
            return spoken if any(text in u for u in spoken) else None

        try:
            return harness.wait_until(f"Orca to say {text!r}", heard, timeout)
        except harness.ScenarioError as error:
            raise harness.ScenarioError(f"{error}; Orca said {self.since(since)}") from None

    def quiet(self, since, for_seconds=0.6, timeout=10):
        """Waits until Orca has said nothing new for a moment; returns what it said after the
        mark. What one change makes Orca say comes within a few tenths of a second."""
        last = [len(self.since(since)), time.monotonic()]

        def settled():
            count = len(self.since(since))
            if count != last[0]:
                last[:] = [count, time.monotonic()]
            return time.monotonic() - last[1] >= for_seconds

        harness.wait_until("Orca to fall silent", settled, timeout)
        return self.since(since)
