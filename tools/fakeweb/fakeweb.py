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
  POST /stall?seconds=S                        reads the body, waits S seconds, closes without an answer
  POST /comm/services/TransactionManagementService.aspx
                                               multipart: the log upload, parsed as above; a form:
                                               the transaction web service (below)
  POST /_scenario                              loads the JSON body as the scenario (state starts over)
  GET  /_scenario?path=P                       loads the scenario file P (state starts over)
  GET  /_state                                 the transactions' state: steps handed out, aborted
  GET  <path of a scenario file>               the file's bytes

The transaction web service answers the form POSTs of the program's transaction management client,
by the form field "action": "StartTransaction", "getFirstStep", "getNextStep", "setStepStatus",
"abortTransaction", "getWebUIStatus". Each request is recorded as above plus "action", "fields"
(the decoded form fields as [name, value] pairs in body order) and "flags" (faults found in it):
  missingField:NAME, extraField:NAME           a field of the action absent or unknown; "esn" of
                                               StartTransaction is optional but never empty
                                               (emptyField:esn)
  badJson:NAME                                 a JSON field that does not parse
  notKeyValueList:NAME                         a JSON field that parses but is no list of objects
                                               with exactly the members "Key" and "Value"
  notInteger:NAME                              an integer field that is no decimal integer
  wrongCurrentStepID                           getNextStep's currentStepID is not the step handed
                                               out last for the transaction
  progressOutOfRange                           setStepStatus's progressPercentage outside 0..100
  unknownTransaction, unknownAction            no such transaction in the scenario; no such action
  notFormEncoded, rawBytes                     not typed application/x-www-form-urlencoded; bytes
                                               in the body that form encoding never leaves bare

Scenario (a JSON object; --scenario PATH at start, or the control pages above):
  {"transactions": [                           the transactions the service knows
     {"TransactionID": 17, "TransactionType": 6,
      "steps": [{"StepID": 1, "StepType": 18, "StepStatus": 1,
                 "StepParameters": [{"Key": "FileUrl", "Value": "/files/a.bin"}]}, ...],
                                               step objects as the service sends them
      "statusReply": 1,                        the reply to setStepStatus (default 1)
      "webUIStatus": 2,                        the reply to getWebUIStatus (default 2)
      "abortFromStep": 3}],                    once the step with this StepID has been handed out,
                                               every later call for the transaction fails (500)
   "files": {"/files/a.bin": {"text": "..."}}  files to download: "text", "base64", or "size" (the
                                               pattern of /file/plain); "compressed": true sends
                                               them with the service's "gzip" convention
   "switches": [{"action": "getNextStep", "call": 2, "do": "slow", "seconds": 2}, ...]}
StartTransaction answers {"TransactionID", "TransactionType"} of the first transaction of the
requested type not yet started (else the first one of that type). getFirstStep hands out the
first step, each getNextStep the next one, both as {"FinishedStep" (the reported step, with its
status and results, getNextStep only), "NextSteps": [one step], "NextStepCount": 1}; past the
last step every getNextStep hands out a Stop step (type 5, status 6). abortTransaction answers
true and ends the transaction: every later call for it fails (500).

A switch applies to the calls of its "action" (any action when absent), only to the call-th call
of that action (counted from 1 since the scenario was loaded) when "call" is given, and only to
one transaction when "transaction" is given. What it does ("do"):
  slow (seconds)                               waits, then answers as usual
  stall (seconds, default 60)                  answers nothing for that long, then closes
  empty, notJson                               a JSON-typed reply with an empty or non-JSON body
  html                                         the usual body typed text/html
  status (code)                                that HTTP status with an error page
  close                                        closes without an answer
  cut                                          announces the usual body, sends half, closes
  wrongStepId                                  the handed-out step's id is off by 1000
  noNextSteps, noNextStepCount                 the member is left out
  textEnums                                    StepType, StepStatus, TransactionType as names
  quotedNumbers                                every number of the reply as a text
  reply (value[, type])                        this JSON value instead of the usual reply
  body (text[, type])                          these bytes (UTF-8) instead of the usual reply

Usage: fakeweb.py [--port N] [--scenario PATH]
"""
import base64
import gzip
import http.server
import json
import os
import re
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


TRANSACTION_PAGE = "/comm/services/TransactionManagementService.aspx"

# The form fields of each action; "esn" of StartTransaction is optional.
ACTION_FIELDS = {
    "StartTransaction": ["action", "esn", "startParams", "transactionToSetup"],
    "getFirstStep": ["action", "startupParams", "transactionID"],
    "getNextStep": ["action", "currentStepFinalStatus", "currentStepID", "stepResults", "transactionID"],
    "setStepStatus": ["action", "currentStatus", "progressPercentage", "stepId", "transactionID"],
    "abortTransaction": ["abortParams", "action", "reason", "source", "transactionID"],
    "getWebUIStatus": ["action", "transactionID"],
}
OPTIONAL_FIELDS = {"esn"}
JSON_FIELDS = {"startParams", "startupParams", "stepResults", "abortParams"}
INTEGER_FIELDS = {"transactionToSetup", "transactionID", "currentStepID", "stepId", "progressPercentage"}
STOP_STEP_TYPE = 5
COMPLETE_STATUS = 6
WRONG_STEP_ID_OFFSET = 1000


def enum_names(header, enum):
    """Number-to-name table of one of the program's enums, read from its header."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", header)
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read()
    except OSError:
        return {}
    match = re.search(r"enum %s\s*:\s*int\s*\{(.*?)\}" % enum, text, re.S)
    pairs = re.findall(r"(\w+)\s*=\s*(\d+)", match.group(1)) if match else []
    return {int(number): name for name, number in pairs}


STEP_TYPE_NAMES = enum_names("transactions/model/transactionstep.h", "StepTypeEnum")
STEP_STATUS_NAMES = enum_names("transactions/model/transactionstep.h", "StepStatusType")
TRANSACTION_TYPE_NAMES = enum_names("transactions/model/transaction.h", "TransactionTypeEnum")
ENUM_NAMES = {"StepType": STEP_TYPE_NAMES, "StepStatus": STEP_STATUS_NAMES, "TransactionType": TRANSACTION_TYPE_NAMES}


def text_enums(value):
    if isinstance(value, list):
        return [text_enums(item) for item in value]
    if isinstance(value, dict):
        return {key: ENUM_NAMES[key].get(item, item) if key in ENUM_NAMES and isinstance(item, int)
                else text_enums(item) for key, item in value.items()}
    return value


def quoted_numbers(value):
    if isinstance(value, list):
        return [quoted_numbers(item) for item in value]
    if isinstance(value, dict):
        return {key: quoted_numbers(item) for key, item in value.items()}
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return str(value)
    return value


def wrong_step_id(value):
    value = dict(value)
    value["NextSteps"] = [dict(step, StepID=step.get("StepID", 0) + WRONG_STEP_ID_OFFSET)
                          for step in value.get("NextSteps", [])]
    return value


STEP_REPLY_CHANGES = {
    "textEnums": text_enums,
    "quotedNumbers": quoted_numbers,
    "wrongStepId": wrong_step_id,
    "noNextSteps": lambda value: {k: v for k, v in value.items() if k != "NextSteps"},
    "noNextStepCount": lambda value: {k: v for k, v in value.items() if k != "NextStepCount"},
}


def is_key_value_list(value):
    return isinstance(value, list) and all(isinstance(item, dict) and set(item) == {"Key", "Value"} for item in value)


class TransactionService:
    """The transaction web service's state: the scenario, each transaction's progress, call counts."""

    def __init__(self):
        self.lock = threading.Lock()
        self.load({})

    def load(self, scenario):
        with self.lock:
            self.scenario = scenario
            self.transactions = {int(t.get("TransactionID", 0)): t for t in scenario.get("transactions", [])}
            # Per transaction: the steps handed out (their ids), whether it started and ended.
            self.progress = {tid: {"handedOut": [], "started": False, "aborted": False}
                             for tid in self.transactions}
            self.calls = {}

    def state(self):
        with self.lock:
            return {str(tid): progress for tid, progress in self.progress.items()}

    def file(self, path):
        entry = self.scenario.get("files", {}).get(path)
        if entry is None:
            return None
        if "text" in entry:
            content = entry["text"].encode("utf-8")
        elif "base64" in entry:
            content = base64.b64decode(entry["base64"])
        else:
            content = pattern(int(entry.get("size", 0)))
        if entry.get("compressed"):
            return zlib.compress(content), [("Content-Encoding", "gzip"), ("Decompressed-Length", str(len(content)))]
        return content, []

    def call(self, action, fields, flags):
        """Checks the call, advances the state and returns (switches, (status, reply value))."""
        values = dict(fields)
        with self.lock:
            self.calls[action] = self.calls.get(action, 0) + 1
            number = self.calls[action]
            self.check(action, fields, values, flags)
            tid = self.integer(values.get("transactionID"))
            switches = [s for s in self.scenario.get("switches", [])
                        if s.get("action", action) == action and s.get("call", number) == number
                        and s.get("transaction", tid) == tid]
            return switches, self.answer(action, values, tid, flags)

    @staticmethod
    def integer(text):
        try:
            return int(text)
        except (TypeError, ValueError):
            return None

    def check(self, action, fields, values, flags):
        expected = ACTION_FIELDS.get(action)
        if expected is None:
            flags.append("unknownAction")
            return
        names = [name for name, _ in fields]
        for name in expected:
            if name not in names and name not in OPTIONAL_FIELDS:
                flags.append("missingField:" + name)
        for name in names:
            if name not in expected:
                flags.append("extraField:" + name)
        if "esn" in values and not values["esn"]:
            flags.append("emptyField:esn")
        for name in JSON_FIELDS & set(names):
            try:
                parsed = json.loads(values[name])
            except ValueError:
                flags.append("badJson:" + name)
                continue
            if not is_key_value_list(parsed):
                flags.append("notKeyValueList:" + name)
        for name in INTEGER_FIELDS & set(names):
            if not re.fullmatch(r"-?\d+", values[name]):
                flags.append("notInteger:" + name)
        if action == "setStepStatus":
            progress = self.integer(values.get("progressPercentage"))
            if progress is not None and not 0 <= progress <= 100:
                flags.append("progressOutOfRange")

    def answer(self, action, values, tid, flags):
        if action == "StartTransaction":
            return self.start(values, flags)
        transaction = self.transactions.get(tid)
        if action not in ACTION_FIELDS:
            return 404, None
        if transaction is None:
            flags.append("unknownTransaction")
            return 500, None
        progress = self.progress[tid]
        if progress["aborted"]:
            return 500, None
        if action == "getFirstStep":
            progress["handedOut"] = []
            return 200, self.hand_out(transaction, progress, None)
        if action == "getNextStep":
            last = progress["handedOut"][-1] if progress["handedOut"] else None
            current = self.integer(values.get("currentStepID"))
            if current != last:
                flags.append("wrongCurrentStepID")
            return 200, self.hand_out(transaction, progress, self.finished_step(transaction, values, current))
        if action == "setStepStatus":
            return 200, transaction.get("statusReply", 1)
        if action == "getWebUIStatus":
            return 200, transaction.get("webUIStatus", 2)
        progress["aborted"] = True
        return 200, True

    def start(self, values, flags):
        wanted = self.integer(values.get("transactionToSetup"))
        candidates = [t for t in self.transactions.values() if t.get("TransactionType") == wanted]
        if not candidates:
            flags.append("unknownTransaction")
            return 500, None
        fresh = [t for t in candidates if not self.progress[int(t["TransactionID"])]["started"]]
        chosen = (fresh or candidates)[0]
        self.progress[int(chosen["TransactionID"])]["started"] = True
        return 200, {"TransactionID": chosen["TransactionID"], "TransactionType": chosen["TransactionType"]}

    @staticmethod
    def finished_step(transaction, values, current):
        step = next((dict(s) for s in transaction.get("steps", []) if s.get("StepID") == current), None)
        if step is None:
            return None
        statuses = {name: number for number, name in STEP_STATUS_NAMES.items()}
        step["StepStatus"] = statuses.get(values.get("currentStepFinalStatus"), step.get("StepStatus", 1))
        try:
            step["StepResults"] = json.loads(values.get("stepResults", "[]"))
        except ValueError:
            pass
        return step

    def hand_out(self, transaction, progress, finished):
        steps = transaction.get("steps", [])
        index = len(progress["handedOut"])
        if index < len(steps):
            step = dict(steps[index])
        else:
            last_id = max([s.get("StepID", 0) for s in steps] + progress["handedOut"] + [0])
            step = {"StepID": last_id + 1, "StepType": STOP_STEP_TYPE, "StepStatus": COMPLETE_STATUS,
                    "StepParameters": [], "StepResults": []}
        progress["handedOut"].append(step.get("StepID"))
        abort_from = transaction.get("abortFromStep")
        if abort_from is not None and step.get("StepID") == abort_from:
            progress["aborted"] = True
        reply = {"NextSteps": [step], "NextStepCount": 1}
        if finished is not None:
            reply["FinishedStep"] = finished
        return reply


SERVICE = TransactionService()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body, **extra):
        entry = {"method": self.command, "target": self.path,
                 "head": self.requestline + "\r\n" + str(self.headers),
                 "body": base64.b64encode(body).decode("ascii")}
        entry.update(extra)
        with RECORDS_LOCK:
            RECORDS.append(entry)

    def transaction_call(self, body):
        fields = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True, encoding="utf-8")
        flags = []
        if not self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            flags.append("notFormEncoded")
        if re.search(rb"[^A-Za-z0-9\-._~%+=&*]", body):
            flags.append("rawBytes")
        action = dict(fields).get("action", "")
        switches, reply = SERVICE.call(action, fields, flags)
        self.record(body, action=action, fields=[list(f) for f in fields], flags=flags)
        self.send_switched(switches, reply)

    def send_switched(self, switches, reply):
        status, value = reply
        content_type = "application/json"
        for switch in switches:
            todo = switch.get("do")
            if todo == "slow":
                time.sleep(float(switch.get("seconds", 1)))
            elif todo == "stall":
                time.sleep(float(switch.get("seconds", 60)))
                self.close_connection = True
                return
            elif todo == "close":
                self.close_connection = True
                return
            elif todo == "status":
                status, value = int(switch.get("code", 500)), None
            elif todo == "reply":
                value = switch.get("value")
                content_type = switch.get("type", content_type)
            elif todo == "html":
                content_type = "text/html"
            elif todo in STEP_REPLY_CHANGES and isinstance(value, dict):
                value = STEP_REPLY_CHANGES[todo](value)
        if status != 200:
            self.reply(status, b"error page %d" % status, "text/html")
            return
        body = json.dumps(value).encode("utf-8")
        for switch in switches:
            if switch.get("do") == "empty":
                body = b""
            elif switch.get("do") == "notJson":
                body = b"this is not json"
            elif switch.get("do") == "body":
                body = switch.get("text", "").encode("utf-8")
                content_type = switch.get("type", content_type)
            elif switch.get("do") == "cut":
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
        self.reply(200, body, content_type)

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
        elif path == "/_scenario":
            with open(query["path"], encoding="utf-8") as source:
                SERVICE.load(json.load(source))
            self.reply(200, b"loaded", "text/plain")
        elif path == "/_state":
            self.reply(200, json.dumps(SERVICE.state()).encode(), "application/json")
        elif SERVICE.file(path) is not None:
            content, headers = SERVICE.file(path)
            self.reply(200, content, headers=headers)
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
        path, query = self.query()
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
        if path == "/stall":
            self.record(body)
            time.sleep(float(query.get("seconds", "10")))
            self.close_connection = True
            return
        if path == "/_scenario":
            self.record(body)
            SERVICE.load(json.loads(body.decode("utf-8")))
            self.reply(200, b"loaded", "text/plain")
            return
        if path == TRANSACTION_PAGE and not self.headers.get("Content-Type", "").startswith("multipart/"):
            self.transaction_call(body)
            return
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
    if "--scenario" in sys.argv:
        with open(sys.argv[sys.argv.index("--scenario") + 1], encoding="utf-8") as source:
            SERVICE.load(json.load(source))
    server = Server(("127.0.0.1", port), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
