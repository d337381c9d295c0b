#!/usr/bin/python3
"""Development server of Тарвель офис: an HTTPS server on a loopback port that speaks the client's protocol.

Usage: devserver.py --data DIR [--host 127.0.0.1] [--port 8443] [--employee NAME] [--verbose]
See README.md beside this file.
"""

import argparse
import ipaddress
import signal
import sys
import threading
import time
from pathlib import Path

# The sibling modules are imported from this folder; keep the checkout free of byte-code caches.
sys.dont_write_bytecode = True

import certs  # noqa: E402
import httpd  # noqa: E402
import office  # noqa: E402
import store  # noqa: E402

DEFAULT_EMPLOYEE = "Иванова Мария Петровна"


def loopback_host(text):
    host = "127.0.0.1" if text == "localhost" else text
    try:
        loopback = ipaddress.ip_address(host).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        raise argparse.ArgumentTypeError(f"не адрес на этом компьютере (loopback): {text}")
    return host


def port_number(text):
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"порт от 0 до 65535: {text}")
    return port


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Сервер разработки Тарвель офис")
    parser.add_argument("--data", required=True, type=Path, help="каталог с CA, сертификатом и state.json")
    parser.add_argument("--host", default="127.0.0.1", type=loopback_host, help="loopback-адрес (127.0.0.1)")
    parser.add_argument("--port", default=8443, type=port_number, help="порт; 0 — любой свободный (8443)")
    parser.add_argument("--employee", default=DEFAULT_EMPLOYEE, help="для кого выдать код привязки при старте")
    parser.add_argument("--verbose", action="store_true", help="писать каждый запрос в stderr")
    args = parser.parse_args(argv)
    if not args.employee.strip():
        parser.error("--employee: пустое имя")
    return args


def main(argv):
    args = parse_args(argv)
    sys.stdout.reconfigure(encoding="utf-8")
    data_dir = args.data.resolve()
    try:
        data_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        ca_pem, server_pem, server_key = certs.ensure_certificates(data_dir)
    except (certs.CertError, OSError) as error:
        print(f"не удалось подготовить сертификаты: {error}", file=sys.stderr)
        return 1

    saver = store.Saver(data_dir / "state.json", data_dir / "events.jsonl")
    events = store.load_events(data_dir / "events.jsonl")
    desk = office.Office(store.load_state(data_dir / "state.json"), events, on_change=saver.touch)
    code, _ = desk.issue_code(args.employee, args.employee, None, int(time.time()))
    saver.start(desk, len(events))

    try:
        server = httpd.make_server(args.host, args.port, httpd.make_tls_context(server_pem, server_key),
                                   desk, data_dir, args.verbose)
    except OSError as error:
        print(f"не удалось открыть порт {args.port}: {error}", file=sys.stderr)
        saver.close()
        return 1
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    serving = threading.Thread(target=server.serve_forever, args=(0.1,), name="accept", daemon=True)
    serving.start()

    host = f"[{args.host}]" if ":" in args.host else args.host
    print(f"Сервер: https://{host}:{server.server_address[1]}", flush=True)
    print(f"CA: {ca_pem}", flush=True)
    print(f"Код привязки: {code} ({args.employee})", flush=True)

    while not stop.wait(1):
        pass
    server.shutdown()
    server.server_close()
    saver.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
