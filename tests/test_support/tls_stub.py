#!/usr/bin/env python3
"""A scripted HTTPS server on the loopback, standing in for the service's
portal (provisioning and help desk) in tests.

    tls_stub.py --script FILE --log FILE (--cert PEM --key KEY | --plain)

It listens on 127.0.0.1 on a port the system chooses, prints that port alone
on a line of stdout once it accepts connections, and runs until it is stopped
by its PID (SIGTERM). --plain serves HTTP instead of HTTPS.

The script is a JSON array of replies. The n-th request (counted from 0) gets
reply min(n, last): the last reply answers every request after it. The file
is read anew at each request, so a test may replace it (write another file,
rename it over this one) between requests. A reply is an object with:

    "status"      the status code (200 when absent)
    "headers"     [[name, value], ...] sent in this order; a value is sent as
                  Latin-1 bytes, so "\\u00e9" sends the single byte 0xE9
    "body"        text, sent as UTF-8 ("" when absent)
    "body_bytes"  instead of "body": that many bytes of "x"
    "latin1"      true: "body" is sent as Latin-1 bytes, as header values are
    "delay"       seconds to wait before answering (a fraction is allowed)
    "drip"        seconds between the body's bytes, each sent on its own
                  after the headers (a slow server that never goes quiet)
    "interim"     [[name, value], ...]: first an interim 103 response with
                  these headers, then the reply

Content-Length and "Connection: close" are always added. Each request is
logged to the log file, before it is answered, as one JSON line:

    {"method": "POST", "path": "/v1/activate",
     "headers": {"content-type": "...", ...}, "body": "..."}

with header names in lower case (a repeated header's values joined by ", ")
and the body decoded as UTF-8 (undecodable bytes as U+FFFD). A connection
whose TLS handshake fails logs nothing.

From C++ tests: tests/test_support/tls_stub.hpp starts, reads and stops it;
from page tests: tests/e2e/portal.js.
"""

import argparse
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Stub(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, script, log):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.script = script
        self.log_path = log
        self.lock = threading.Lock()
        self.count = 0

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a client that
        # stalls or refuses the certificate holds up no one else.
        if self.context is not None:
            request.settimeout(10)
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        self.RequestHandlerClass(request, client_address, self)

    def handle_error(self, request, client_address):
        pass  # a client that went away (time-outs are tested on purpose)

    def next_reply(self, entry):
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            n = self.count
            self.count += 1
        with open(self.script, encoding="utf-8") as f:
            replies = json.load(f)
        return replies[min(n, len(replies) - 1)] if replies else {"status": 599}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        headers = {}
        for name, value in self.headers.items():
            key = name.lower()
            headers[key] = headers[key] + ", " + value if key in headers else value
        reply = self.server.next_reply({
            "method": self.command,
            "path": self.path,
            "headers": headers,
            "body": body.decode("utf-8", errors="replace"),
        })
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if "body_bytes" in reply:
            payload = b"x" * int(reply["body_bytes"])
        else:
            payload = reply.get("body", "").encode("latin-1" if reply.get("latin1") else "utf-8")
        if "interim" in reply:
            self.send_response_only(103)
            for name, value in reply["interim"]:
                self.send_header(name, value)
            self.end_headers()
        self.send_response(int(reply.get("status", 200)))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        if reply.get("drip"):
            for i in range(len(payload)):
                self.wfile.write(payload[i:i + 1])
                self.wfile.flush()
                time.sleep(float(reply["drip"]))
        else:
            self.wfile.write(payload)
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    context = None
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Stub(context, args.script, args.log)
    open(args.log, "a").close()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
