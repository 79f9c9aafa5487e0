// Shared set-up of the page tests: a static server for ui/, Debian's Chromium through playwright-core,
// pages opened with the stub page API, and small PNG helpers.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";
import { installStub } from "./stub.mjs";

export const UI_DIR = fileURLToPath(new URL("../../ui/", import.meta.url));

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript" };

// Serves the page files as they are, from the one folder, on the loopback address only.
export function startServer() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    const file = normalize(join(UI_DIR, path));
    const type = TYPES[extname(file)];
    if (!file.startsWith(UI_DIR) || file.endsWith(sep) || !type) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

function findChromium() {
  if (process.env.TAVELMORN_CHROMIUM) return process.env.TAVELMORN_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("no chromium on PATH");
}

// Each launch gets a fresh temporary profile from Playwright. The sandbox is dropped only for root,
// where Chromium refuses to start with it.
export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Starts server and browser for one suite; the hooks go inside its describe, where Node 18's runner
// has them too.
export function suite(hooks, env = {}) {
  hooks.before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  hooks.after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// Opens one page in a context of its own. shots maps a "shot" path (query included, e.g.
// "preview-x?saved") to PNG bytes; any other "shot" address answers 404 like the shell's scheme.
export async function openPage(env, path, { replies = {}, globals = {}, shots = {}, colorScheme = "light", viewport = { width: 760, height: 600 } } = {}) {
  const context = await env.browser.newContext({ colorScheme, viewport, deviceScaleFactor: 1 });
  await context.addInitScript(installStub, { replies, globals });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.route(`${env.server.origin}/~shot/**`, (route) => {
    const url = new URL(route.request().url());
    const key = url.pathname.slice("/~shot/".length) + url.search;
    const body = shots[key];
    if (body) route.fulfill({ status: 200, contentType: "image/png", body: Buffer.from(body) });
    else route.fulfill({ status: 404, body: "" });
  });
  await page.goto(`${env.server.origin}/${path}`);
  return {
    page,
    errors,
    close: () => context.close(),
    calls: () => page.evaluate(() => window.__stub.calls),
    commands: async () => (await page.evaluate(() => window.__stub.calls)).map((c) => c.command),
    waitForCalls: (command, count = 1) =>
      page.waitForFunction(([c, n]) => window.__stub.calls.filter((x) => x.command === c).length >= n, [command, count]),
    emit: (event, payload = null) => page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]),
    setReply: (command, spec) => page.evaluate(([c, s]) => window.__stub.setReply(c, s), [command, spec]),
    release: (command, spec) => page.evaluate(([c, s]) => window.__stub.release(c, s), [command, spec]),
    waitForHeld: (command) => page.waitForFunction((c) => window.__stub.held(c) > 0, command),
  };
}

export const raw = (bytes) => ({ raw: Buffer.from(bytes).toString("base64") });

// --- PNG ---------------------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An opaque RGBA PNG; colour(x, y) gives [r, g, b].
export function makePng(width, height, colour) {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 4 + 1);
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = colour(x, y);
      rows.set([r, g, b, 255], row + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Blocks of four colours, so that any shift or scaling of the image shows in single pixels.
export function patternPng(width, height) {
  return makePng(width, height, (x, y) => [(x * 7) % 256, (y * 5) % 256, x < width / 2 === y < height / 2 ? 40 : 200]);
}

export function pngSize(bytes) {
  const b = Buffer.from(bytes);
  const signature = b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  if (!signature || b.subarray(12, 16).toString("latin1") !== "IHDR") throw new Error("not a PNG");
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
}

// RGBA of the given pixels of a PNG, decoded by the browser.
export function pixels(page, png, points) {
  return page.evaluate(
    async ([base64, pts]) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }), { colorSpaceConversion: "none" });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext("2d");
      ctx.drawImage(bitmap, 0, 0);
      return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
    },
    [Buffer.from(png).toString("base64"), points],
  );
}

export function hex(rgb) {
  return "#" + rgb.slice(0, 3).map((v) => v.toString(16).padStart(2, "0")).join("").toUpperCase();
}
