#!/usr/bin/env python3
# An FTP server for tests: serves a folder on 127.0.0.1 to "anonymous" and to one named user, writes
# its port on the first line of its output, and records every login ("user<TAB>password") in a file.
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--logins", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()

    class RecordingAuthorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            with open(args.logins, "a") as logins:
                logins.write(f"{username}\t{password}\n")
            super().validate_authentication(username, password, handler)

    authorizer = RecordingAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
    authorizer.add_anonymous(args.root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
