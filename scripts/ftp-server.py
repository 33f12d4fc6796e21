#!/usr/bin/python3
"""A pyftpdlib server on 127.0.0.1 and a free port, for the tests, the benchmarks and the demo.

Usage: ftp-server.py ROOT STATE USER PASSWORD
Serves ROOT to USER with full rights, writes the port it listens on to STATE/port (once it accepts
connections) and logs to STATE/server.log. Runs until it is stopped by a signal (SIGTERM).
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, state, user, password = sys.argv[1:5]
    logging.basicConfig(filename=os.path.join(state, "server.log"), level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    port_file = os.path.join(state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.socket.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
