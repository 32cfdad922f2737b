// The simulator's control page in a real browser (Debian's headless Chromium
// through the DevTools protocol) while the real service, with the real device
// library, runs card sales against the simulator: "Card declined" makes the
// next card checkout fail and the page shows it; after an approved sale the
// page lists the receipt.
//
// node panel.test.mjs <ecr-simulator> <kevo-servis> <screenshot.png>
// CHROMIUM overrides /usr/bin/chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { freePort, launchBrowser, untilHealthy } from "./harness.mjs";

const [simulatorPath, servicePath, screenshotPath] = process.argv.slice(2);
// A T870: its cancelled sale rests on the main menu, where the next sale starts.
const serial = "ZW0000000001";
const basket = JSON.stringify({
  items: [{ section: 1, price: 12.5, quantity: 2, name: "Cay" }, { section: 2, price: 5, name: "Sabun" }],
  payment_type: 2,
});

// A child whose output lines can be waited for.
function startProcess(path, args, options) {
  const child = spawn(path, args, { stdio: ["pipe", "pipe", "pipe"], ...options });
  const lines = [];
  const waiters = [];
  const take = (line) => {
    lines.push(line);
    for (const waiter of waiters.splice(0)) waiter();
  };
  createInterface({ input: child.stdout }).on("line", take);
  createInterface({ input: child.stderr }).on("line", take);
  child.lines = lines;
  child.exited = once(child, "exit");
  child.waitForLine = async (prefix, ms = 30000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = lines.find((line) => line.startsWith(prefix));
      if (found) return found;
      if (child.exitCode !== null || Date.now() > deadline) {
        throw new Error(`no line "${prefix}" from ${path}:\n${lines.join("\n")}`);
      }
      await new Promise((resolve) => {
        waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  };
  return child;
}

async function post(api, path, body) {
  const reply = await fetch(`${api}${path}`, { method: "POST", body });
  return { status: reply.status, json: await reply.json() };
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

// Waits until check (run in the page with args) holds; a time-out names what
// was awaited and what the page showed instead.
async function pageShows(page, description, check, ...args) {
  try {
    await page.waitForFunction(check, { timeout: 20000, polling: 100 }, ...args);
  } catch (error) {
    const shown = await page.$eval("main", (main) => main.innerText).catch(() => "(nothing)");
    throw new Error(`the page never showed ${description} (${error.message}); it shows:\n${shown}`);
  }
}

const showsText = (page, selector, wanted) =>
  pageShows(page, `"${wanted}" in ${selector}`, (s, w) => document.querySelector(s)?.textContent === w,
            selector, wanted);

test("the control page follows card sales run through the service", async (t) => {
  const work = mkdtempSync(join(tmpdir(), "panel-test-"));
  const devicePort = await freePort();
  const apiPort = await freePort();
  const api = `http://127.0.0.1:${apiPort}`;

  // Card steps and printing slow enough for the page to show each screen.
  const simulator = startProcess(simulatorPath, [
    "--connect", `127.0.0.1:${devicePort}`, "--serial", serial,
    "--panel", "127.0.0.1:0", "--card-ms", "400", "--print-ms", "300",
  ]);
  const service = startProcess(servicePath, [], {
    cwd: work,
    env: { ...process.env, KEVO_SERVIS_ADDR: `127.0.0.1:${apiPort}` },
  });
  let browser;
  t.after(async () => {
    await browser?.close();
    service.kill("SIGKILL");
    simulator.stdin.end();
    rmSync(work, { recursive: true, force: true });
  });

  const panelUrl = (await simulator.waitForLine("panel ")).slice("panel ".length);
  await untilHealthy(api);
  const connect = await post(api, "/api/v1/device/connect",
                             JSON.stringify({ serial_no: serial, ip: "127.0.0.1", port: devicePort }));
  assert.equal(connect.status, 200, JSON.stringify(connect.json));

  browser = await launchBrowser({ defaultViewport: { width: 1100, height: 780 } });
  const page = await browser.newPage();
  await page.goto(panelUrl);
  await showsText(page, "#link", "attached");
  assert.equal(await text(page, "#ecr-state"), "MainMenu (7)");

  await page.click('button[data-action="card-decline"]');
  await page.waitForSelector('button[data-action="card-decline"].on');
  await simulator.waitForLine("done set card-outcome decline");

  const declined = post(api, "/api/v1/sale/checkout", basket);
  // The page shows the terminal at work and the open receipt's lines.
  await showsText(page, "#ecr-state", "PaymentApplicationActive (12)");
  assert.equal(await page.$$eval("#lines tr", (rows) => rows.length), 2);
  assert.equal(await text(page, "#total"), "30.00");
  const declinedReply = await declined;
  assert.equal(declinedReply.status, 500);
  assert.equal(declinedReply.json.error, "ödeme alınamadı (kart reddi veya iptal)");
  await showsText(page, "#last-card", "declined");
  assert.equal(await text(page, "#receipts"), "none yet");

  await page.click('button[data-action="card-approve"]');
  await page.waitForSelector('button[data-action="card-approve"].on');
  const approved = await post(api, "/api/v1/sale/checkout", basket);
  assert.equal(approved.status, 200, JSON.stringify(approved.json));
  // The register's own numbers: the service reports 0 when its once-a-second
  // polls did not catch them.
  const [, receiptNo, zNo] = (await simulator.waitForLine("receipt ")).split(" ");
  await showsText(page, "#last-card", "approved");
  await pageShows(page, `receipt ${receiptNo} of Z ${zNo} paid by card`, (receipt, z) => {
    const cells = [...document.querySelectorAll("#receipts tr:first-child td")].map((td) => td.textContent);
    return cells[0] === receipt && cells[1] === z && cells[4] === "30.00";
  }, receiptNo, zNo);
  await showsText(page, "#ecr-state", "MainMenu (7)");
  if (screenshotPath) await page.screenshot({ path: screenshotPath });

  await browser.close();
  browser = undefined;
  simulator.stdin.end();
  const [code] = await simulator.exited;
  assert.equal(code, 0, simulator.lines.join("\n"));
});
