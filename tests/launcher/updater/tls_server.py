#!/usr/bin/env python3
"""A small HTTPS server on loopback for the updater's tests.

Usage: tls_server.py CERT KEY ROOT PORT_FILE [LOG_FILE]
Serves ROOT's files at /file/NAME; /status/CODE answers CODE; /bytes/N sends N bytes;
/drip/N announces N bytes and sends one every 0.2 s; /echo sends back the request's
headers; /redirect?to=URL answers 302 to URL; /loop answers 302 to itself. Anything after
the number in /status, /bytes and /drip is ignored, so those addresses can end in a
package's file name. The chosen port is written to PORT_FILE; with LOG_FILE, the path of
every request is appended to it, one line each, before the answer. The server ends by
itself after fifteen minutes, so a test that dies leaves nothing running long.
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

cert, key, root, port_file = sys.argv[1:5]
log_file = sys.argv[5] if len(sys.argv) > 5 else None
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if log_file:
            with log_lock, open(log_file, "a") as log:
                log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/", 1)
        kind, arg = parts[0], parts[1] if len(parts) > 1 else ""
        number = arg.split("/")[0]
        try:
            if kind == "file":
                path = os.path.join(root, os.path.basename(arg))
                if not os.path.isfile(path):
                    return self.answer(404, b"not found")
                with open(path, "rb") as f:
                    return self.answer(200, f.read())
            if kind == "status":
                return self.answer(int(number), b"status")
            if kind == "bytes":
                n = int(number)
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                chunk = b"x" * (1 << 20)
                while n > 0:
                    self.wfile.write(chunk[:min(n, len(chunk))])
                    n -= len(chunk)
                return
            if kind == "drip":
                n = int(number)
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                for _ in range(n):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.2)
                return
            if kind == "echo":
                text = f"{self.command} {self.path}\n{self.headers}"
                return self.answer(200, text.encode())
            if kind == "redirect":
                to = urllib.parse.parse_qs(url.query)["to"][0]
                return self.answer(302, b"", [("Location", to)])
            if kind == "loop":
                return self.answer(302, b"", [("Location", "/loop")])
            return self.answer(404, b"not found")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(900, lambda: os._exit(0)).start()
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
