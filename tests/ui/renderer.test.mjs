// The hidden renderer page: pulls the options and the capture, answers with the image plus footer.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { hex, openPage, patternPng, pixels, pngSize, raw, suite } from "./harness.mjs";

const env = {};

const TIME = "2025-03-04T05:06:07.089Z";
const options = (fields) => ({ capturedBy: "", capturedAt: TIME, appName: "", windowTitle: "", url: "", scale: 1, highlightedAt: "", ...fields });

async function render(opts, png, extra = {}) {
  const p = await openPage(env, "renderer.html", {
    replies: { render_opts: { json: opts }, render_input: raw(png), render_output: { json: null }, ...extra },
  });
  await p.waitForCalls("render_output");
  // A failure would follow with a second call; give it the chance to show.
  await p.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const calls = await p.calls();
  return { ...p, calls, output: calls.filter((c) => c.command === "render_output") };
}

describe("renderer page", () => {
  suite({ before, after }, env);

  it("draws the three-line footer under an 800 wide image and sends it raw", async () => {
    const png = patternPng(800, 300);
    const r = await render(options({ appName: "Firefox", windowTitle: "Case 17 – evidence", url: "https://example.org/a" }), png);
    try {
      assert.deepEqual(r.calls.map((c) => c.command), ["render_opts", "render_input", "render_output"]);
      assert.equal(r.output.length, 1);
      assert.ok(r.output[0].raw, "the footer PNG travels as a raw body");
      const out = Buffer.from(r.output[0].raw, "base64");
      assert.deepEqual(pngSize(out), { width: 800, height: 300 + 59 });

      const points = [[0, 0], [399, 149], [400, 150], [799, 299], [123, 7]];
      const [got, want] = await Promise.all([pixels(r.page, out, points), pixels(r.page, png, points)]);
      assert.deepEqual(got, want, "the image keeps its pixels");
      const band = await pixels(r.page, out, [[2, 301], [799, 358], [400, 300 + 52]]);
      for (const px of band) assert.equal(hex(px), "#495DCC");
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("widens a 30 wide image to 480 with white to its right", async () => {
    const png = patternPng(30, 40);
    const r = await render(options({ url: "u" }), png);
    try {
      const out = Buffer.from(r.output[0].raw, "base64");
      assert.deepEqual(pngSize(out), { width: 480, height: 40 + 44 });
      const [left, right, far] = await pixels(r.page, out, [[29, 39], [30, 0], [479, 39]]);
      assert.deepEqual(left, (await pixels(r.page, png, [[29, 39]]))[0]);
      assert.equal(hex(right), "#FFFFFF");
      assert.equal(hex(far), "#FFFFFF");
    } finally {
      await r.close();
    }
  });

  it("scales the footer: two lines at scale 2 are 88 high", async () => {
    const r = await render(options({ url: "https://example.org/", scale: 2 }), patternPng(1600, 100));
    try {
      assert.deepEqual(pngSize(Buffer.from(r.output[0].raw, "base64")), { width: 1600, height: 100 + 88 });
    } finally {
      await r.close();
    }
  });

  it("cuts a URL of 10,000 characters to ten lines measured in the real font", async () => {
    const url = "https://example.org/" + "q".repeat(10_000);
    const r = await render(options({ url }), patternPng(800, 20));
    try {
      // Time and ten URL lines; the full last URL line leaves no room, so the link gets a line.
      assert.deepEqual(pngSize(Buffer.from(r.output[0].raw, "base64")), { width: 800, height: 20 + 11 + 11 * 15 + 18 });
      const widths = await r.page.evaluate(async (u) => {
        const { layoutFooter } = await import("/footer.js");
        const ctx = new OffscreenCanvas(1, 1).getContext("2d");
        const measure = (t, f) => ((ctx.font = f), ctx.measureText(t).width);
        const l = layoutFooter({ capturedBy: "", capturedAt: "x", appName: "", windowTitle: "", url: u, scale: 1, highlightedAt: "", imageWidthPx: 800, measure });
        return { max: Math.max(...l.lines.map((t) => measure(t, l.textFont))), room: l.canvasWidth - 2 * l.pad, lines: l.lines.length, last: l.lines.at(-1) };
      }, url);
      assert.equal(widths.lines, 11);
      assert.ok(widths.max <= widths.room, `${widths.max} <= ${widths.room}`);
      assert.ok(widths.last.endsWith("\u2026"));
    } finally {
      await r.close();
    }
  });

  const failures = [
    {
      name: "a rejected render_opts",
      replies: { render_opts: { reject: "no footer job" } },
      commands: ["render_opts", "render_output"],
      error: (text) => assert.equal(text, "no footer job"),
    },
    {
      name: "options that are no object",
      replies: { render_opts: { json: null } },
      commands: ["render_opts", "render_input", "render_output"],
      error: (text) => assert.match(text, /options/),
    },
    {
      name: "an undecodable capture",
      replies: { render_input: raw(Buffer.from("not a png")) },
      commands: ["render_opts", "render_input", "render_output"],
      error: (text) => assert.ok(text.length > 0),
    },
    {
      name: "a refused raw answer",
      replies: { render_output: [{ reject: "no footer job" }, { reject: "no footer job" }] },
      commands: ["render_opts", "render_input", "render_output", "render_output"],
      error: (text) => assert.equal(text, "no footer job"),
    },
  ];
  for (const f of failures) {
    it(`reports ${f.name} once through render_output with {error}`, async () => {
      const p = await openPage(env, "renderer.html", {
        replies: { render_opts: { json: options({}) }, render_input: raw(patternPng(10, 10)), render_output: { json: null }, ...f.replies },
      });
      try {
        await p.waitForCalls("render_output", f.commands.filter((c) => c === "render_output").length);
        await p.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
        const calls = await p.calls();
        assert.deepEqual(calls.map((c) => c.command), f.commands);
        const last = calls.at(-1);
        assert.deepEqual(Object.keys(last.args), ["error"]);
        assert.equal(typeof last.args.error, "string");
        f.error(last.args.error);
        assert.deepEqual(p.errors, [], "a failed last call stays silent");
      } finally {
        await p.close();
      }
    });
  }
});
