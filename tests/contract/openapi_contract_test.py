#!/usr/bin/env python3
"""The API description against the real service.

Starts the simulated ECR and kevo-servis, fetches the description the service
serves, and drives every documented operation to every status the description
lists for it. Each reply must validate against the description's schema for
that operation and status (the JSON Schema validator of python3-jsonschema),
and every object's keys must come in the order the schema lists them, which
JSON Schema itself does not check. The description's own JSON examples must
pass the same checks. Finally every documented (path, method, status) must
have been seen.

The document itself must validate against the published JSON Schema of
OpenAPI 3.1 documents and of the schema dialect they use, kept in oas-3.1/
(nothing is fetched), closed so that a word that is no keyword in a Schema
Object is refused too.

The document's version and the service's --version must be the project's.

Usage: openapi_contract_test.py KEVO_SERVIS ECR_SIMULATOR DOCUMENT PROJECT_VERSION
"""

import concurrent.futures
import contextlib
import http.client
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import jsonschema
import yaml

SERVICE, SIMULATOR, DOCUMENT = (os.path.abspath(path) for path in sys.argv[1:4])
PROJECT_VERSION = sys.argv[4]
# What the service's leak check at exit leaves out (see the file).
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                 "lsan-service.supp")
# The published OpenAPI 3.1 schemas, and the closed form the document must meet.
OPENAPI_SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oas-3.1")
CLOSED_OPENAPI_SCHEMA = "https://kevo-servis.invalid/openapi/closed-schema-objects"
SERIAL = "KQ0000000001"
JSON_TYPE = "application/json; charset=utf-8"
CASH_LINE = {"section": 1, "price": 12.5, "quantity": 2, "name": "Cay"}
# The register's document routes: method and body of a request that succeeds
# on a connected register on its main menu.
REGISTER_ROUTES = {
    "/api/v1/reports/x": ("POST", None),
    "/api/v1/reports/z": ("POST", None),
    "/api/v1/reports/data?kind=z&number=1": ("GET", None),
    "/api/v1/reports/fiscal-memory?first_z=1&last_z=1": ("GET", None),
    "/api/v1/receipts/copy": ("POST", {"z_no": 1, "receipt_no": 1}),
    "/api/v1/print/slip": ("POST", {"lines": [{"text": "MASA 4", "bold": True, "align": "center"}, {"text": ""}]}),
    "/api/v1/device/info": ("GET", None),
    "/api/v1/device/cashier": ("POST", {"name": "AYŞE"}),
    "/api/v1/device/logout": ("POST", None),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """ecr-simulator connecting to the library's port; control lines on its
    standard input, events on its standard output."""

    def __init__(self, device_port, workdir):
        self.process = subprocess.Popen(
            [SIMULATOR, "--connect", f"127.0.0.1:{device_port}", "--serial", SERIAL],
            cwd=workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, line, timeout=10):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with contextlib.suppress(queue.Empty):
                if self.lines.get(timeout=deadline - time.monotonic()) == "done " + line:
                    return
        raise AssertionError(f"the simulator did not take '{line}'")

    def wait_for(self, prefix, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with contextlib.suppress(queue.Empty):
                if self.lines.get(timeout=deadline - time.monotonic()).startswith(prefix):
                    return
        raise AssertionError(f"the simulator did not say '{prefix}'")

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Service:
    def __init__(self, api_port, workdir, **settings):
        # The toolkit has no frame pointers: only the slow unwinder finds the
        # toolkit frame the suppression file names in an allocation's stack.
        env = dict(os.environ, KEVO_SERVIS_ADDR=f"127.0.0.1:{api_port}",
                   LSAN_OPTIONS=f"suppressions={LSAN_SUPPRESSIONS}:fast_unwind_on_malloc=0", **settings)
        self.log = open(os.path.join(workdir, "kevo-servis.log"), "w")
        self.process = subprocess.Popen([SERVICE], cwd=workdir, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = api_port
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with contextlib.suppress(OSError):
                if self.request("GET", "/health")[0] == 200:
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("kevo-servis did not start")

    def request(self, method, path, body=None, headers=None):
        """Status, content type and body of the reply; its headers in self.headers."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=240)
        try:
            payload = body if isinstance(body, (str, type(None))) else json.dumps(body)
            connection.request(method, path, body=payload.encode() if payload is not None else None,
                               headers=headers or {})
            reply = connection.getresponse()
            self.headers = reply.headers
            return reply.status, reply.getheader("Content-Type"), reply.read().decode()
        finally:
            connection.close()

    def logged(self, text, timeout=10):
        """Waits for a line of the service's log that contains text."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.log.flush()
            with open(self.log.name, encoding="utf-8") as f:
                if text in f.read():
                    return True
            time.sleep(0.05)
        return False

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


class Description:
    """The OpenAPI document: schemas by (path, method, status), resolved
    through the document's own $refs."""

    def __init__(self, text):
        self.document = yaml.safe_load(text)
        self.resolver = jsonschema.RefResolver.from_schema(self.document)

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self.resolver.resolve(node["$ref"])[1]
        return node

    def operations(self):
        """Every documented (path, method, status)."""
        for path, item in self.document["paths"].items():
            for method, operation in item.items():
                if method in ("get", "post", "put", "patch", "delete"):
                    for status in operation["responses"]:
                        yield path, method.upper(), int(status)

    def reply(self, path, method, status):
        operation = self.document["paths"][path][method.lower()]
        return self.resolve(operation["responses"][str(status)])

    def validator(self, schema):
        return jsonschema.Draft202012Validator(schema, resolver=self.resolver)

    def order_faults(self, value, schema, where="$"):
        """Keys of every object in `value` out of the order its schema lists them."""
        schema = self.resolve(schema)
        faults = []
        for alternative in schema.get("allOf", []):
            faults += self.order_faults(value, alternative, where)
        for keyword in ("oneOf", "anyOf"):
            matching = [s for s in schema.get(keyword, []) if self.validator(s).is_valid(value)]
            if matching:
                faults += self.order_faults(value, matching[0], where)
        if isinstance(value, dict) and "properties" in schema:
            listed = list(schema["properties"])
            known = [key for key in value if key in listed]
            if known != sorted(known, key=listed.index):
                faults.append(f"{where}: keys {list(value)} not in the order {listed}")
            for key in known:
                faults += self.order_faults(value[key], schema["properties"][key], f"{where}.{key}")
        elif isinstance(value, list) and "items" in schema:
            for index, item in enumerate(value):
                faults += self.order_faults(item, schema["items"], f"{where}[{index}]")
        return faults


def openapi_faults(document):
    """Where `document` breaks the closed OpenAPI 3.1 schema, as
    "/json/pointer: message" lines; the schemas come from OPENAPI_SCHEMAS only."""
    store = {}
    for name in os.listdir(OPENAPI_SCHEMAS):
        with open(os.path.join(OPENAPI_SCHEMAS, name), encoding="utf-8") as f:
            schema = json.load(f)
        store[schema["$id"]] = schema

    def not_kept(uri):
        raise LookupError(f"{uri} is not kept in {OPENAPI_SCHEMAS}")

    root = store[CLOSED_OPENAPI_SCHEMA]
    resolver = jsonschema.RefResolver.from_schema(root, store=store, handlers={"http": not_kept, "https": not_kept})
    errors = jsonschema.Draft202012Validator(root, resolver=resolver).iter_errors(document)
    return ["/" + "/".join(str(step) for step in error.absolute_path) + ": " + error.message for error in errors]


def unique_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise AssertionError(f"a key written twice: {keys}")
    return dict(pairs)  # keeps the order the keys were written in


def ordered_json(text):
    return json.loads(text, object_pairs_hook=unique_keys)


class ContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.TemporaryDirectory()
        device_port = free_port()
        cls.simulator = Simulator(device_port, cls.workdir.name)
        cls.service = Service(free_port(), cls.workdir.name)
        cls.device_port = device_port
        with open(DOCUMENT, encoding="utf-8") as f:
            cls.document_text = f.read()
        cls.seen = set()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.simulator.stop()
        cls.workdir.cleanup()

    def setUp(self):
        status, content_type, text = self.service.request("GET", "/api/v1/openapi.yaml")
        self.assertEqual((status, content_type), (200, "application/yaml"))
        self.description = Description(text)

    def expect(self, status, request_method, path, body=None, operation_method=None, error=None, service=None,
               headers=None):
        """Sends one request and checks its reply against the description of
        (path, operation_method or request_method, status)."""
        method = operation_method or request_method
        service = service or self.service
        got_status, content_type, text = service.request(request_method, path, body, headers)
        context = f"{request_method} {path} {body!r} -> {got_status} {text}"
        self.assertEqual(got_status, status, context)
        route = path.split("?")[0]  # the documented path, without the query
        described = self.description.reply(route, method, status)
        media = next(iter(described["content"]))
        if media == "application/json":
            self.assertEqual(content_type, JSON_TYPE, context)
            self.assertTrue(text.endswith("}\n"), context)
            value = ordered_json(text)
            schema = described["content"][media]["schema"]
            errors = [e.message for e in self.description.validator(schema).iter_errors(value)]
            self.assertEqual(errors, [], context)
            self.assertEqual(self.description.order_faults(value, schema), [], context)
            if error is not None:
                self.assertEqual(value["error"], error, context)
        else:
            self.assertEqual(content_type, media, context)
        self.seen.add((route, method, status))
        return text

    def expect_event_stream(self):
        """The stream's head and first bytes, as its description says; the
        stream itself stays open, so it is read only that far."""
        media = next(iter(self.description.reply("/api/v1/events", "GET", 200)["content"]))
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=10) as s:
            s.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            received = b""
            while b"retry: 3000\n\n" not in received:
                chunk = s.recv(4096)
                self.assertTrue(chunk, received)
                received += chunk
        head = received.decode().split("\r\n\r\n")[0].split("\r\n")
        self.assertEqual(head[0], "HTTP/1.1 200 OK")
        self.assertIn(f"Content-Type: {media}", head)
        self.seen.add(("/api/v1/events", "GET", 200))

    def test_0_openapi_schema(self):
        """The document meets the closed OpenAPI schema, which refuses what a
        YAML slip or a typing error leaves in a document, at any depth."""
        def document(schema, response=None):
            return {"openapi": "3.1.0", "info": {"title": "t", "version": "1"},
                    "paths": {"/p": {"get": {"responses": {"200": response or {"description": "ok"}}}}},
                    "components": {"schemas": {"S": schema}}}

        self.assertEqual(openapi_faults(document(
            {"type": "object", "properties": {"a": {"type": "number", "description": "x, y", "x-unit": "TRY"}},
             "additionalProperties": False})), [])
        broken_documents = {
            "a description cut at a comma": document(
                {"type": "object", "properties": {"a": {"type": "number", "description": "x", "y": None}}}),
            "an unknown keyword": document({"type": "string", "maxLenght": 3}),
            "a type that does not exist": document({"type": "numbr"}),
            "a malformed keyword value": document({"type": "object", "required": "a"}),
            "an unknown field of a response": document({"type": "string"}, {"descripton": "ok"}),
        }
        for fault, broken in broken_documents.items():
            with self.subTest(fault=fault):
                self.assertNotEqual(openapi_faults(broken), [])

        faults = openapi_faults(self.description.document)
        self.assertEqual(faults, [], "\n".join(faults))

    def test_1_document(self):
        self.assertEqual(self.description.document["openapi"], "3.1.0")
        self.assertEqual(str(self.description.document["info"]["version"]), PROJECT_VERSION)
        for path, method, status in self.description.operations():
            for media, content in self.description.reply(path, method, status).get("content", {}).items():
                examples = [e["value"] for e in content.get("examples", {}).values()]
                examples += [content["example"]] if "example" in content else []
                for example in examples if media == "application/json" else []:
                    with self.subTest(path=path, method=method, status=status, example=example):
                        schema = content["schema"]
                        self.assertEqual([e.message for e in self.description.validator(schema).iter_errors(example)], [])
                        self.assertEqual(self.description.order_faults(example, schema), [])
        self.assertEqual(self.expect(200, "GET", "/api/v1/openapi.yaml"), self.document_text)
        self.expect(405, "POST", "/api/v1/openapi.yaml", operation_method="GET")
        self.expect(200, "GET", "/health")
        self.expect(200, "POST", "/health")
        self.expect(200, "GET", "/metrics")
        self.expect(405, "POST", "/metrics", operation_method="GET")
        self.expect_event_stream()
        self.expect(400, "GET", "/api/v1/events?last_event_id=x")
        self.expect(405, "POST", "/api/v1/events", operation_method="GET")

    def test_2_without_a_device(self):
        no_device = "yeniden bağlanılamadı: kayıtlı cihaz bilgisi yok (önce /device/connect çağırın)"
        self.expect(500, "GET", "/api/v1/device/status", error=no_device)
        self.expect(500, "GET", "/api/v1/device/sections", error="cihazdan tanımlı kısım bilgisi alınamadı")
        for path in ("/api/v1/device/status", "/api/v1/device/sections"):
            self.expect(405, "POST", path, operation_method="GET", error="Yalnızca GET desteklenir")
        bodies = {
            "/api/v1/device/login": {},
            "/api/v1/device/keypad": {"lock": True},
            "/api/v1/sale/start": None,
            "/api/v1/sale/add-item": CASH_LINE,
            "/api/v1/sale/process": {"payment_type": 1, "amount": 25},
            "/api/v1/sale/cancel": None,
            "/api/v1/sale/checkout": {"items": [CASH_LINE], "payment_type": 1},
        }
        for path, body in bodies.items():
            self.expect(500, "POST", path, body)
            self.expect(405, "GET", path, operation_method="POST", error="Yalnızca POST desteklenir")
            if body is not None:
                self.expect(400, "POST", path, "", error="Geçersiz JSON formatı")
        self.expect(400, "POST", "/api/v1/sale/checkout", {"items": [], "payment_type": 1},
                    error="Sepette en az 1 ürün olmalıdır")
        self.expect(400, "POST", "/api/v1/device/connect", '{"port": "59000"}')
        self.expect(405, "GET", "/api/v1/device/connect", operation_method="POST")
        self.expect(500, "POST", "/api/v1/device/connect", {"serial_no": "KQ1", "port": self.device_port},
                    error="cihaza bağlanılamadı, Hata Kodu: 4 | Detay Kodu: 1024")

    def test_2a_register_documents_without_a_device(self):
        for target, (method, body) in REGISTER_ROUTES.items():
            self.expect(500, method, target, body)
            self.expect(405, "GET" if method == "POST" else "POST", target, operation_method=method)
        self.expect(400, "POST", "/api/v1/reports/z", headers={"Idempotency-Key": "with space"})
        self.expect(400, "GET", "/api/v1/reports/data?kind=y&number=1", error="kind x veya z olmalı")
        self.expect(400, "GET", "/api/v1/reports/fiscal-memory?first_date=2026-02-30&last_date=2026-03-01")
        self.expect(400, "POST", "/api/v1/receipts/copy", {"z_no": 1})
        self.expect(400, "POST", "/api/v1/print/slip", {"lines": []})
        self.expect(400, "POST", "/api/v1/device/cashier", {"name": ""})

    def test_3_with_the_simulated_ecr(self):
        self.expect(200, "POST", "/api/v1/device/connect",
                    {"serial_no": SERIAL, "ip": "127.0.0.1", "port": self.device_port})
        self.expect(200, "GET", "/api/v1/device/status")
        self.expect(200, "GET", "/api/v1/device/sections")
        self.expect(200, "POST", "/api/v1/device/keypad", {"lock": False})

        self.expect(200, "POST", "/api/v1/sale/start")
        self.expect(200, "POST", "/api/v1/sale/add-item", CASH_LINE)
        partial = ordered_json(self.expect(200, "POST", "/api/v1/sale/process", {"payment_type": 1, "amount": 10}))
        self.assertEqual(partial["data"]["outcome"], "partial")
        paid = ordered_json(self.expect(200, "POST", "/api/v1/sale/process", {"payment_type": 1, "amount": 15}))
        self.assertEqual(paid["data"]["outcome"], "paid")

        self.expect(200, "POST", "/api/v1/sale/checkout", {"items": [CASH_LINE], "payment_type": 1})

        # A retry with the same key replays, another request under it is
        # refused, and the journal answers for the payment.
        key = {"Idempotency-Key": "contract-1"}
        cash = {"items": [CASH_LINE], "payment_type": 1}
        first = self.expect(200, "POST", "/api/v1/sale/checkout", cash, headers=key)
        self.assertEqual(self.expect(200, "POST", "/api/v1/sale/checkout", cash, headers=key), first)
        self.expect(422, "POST", "/api/v1/sale/checkout", {"items": [CASH_LINE], "payment_type": 2}, headers=key)
        self.expect(422, "POST", "/api/v1/sale/process", {"payment_type": 1, "amount": 25}, headers=key)
        self.expect(200, "GET", "/api/v1/sale/result?idempotency_key=contract-1")
        self.expect(200, "GET", "/api/v1/sale/result")
        self.expect(404, "GET", "/api/v1/sale/result?sale_id=unknown")
        self.expect(405, "POST", "/api/v1/sale/result", operation_method="GET")

        self.simulator.send("set card-outcome decline")
        self.expect(500, "POST", "/api/v1/sale/checkout", {"items": [CASH_LINE], "payment_type": 2})
        self.expect(200, "POST", "/api/v1/device/login", {"cashier_name": "KASIYER 1"})
        # The cancelled card receipt left the register on its idle screen,
        # where no sale starts; the cashier brings it back to the main menu.
        self.simulator.send("screen 7")
        self.expect(200, "POST", "/api/v1/sale/start")
        self.expect(200, "POST", "/api/v1/sale/cancel")
        self.expect(500, "POST", "/api/v1/sale/cancel")

        # Payments waiting for a card that never comes: their keys are busy;
        # after SIGTERM no other payment starts, and once the running one is
        # cancelled the service ends with status 0.
        self.simulator.send("set card-outcome never-started")
        self.simulator.send("screen 7")
        card = {"items": [CASH_LINE], "payment_type": 2}
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = pool.submit(self.service.request, "POST", "/api/v1/sale/checkout", card,
                                  {"Idempotency-Key": "contract-2"})
            self.simulator.wait_for("card never-started")
            self.expect(409, "POST", "/api/v1/sale/checkout", card, headers={"Idempotency-Key": "contract-2"})
            # The card's own 10 s limit may have ended it first.
            self.service.request("POST", "/api/v1/sale/cancel")
            self.assertEqual(running.result()[0], 500)
        self.simulator.send("screen 7")
        self.expect(200, "POST", "/api/v1/sale/start")
        self.expect(200, "POST", "/api/v1/sale/add-item", CASH_LINE)
        process = {"payment_type": 2, "amount": 25}
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = pool.submit(self.service.request, "POST", "/api/v1/sale/process", process,
                                  {"Idempotency-Key": "contract-3"})
            self.simulator.wait_for("card never-started")
            self.expect(409, "POST", "/api/v1/sale/process", process, headers={"Idempotency-Key": "contract-3"})
            self.service.process.send_signal(signal.SIGTERM)
            self.assertTrue(self.service.logged("Durdurma sinyali"))
            self.expect(503, "POST", "/api/v1/sale/process", process)
            self.expect(503, "POST", "/api/v1/sale/checkout", cash)
            # The card's own 10 s limit may have ended it first.
            self.service.request("POST", "/api/v1/sale/cancel")
            self.assertEqual(running.result()[0], 500)
        self.assertEqual(self.service.process.wait(timeout=30), 0)
        self.service.log.close()
        type(self).service = Service(free_port(), self.workdir.name)

    def test_3a_register_documents(self):
        self.expect(200, "POST", "/api/v1/device/connect",
                    {"serial_no": SERIAL, "ip": "127.0.0.1", "port": self.device_port})
        self.simulator.send("screen 7")
        for target, (method, body) in REGISTER_ROUTES.items():
            self.expect(200, method, target, body)
        self.expect(200, "POST", "/api/v1/device/login", {})  # after the logout
        key = {"Idempotency-Key": "contract-z"}
        closed = self.expect(200, "POST", "/api/v1/reports/z", headers=key)
        self.assertEqual(self.expect(200, "POST", "/api/v1/reports/z", headers=key), closed)
        self.assertEqual(self.service.headers["Idempotent-Replayed"], "true")

        # An open sale holds the reports back.
        self.expect(200, "POST", "/api/v1/sale/start")
        self.expect(409, "POST", "/api/v1/reports/x")
        self.expect(409, "POST", "/api/v1/reports/z")
        self.expect(200, "POST", "/api/v1/sale/cancel")

        # A running payment holds every one of them back.
        self.simulator.send("set card-outcome never-started")
        self.simulator.send("screen 7")
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = pool.submit(self.service.request, "POST", "/api/v1/sale/checkout",
                                  {"items": [CASH_LINE], "payment_type": 2})
            self.simulator.wait_for("card never-started")
            for target, (method, body) in REGISTER_ROUTES.items():
                self.expect(409, method, target, body)
            # The card's own 10 s limit may have ended it first.
            self.service.request("POST", "/api/v1/sale/cancel")
            self.assertEqual(running.result()[0], 500)
        self.simulator.send("screen 7")

    def test_4_who_may_call(self):
        token = "s3cret-token"
        with tempfile.TemporaryDirectory() as workdir:
            token_file = os.path.join(workdir, "token")
            with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write(token + "\n")
            guarded = Service(free_port(), workdir, KEVO_SERVIS_TOKEN_FILE=token_file,
                              KEVO_SERVIS_ALLOWED_ORIGINS="http://pos.example")
            try:
                operations = {(path, method) for path, method, _ in self.description.operations()}
                for path, method in sorted(operations):
                    documented = {status for p, m, status in self.description.operations() if (p, m) == (path, method)}
                    if 401 in documented:
                        self.expect(401, method, path, service=guarded, headers={"Authorization": "Bearer wrong"})
                        self.assertEqual(guarded.headers["WWW-Authenticate"], "Bearer")
                    if 403 in documented:
                        self.expect(403, method, path, service=guarded, headers={"Origin": "http://elsewhere.example"})
                self.expect(200, "GET", "/api/v1/openapi.yaml", service=guarded,
                            headers={"Authorization": f"Bearer {token}", "Origin": "http://pos.example"})
                self.assertEqual(guarded.headers["Access-Control-Allow-Origin"], "http://pos.example")
            finally:
                guarded.stop()

    def test_5_every_documented_reply_was_seen(self):
        # A full lane (503) needs dozens of requests held on the device at once;
        # the end-to-end status flood test makes one.
        unseen = {(path, method, status) for path, method, status in self.description.operations()
                  if status != 503} - self.seen
        self.assertEqual(unseen, set())


class CommandLineTest(unittest.TestCase):
    def test_version_help_and_unknown_options(self):
        version = subprocess.run([SERVICE, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(version.returncode, 0)
        self.assertEqual(version.stdout, f"kevo-servis {PROJECT_VERSION}\n")
        help_text = subprocess.run([SERVICE, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(help_text.returncode, 0)
        with open(DOCUMENT, encoding="utf-8") as f:
            paths = yaml.safe_load(f)["paths"]
        for path in paths:
            self.assertIn(path, help_text.stdout)
        unknown = subprocess.run([SERVICE, "--listen"], capture_output=True, text=True, timeout=10)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown option '--listen'", unknown.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
