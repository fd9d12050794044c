"""Runs the DNS API mock as a process:

    python3 -m dnsmock --cert server.pem --key server.key [--seed seed.json]
                       [--port-file F] [--port N]

(with the folder holding dnsmock on PYTHONPATH). It listens on 127.0.0.1, prints
its port on the first line of standard output, writes it to --port-file when
given (written whole, then renamed into place), and serves until it is
terminated or the process that started it ends. Tests seed it and read what it received through control.py.
"""

import argparse
import json
import os
import signal
import sys
import threading

from support.lifetime import end_with_parent

from .server import DnsMock


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="dnsmock")
    parser.add_argument("--cert", required=True, help="server certificate (PEM)")
    parser.add_argument("--key", required=True, help="server key (PEM)")
    parser.add_argument("--seed", help="JSON file with accounts, domains, records, faults")
    parser.add_argument("--port", type=int, default=0, help="port (default: any free one)")
    parser.add_argument("--port-file", help="file to write the port into")
    args = parser.parse_args(argv)

    mock = DnsMock(args.cert, args.key, port=args.port)
    if args.seed:
        with open(args.seed, encoding="utf-8") as handle:
            mock.seed(json.load(handle))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    end_with_parent()
    mock.start()
    try:
        if args.port_file:
            temporary = args.port_file + ".tmp"
            with open(temporary, "w", encoding="ascii") as handle:
                handle.write(f"{mock.port}\n")
            os.replace(temporary, args.port_file)
        print(mock.port, flush=True)
        while not stop.wait(1.0):
            pass
    finally:
        mock.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
