"""The web process, which renders texts from the server, runs in bubblewrap's sandbox, and the
page works there as before."""

import processes
from scenario import Scenario


class Sandbox(Scenario):
    def test_the_web_process_has_namespaces_of_its_own_and_the_page_works(self):
        server = self.server()
        page = self.driven()
        # The page's files come through the program's URI scheme, and its commands through the
        # bridge: binding takes both.
        page.wait_shown("screen-bind")
        page.wait_text("server-url", "Сервер: 127.0.0.1:")
        page.type_code(server.code)
        page.wait_shown("screen-main")

        web = processes.web_processes(page.pid)
        self.assertTrue(web, "no web process under the program")
        own = processes.namespaces(page.pid)
        for pid in web:
            theirs = processes.namespaces(pid)
            for kind in processes.NAMESPACES:
                self.assertNotEqual(theirs[kind], own[kind],
                                    f"the web process {pid} shares the program's {kind} namespace")

    def test_the_programs_own_process_loads_no_gl_driver_while_its_page_paints(self):
        # The page is painted on the processor; a GL driver (Mesa's with LLVM) in the program's
        # process would be some 10 MiB of private memory that a tray program never uses.
        page = self.driven()
        page.wait_shown("screen-bind")
        maps = open(f"/proc/{page.pid}/maps").read()
        loaded = [name for name in ("libLLVM", "_dri.so", "libEGL_mesa", "libGLX_mesa")
                  if name in maps]
        self.assertEqual(loaded, [], "the program's process maps a GL driver")
