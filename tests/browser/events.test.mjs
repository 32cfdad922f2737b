// The service's live event stream in a real browser (Debian's headless
// Chromium): a page of an allowed origin follows a cash sale with the
// browser's own EventSource, every event once and in order, the sale's last
// event matching the service's reply.
//
// node events.test.mjs <ecr-simulator> <kevo-servis>
// CHROMIUM overrides /usr/bin/chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, launchBrowser, untilHealthy } from "./harness.mjs";

const [simulatorPath, servicePath] = process.argv.slice(2);
const serial = "KQ0000000001";

test("a page follows a sale with EventSource", async (t) => {
  const work = mkdtempSync(join(tmpdir(), "events-test-"));
  const devicePort = await freePort();
  const apiPort = await freePort();
  const api = `http://127.0.0.1:${apiPort}`;

  // The page's own origin: an empty page from a server of this test.
  const pages = createHttpServer((request, reply) => {
    reply.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    reply.end("<!doctype html><title>POS</title>");
  }).listen(0, "127.0.0.1");
  await once(pages, "listening");
  const origin = `http://127.0.0.1:${pages.address().port}`;

  const simulator = spawn(simulatorPath, ["--connect", `127.0.0.1:${devicePort}`, "--serial", serial],
                          { stdio: ["pipe", "ignore", "ignore"] });
  const service = spawn(servicePath, [], {
    cwd: work,
    stdio: "ignore",
    env: { ...process.env, KEVO_SERVIS_ADDR: `127.0.0.1:${apiPort}`, KEVO_SERVIS_ALLOWED_ORIGINS: origin },
  });
  let browser;
  t.after(async () => {
    await browser?.close();
    service.kill("SIGKILL");
    simulator.stdin.end();
    pages.close();
    rmSync(work, { recursive: true, force: true });
  });

  await untilHealthy(api);
  const connect = await fetch(`${api}/api/v1/device/connect`, {
    method: "POST",
    body: JSON.stringify({ serial_no: serial, ip: "127.0.0.1", port: devicePort }),
  });
  assert.equal(connect.status, 200, await connect.text());

  browser = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(origin);
  await page.evaluate((url) => {
    window.received = [];
    window.stream = new EventSource(url);
    for (const type of ["ecr_state", "payment_started", "payment_progress", "payment_ended", "link", "report",
                        "service"]) {
      window.stream.addEventListener(type, (event) =>
        window.received.push({ id: Number(event.lastEventId), type, data: JSON.parse(event.data) }));
    }
    return new Promise((resolve) => window.stream.addEventListener("open", resolve, { once: true }));
  }, `${api}/api/v1/events`);

  const reply = await fetch(`${api}/api/v1/sale/checkout`, {
    method: "POST",
    headers: { "Idempotency-Key": "browser-1" },
    body: JSON.stringify({ items: [{ section: 1, price: 12.5, quantity: 2, name: "Cay" }], payment_type: 1 }),
  });
  assert.equal(reply.status, 200, await reply.text());
  const saleId = reply.headers.get("Kevo-Sale-Id");

  await page.waitForFunction((id) => window.received.some((e) => e.type === "payment_ended" && e.data.sale_id === id),
                             { timeout: 20000, polling: 100 }, saleId);
  const received = await page.evaluate(() => window.received);
  for (let i = 1; i < received.length; ++i) {
    assert.equal(received[i].id, received[i - 1].id + 1, JSON.stringify(received));
  }
  const started = received.find((e) => e.type === "payment_started");
  const ended = received.find((e) => e.type === "payment_ended");
  assert.equal(started.data.sale_id, saleId);
  assert.deepEqual(ended.data, { sale_id: saleId, idempotency_key: "browser-1", outcome: "paid", http_status: 200 });
  assert.ok(received.some((e) => e.type === "ecr_state" && e.id > started.id && e.id < ended.id),
            JSON.stringify(received));
  // A cash payment has no card step.
  const stages = received.filter((e) => e.type === "payment_progress");
  assert.deepEqual(stages.map((e) => e.data.stage), ["accepted", "key_pressed", "printing"], JSON.stringify(received));
  assert.ok(stages.every((e) => e.data.sale_id === saleId && e.data.idempotency_key === "browser-1"));
});
