#!/usr/bin/env python3
"""A fake of the maker's web service for tests and benchmarks: standard library only, 127.0.0.1 only.

Prints "port N" once it listens. Every request is recorded raw; GET /_requests returns them as JSON
(bodies in base64) and GET /_reset forgets them. What it serves:

  GET  /file/plain?size=N                      N bytes of a fixed pattern
  GET  /file/zlib?size=N&length=MODE           a zlib stream labelled "gzip", with Decompressed-Length
                                               right, wrong, missing, 0 or abc
  GET  /file/gzip?size=N                       a real gzip file labelled "gzip", length right
  GET  /file/damaged                           bytes that are no zlib stream, labelled "gzip"
  GET  /status/CODE                            that status with the body "error page CODE"
  GET  /cut?size=N                             announces N bytes, sends half, closes
  GET  /stall?size=N&seconds=S                 announces N bytes, sends half, waits S seconds
  GET  /close                                  closes without an answer
  GET  /json?type=T&body=B                     B typed T
  POST /form                                   the decoded form fields as a JSON list of [name, value]
  POST /upload, POST /comm/services/...        the parsed multipart body as JSON
  GET  /stream?size=N[&zlib=1]                 N bytes (or their zlib stream) without a length, for
                                               the benchmark
  POST /sink                                   reads the body and answers its size, for the benchmark

Usage: fakeweb.py [--port N]
"""
import base64
import gzip
import http.server
import json
import socketserver
import sys
import threading
import time
import urllib.parse
import zlib

RECORDS = []
RECORDS_LOCK = threading.Lock()


def pattern(size):
    block = bytes(i % 251 for i in range(65536))
    whole, rest = divmod(size, len(block))
    return block * whole + block[:rest]


def parse_multipart(content_type, body):
    boundary = None
    for part in content_type.split(";"):
        part = part.strip()
        if part.startswith("boundary="):
            boundary = part[len("boundary="):].strip('"').encode("latin-1")
    if not boundary:
        return {"error": "no boundary"}
    fields, files = [], []
    delimiter = b"--" + boundary
    sections = body.split(delimiter)
    closed = len(sections) > 1 and sections[-1].startswith(b"--")
    for section in sections[1:-1]:
        if section.startswith(b"\r\n"):
            section = section[2:]
        if section.endswith(b"\r\n"):
            section = section[:-2]
        head, _, content = section.partition(b"\r\n\r\n")
        headers = {}
        for line in head.split(b"\r\n"):
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        params = {}
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            params[key] = value[1:-1] if value.startswith('"') else value
        if "filename" in params:
            files.append({"name": params.get("name"), "filename": params["filename"],
                          "contentType": headers.get("content-type"), "size": len(content),
                          "content": base64.b64encode(content).decode("ascii")})
        else:
            fields.append([params.get("name"), content.decode("utf-8", "replace")])
    return {"fields": fields, "files": files, "closed": closed, "boundary": boundary.decode("latin-1")}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        with RECORDS_LOCK:
            RECORDS.append({"method": self.command, "target": self.path,
                            "head": self.requestline + "\r\n" + str(self.headers),
                            "body": base64.b64encode(body).decode("ascii")})

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks, left = [], length
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)

    def reply(self, status, body, content_type="application/octet-stream", headers=(), length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def query(self):
        parsed = urllib.parse.urlsplit(self.path)
        return parsed.path, dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))

    def do_GET(self):
        self.record(b"")
        path, query = self.query()
        size = int(query.get("size", "1000"))
        if path == "/_requests":
            with RECORDS_LOCK:
                data = json.dumps(RECORDS[:-1]).encode()
            self.reply(200, data, "application/json")
        elif path == "/_reset":
            with RECORDS_LOCK:
                RECORDS.clear()
            self.reply(200, b"reset", "text/plain")
        elif path == "/file/plain":
            self.reply(200, pattern(size))
        elif path == "/file/zlib":
            mode = query.get("length", "right")
            lengths = {"right": str(size), "wrong": str(size + 7), "0": "0", "abc": "abc"}
            headers = [("Content-Encoding", "gzip")]
            if mode in lengths:
                headers.append(("Decompressed-Length", lengths[mode]))
            self.reply(200, zlib.compress(pattern(size)), headers=headers)
        elif path == "/file/gzip":
            self.reply(200, gzip.compress(pattern(size)),
                       headers=[("Content-Encoding", "gzip"), ("Decompressed-Length", str(size))])
        elif path == "/file/damaged":
            self.reply(200, b"this is no zlib stream at all",
                       headers=[("Content-Encoding", "gzip"), ("Decompressed-Length", "100")])
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, b"error page %d" % code, "text/html")
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(pattern(size // 2))
            self.wfile.flush()
            self.close_connection = True
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(pattern(size // 2))
            self.wfile.flush()
            time.sleep(float(query.get("seconds", "10")))
            self.close_connection = True
        elif path == "/close":
            self.close_connection = True
        elif path == "/json":
            self.reply(200, query.get("body", "").encode("utf-8"), query.get("type", "application/json"))
        elif path == "/stream":
            self.send_response(200)
            if query.get("zlib"):
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Decompressed-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            block = pattern(1 << 20)
            compressor = zlib.compressobj() if query.get("zlib") else None
            left = size
            while left > 0:
                chunk = block[:min(left, len(block))]
                left -= len(chunk)
                self.wfile.write(compressor.compress(chunk) if compressor else chunk)
            if compressor:
                self.wfile.write(compressor.flush())
            self.close_connection = True
        else:
            self.reply(404, b"no such page", "text/plain")

    def do_POST(self):
        path, _ = self.query()
        if path == "/sink":
            total = 0
            left = int(self.headers.get("Content-Length") or 0)
            while left > 0:
                chunk = self.rfile.read(min(left, 1 << 20))
                if not chunk:
                    break
                total += len(chunk)
                left -= len(chunk)
            self.record(b"")
            self.reply(200, json.dumps({"size": total}).encode(), "application/json")
            return
        body = self.read_body()
        self.record(body)
        if path == "/form":
            fields = urllib.parse.parse_qsl(body.decode("ascii", "replace"), keep_blank_values=True,
                                            strict_parsing=False, encoding="utf-8")
            self.reply(200, json.dumps([list(f) for f in fields]).encode(), "application/json")
        elif path == "/upload" or path.startswith("/comm/services/"):
            parsed = parse_multipart(self.headers.get("Content-Type", ""), body)
            self.reply(200, json.dumps(parsed).encode(), "application/json")
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, b"error page %d" % code, "text/html")
        else:
            self.reply(404, b"no such page", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port = 0
    if "--port" in sys.argv:
        port = int(sys.argv[sys.argv.index("--port") + 1])
    server = Server(("127.0.0.1", port), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
