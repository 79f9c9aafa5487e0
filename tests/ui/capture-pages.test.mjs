// The pages of the capture flow (region overlay, countdown) and the permission guide.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, patternPng, suite } from "./harness.mjs";

const env = {};

const OVERLAY = { overlay_done: { json: null }, overlay_cancel: { json: null } };
const VIEW = { width: 1280, height: 720 };

function openOverlay(m = 1, replies = OVERLAY) {
  return openPage(env, `overlay.html?m=${m}`, { replies, viewport: VIEW, shots: { [`frozen-${m}`]: patternPng(64, 36) } });
}

const selection = (p) =>
  p.page.evaluate(() => {
    const s = document.getElementById("sel").style;
    return { display: s.display, left: s.left, top: s.top, width: s.width, height: s.height };
  });

describe("capture flow and permission pages", () => {
  suite({ before, after }, env);

  describe("region overlay", () => {
    it("shows the frozen monitor under the shade and the hint", async () => {
      const p = await openOverlay(1);
      try {
        assert.deepEqual(await p.page.evaluate(() => window.__stub.files), [{ path: "frozen-1", scheme: "shot" }]);
        await p.page.waitForFunction(() => document.getElementById("frozen").naturalWidth === 64);
        const box = await p.page.locator("#frozen").boundingBox();
        assert.deepEqual(box, { x: 0, y: 0, ...VIEW }, "the image fills the viewport exactly");
        assert.ok(await p.page.locator("#shade").isVisible());
        assert.equal(await p.page.locator("#hint").textContent(), "Drag to select a region. Esc cancels.");
        assert.equal(await p.page.locator("#sel").isVisible(), false);
      } finally {
        await p.close();
      }
    });

    it("sends one overlay_done per drag with m, from, to and view", async () => {
      const p = await openOverlay(1);
      try {
        await p.page.mouse.move(100.5, 80);
        await p.page.mouse.down();
        await p.page.mouse.move(300, 200);
        assert.deepEqual(await selection(p), { display: "block", left: "100.5px", top: "80px", width: "199.5px", height: "120px" });
        assert.equal(await p.page.locator("#shade").isVisible(), false);
        assert.equal(await p.page.locator("#hint").isVisible(), false);
        await p.page.mouse.move(40, 20);
        await p.page.mouse.up();
        await p.waitForCalls("overlay_done");
        const calls = (await p.calls()).filter((c) => c.command === "overlay_done");
        assert.equal(calls.length, 1);
        assert.deepEqual(Object.keys(calls[0].args), ["m", "from", "to", "view"]);
        assert.deepEqual(calls[0].args, { m: 1, from: [100.5, 80], to: [40, 20], view: [1280, 720] });
        // The page keeps the last rectangle until the back end closes it.
        assert.deepEqual(await selection(p), { display: "block", left: "40px", top: "20px", width: "60.5px", height: "60px" });
        assert.equal(await p.page.locator("#shade").isVisible(), false);
      } finally {
        await p.close();
      }
    });

    it("clamps the drawn rectangle to the viewport but sends the release point as it is", async () => {
      const p = await openOverlay(0);
      try {
        await p.page.mouse.move(1200, 700);
        await p.page.mouse.down();
        await p.page.mouse.move(1400, 900);
        await p.page.mouse.up();
        await p.waitForCalls("overlay_done");
        const [call] = (await p.calls()).filter((c) => c.command === "overlay_done");
        assert.deepEqual(call.args, { m: 0, from: [1200, 700], to: [1400, 900], view: [1280, 720] });
        assert.deepEqual(await selection(p), { display: "block", left: "1200px", top: "700px", width: "80px", height: "20px" });
      } finally {
        await p.close();
      }
    });

    it("sends from equal to to for a press without movement", async () => {
      const p = await openOverlay(2);
      try {
        await p.page.mouse.click(640, 360);
        await p.waitForCalls("overlay_done");
        const [call] = (await p.calls()).filter((c) => c.command === "overlay_done");
        assert.deepEqual(call.args, { m: 2, from: [640, 360], to: [640, 360], view: [1280, 720] });
      } finally {
        await p.close();
      }
    });

    it("starts nothing with the secondary button", async () => {
      const p = await openOverlay(1);
      try {
        await p.page.mouse.move(100, 100);
        await p.page.mouse.down({ button: "right" });
        await p.page.mouse.move(400, 400);
        await p.page.mouse.up({ button: "right" });
        await p.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
        assert.deepEqual(await p.commands(), []);
        assert.ok(await p.page.locator("#shade").isVisible());
        assert.equal(await p.page.locator("#sel").isVisible(), false);
      } finally {
        await p.close();
      }
    });

    it("sends overlay_cancel on Escape, before any press too, and ignores a refusal", async () => {
      const p = await openOverlay(1, { overlay_cancel: { reject: "Command overlay_cancel not allowed by ACL" } });
      try {
        await p.page.keyboard.press("Escape");
        await p.waitForCalls("overlay_cancel");
        assert.deepEqual(await p.calls(), [{ command: "overlay_cancel", args: {} }]);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });
  });

  describe("countdown", () => {
    it("reads 3, 2, 1 and stays at 1, calling nothing", async () => {
      const context = await env.browser.newContext();
      const page = await context.newPage();
      try {
        // A paused clock: only runFor moves the page's time.
        await page.clock.install({ time: 1_000_000 });
        await page.clock.pauseAt(1_000_001);
        await page.addInitScript(() => {
          window.__TAVELMORN__ = Object.freeze({ invoke: (c) => ((window.__called = c), Promise.resolve(null)), convertFileSrc: (p) => p, listen: () => Promise.resolve(() => {}) });
        });
        await page.goto(`${env.server.origin}/countdown.html`);
        const seconds = () => page.locator("#seconds").textContent();
        assert.equal(await seconds(), "3");
        await page.clock.runFor(999);
        assert.equal(await seconds(), "3");
        await page.clock.runFor(1);
        assert.equal(await seconds(), "2");
        await page.clock.runFor(1000);
        assert.equal(await seconds(), "1");
        await page.clock.runFor(10_000);
        assert.equal(await seconds(), "1");
        assert.equal(await page.evaluate(() => window.__called), undefined);
        assert.equal(await page.title(), "Tavelmorn Screenshot countdown");
        const ring = await page.locator(".ring").boundingBox();
        assert.deepEqual([ring.width, ring.height], [96, 96]);
      } finally {
        await context.close();
      }
    });
  });

  describe("permission guide", () => {
    it("tells that nothing is needed when permission_status answers null, and Done finishes", async () => {
      const p = await openPage(env, "permission-setup.html", {
        replies: { "plugin:event|listen": { json: null }, permission_status: { json: null }, finish_permission_setup: { json: null } },
      });
      try {
        await p.page.locator("#none-needed").waitFor();
        assert.equal(await p.page.locator("#steps").isVisible(), false);
        await p.page.locator("#done").click();
        await p.waitForCalls("finish_permission_setup");
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    });

    it("walks through the steps and follows the state on focus", async () => {
      const p = await openPage(env, "permission-setup.html", {
        replies: {
          "plugin:event|listen": { json: null },
          permission_status: { json: { screen_recording: false, accessibility: false } },
          start_guide: { json: null },
          finish_permission_setup: { reject: "Permission denied (os error 13)" },
        },
      });
      try {
        const screen = p.page.locator('[data-permission="screen_recording"]');
        await screen.locator(".allow").click();
        await p.waitForCalls("start_guide");
        assert.deepEqual((await p.calls()).find((c) => c.command === "start_guide").args, { permission: "screen_recording" });
        await p.setReply("permission_status", { json: { screen_recording: true, accessibility: false } });
        await p.page.evaluate(() => window.dispatchEvent(new Event("focus")));
        await screen.locator(".state").waitFor();
        assert.equal(await screen.locator(".allow").isVisible(), false);
        await p.page.locator("#done").click();
        await p.page.locator("#error").waitFor();
        assert.equal(await p.page.locator("#error").textContent(), "Permission denied (os error 13)");
      } finally {
        await p.close();
      }
    });
  });
});
