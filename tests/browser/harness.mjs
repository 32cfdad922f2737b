// What every browser test needs around its page: free loopback ports, a
// service that has come up, and Debian's headless Chromium.
// CHROMIUM overrides /usr/bin/chromium.
import { once } from "node:events";
import { createServer } from "node:net";
import puppeteer from "puppeteer-core";

export async function freePort() {
  const server = createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  return port;
}

export async function untilHealthy(api) {
  for (let attempt = 0; attempt < 300; ++attempt) {
    try {
      if ((await fetch(`${api}/health`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error("the service never answered /health");
}

// options add to (or override) the launch options every test shares.
export function launchBrowser(options = {}) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    pipe: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
    ...options,
  });
}
