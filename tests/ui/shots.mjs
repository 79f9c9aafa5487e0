// Screenshots of the pages in their main states, light and dark, for a person to look at:
//   node tests/ui/shots.mjs [folder]      (default: a new folder under the system's temp folder)
// Not a test: nothing is compared, and the pictures stay out of the repository.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, raw, startServer } from "./harness.mjs";

const out = process.argv[2] ?? mkdtempSync(join(tmpdir(), "tavelmorn-ui-shots-"));
mkdirSync(out, { recursive: true });

const env = { server: await startServer(), browser: await launchBrowser() };
const ID = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// A capture that looks like a desktop: a browser-like window with text, drawn by the browser.
async function fakeCapture(width, height, scale = 1) {
  const context = await env.browser.newContext({ viewport: { width: width / scale, height: height / scale }, deviceScaleFactor: scale });
  const page = await context.newPage();
  await page.setContent(`<body style="margin:0;font:15px system-ui;background:linear-gradient(135deg,#5a7bd8,#a86fd1);height:100vh">
    <div style="position:absolute;left:6%;top:8%;right:6%;bottom:8%;background:#fff;border-radius:10px;box-shadow:0 10px 40px #0005;overflow:hidden">
      <div style="height:38px;background:#e9e9ee;display:flex;align-items:center;padding:0 12px;gap:8px">
        <span style="width:12px;height:12px;border-radius:50%;background:#ff5f57"></span><span style="width:12px;height:12px;border-radius:50%;background:#febc2e"></span><span style="width:12px;height:12px;border-radius:50%;background:#28c840"></span>
        <span style="margin-left:16px;flex:1;background:#fff;border-radius:6px;padding:4px 10px;color:#555">https://shop.example.org/orders/48213?ref=mail</span></div>
      <div style="padding:24px 32px;color:#222"><h1 style="margin:0 0 12px;font-size:26px">Order 48213</h1>
      <p>Delivered on 3 March 2025 to Ana Example, Lindenweg 4.</p><p style="color:#b00;font-weight:600">Refund refused: the item was reported as damaged after 30 days.</p>
      <p>Total paid: 249.90 EUR · Card ending 4421</p></div></div></body>`);
  const png = await page.screenshot({ type: "png" });
  await context.close();
  return png;
}

async function shot(name, path, options, act = async () => {}) {
  const p = await openPage(env, path, options);
  try {
    await act(p);
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await p.page.screenshot({ path: join(out, `${name}.png`) });
  } finally {
    await p.close();
  }
}

const footerOptions = {
  capturedBy: "Ana Example (AE)",
  capturedAt: "2025-03-04T05:06:07.089Z",
  appName: "Chromium",
  windowTitle: "Order 48213 – Shop – Chromium",
  url: "https://shop.example.org/orders/48213?ref=mail&session=" + "a1b2c3d4".repeat(20),
  scale: 1,
  highlightedAt: "",
};

// Footers as the renderer page draws them, at scale 1 and 2.
for (const scale of [1, 2]) {
  const capture = await fakeCapture(1200 * scale, 700 * scale, scale);
  const p = await openPage(env, "renderer.html", {
    replies: { render_opts: { json: { ...footerOptions, scale } }, render_input: raw(capture), render_output: { json: null } },
  });
  await p.waitForCalls("render_output");
  const [call] = (await p.calls()).filter((c) => c.command === "render_output");
  writeFileSync(join(out, `footer-scale${scale}.png`), Buffer.from(call.raw, "base64"));
  await p.close();
}

const capture = await fakeCapture(1440, 900);
const withFooter = Buffer.from(capture);
const LISTEN = { "plugin:event|listen": { json: null } };
const SAVED = { json: { state: "saved", folder: "/home/ana/Evidence/Case 17 – Shop refund", clipboard: null } };
const preview = (replies) => ({
  replies: { ...LISTEN, ...replies },
  shots: { [`preview-${ID}`]: capture, [`preview-${ID}?saved`]: withFooter },
});
const waitImage = (p) => p.page.waitForFunction(() => document.getElementById("shot").complete);

for (const colorScheme of ["light", "dark"]) {
  const path = `preview.html?id=${ID}&scale=1`;
  await shot(`preview-saving-${colorScheme}`, path, { ...preview({ preview_state: { json: { state: "saving" } } }), colorScheme }, waitImage);
  await shot(`preview-saved-${colorScheme}`, path, { ...preview({ preview_state: SAVED }), colorScheme }, async (p) => {
    await p.page.locator("#saved-in").waitFor();
    await waitImage(p);
  });
  await shot(`preview-failed-${colorScheme}`, path, { ...preview({ preview_state: { json: { state: "failed", message: "Files not written: No space left on device (os error 28)" } } }), colorScheme }, waitImage);
  await shot(
    `preview-editing-${colorScheme}`,
    path,
    { ...preview({ preview_state: SAVED, preview_original: raw(capture), highlight_start: { reject: "the preview is closed" } }), colorScheme },
    async (p) => {
      await p.page.locator("#highlight").click();
      await p.page.locator("#editor").waitFor();
      const box = await p.page.locator("#editor").boundingBox();
      const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
      for (const [a, b] of [[at(0.12, 0.3), at(0.5, 0.42)], [at(0.1, 0.5), at(0.75, 0.62)]]) {
        await p.page.mouse.move(...a);
        await p.page.mouse.down();
        await p.page.mouse.move(...b, { steps: 4 });
        await p.page.mouse.up();
      }
      if (colorScheme === "dark") {
        await p.page.locator("#save").click();
        await p.page.locator("#error").waitFor();
      }
    },
  );
  await shot(
    `preview-highlighted-${colorScheme}`,
    path,
    {
      ...preview({
        preview_state: { json: { state: "saved", folder: "/home/ana/Downloads", clipboard: "the clipboard is owned by another program" } },
        preview_original: raw(capture),
        highlight_start: { json: { ...footerOptions, highlightedAt: "2025-03-04T05:10:00.000Z" } },
        highlight_save: { json: { png: `${ID}.highlight.png`, json: `${ID}.highlight.json`, clipboard: null } },
      }),
      colorScheme,
    },
    async (p) => {
      await p.page.locator("#highlight").click();
      await p.page.locator("#editor").waitFor();
      const box = await p.page.locator("#editor").boundingBox();
      await p.page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.45);
      await p.page.mouse.down();
      await p.page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.55, { steps: 4 });
      await p.page.mouse.up();
      await p.page.locator("#save").click();
      await p.page.locator("#saved").waitFor();
      await waitImage(p);
    },
  );

  const settings = {
    replies: {
      ...LISTEN,
      get_settings: { json: { captured_by: "Ana Example", save_folder: "/home/ana/Downloads", delay: true, daily_update_check: true } },
      permission_status: { json: null },
      set_settings: { reject: "Permission denied (os error 13)" },
    },
    colorScheme,
    viewport: { width: 640, height: 760 },
  };
  await shot(`settings-${colorScheme}`, "settings.html", settings, (p) => p.page.locator(".win").waitFor());
  await shot(`settings-error-${colorScheme}`, "settings.html", settings, async (p) => {
    await p.page.locator(".win").waitFor();
    await p.page.locator("#captured-by").fill("Ana Example ");
    await p.page.locator("#error").waitFor();
  });
  await shot(`settings-other-platform-${colorScheme}`, "settings.html", { ...settings, replies: { ...settings.replies, permission_status: { json: { screen_recording: true, accessibility: false } } }, viewport: { width: 480, height: 900 } }, (p) =>
    p.page.locator("#permissions").waitFor(),
  );
  await shot(`permission-setup-${colorScheme}`, "permission-setup.html", { replies: { ...LISTEN, permission_status: { json: { screen_recording: true, accessibility: false } } }, colorScheme, viewport: { width: 560, height: 480 } }, (p) =>
    p.page.locator(".state").first().waitFor(),
  );
}

await shot("overlay-before", "overlay.html?m=0", { replies: {}, shots: { "frozen-0": capture }, viewport: { width: 1440, height: 900 } }, (p) =>
  p.page.waitForFunction(() => document.getElementById("frozen").complete),
);
await shot("overlay-drag", "overlay.html?m=0", { replies: {}, shots: { "frozen-0": capture }, viewport: { width: 1440, height: 900 } }, async (p) => {
  await p.page.waitForFunction(() => document.getElementById("frozen").complete);
  await p.page.mouse.move(150, 200);
  await p.page.mouse.down();
  await p.page.mouse.move(900, 520, { steps: 3 });
});
await shot("countdown", "countdown.html", { replies: {}, viewport: { width: 120, height: 120 } }, (p) => p.page.waitForTimeout(500));

await env.browser.close();
await env.server.close();
console.log(out);
