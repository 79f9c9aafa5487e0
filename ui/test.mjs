// Assertions on the footer layout, the line wrap and the highlight rectangle, outside any browser:
//   node ui/test.mjs        (exits non-zero when an assertion fails)
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

// Outside a "type": "module" package Node reads a .js file as CommonJS, so the page modules are
// loaded from .mjs copies.
const copies = mkdtempSync(join(tmpdir(), "tavelmorn-ui-"));
for (const name of ["footer", "highlight"]) {
  const source = readFileSync(new URL(`./${name}.js`, import.meta.url), "utf8").replaceAll('"./footer.js"', '"./footer.mjs"');
  writeFileSync(join(copies, `${name}.mjs`), source);
}
const footer = await import(join(copies, "footer.mjs"));
const highlight = await import(join(copies, "highlight.mjs"));
process.on("exit", () => rmSync(copies, { recursive: true, force: true }));

const { wrap, layoutFooter, MONO } = footer;
const { toImageRect, drawHighlight } = highlight;

// One unit per code point, font ignored.
const count = (text) => Array.from(text).length;
const TIME = "2025-03-04T05:06:07.089Z";

function options(fields) {
  return { capturedBy: "", capturedAt: TIME, appName: "", windowTitle: "", url: "", scale: 1, highlightedAt: "", ...fields };
}

function layout(fields, imageWidthPx = 800, measure = count) {
  return layoutFooter({ ...options(fields), imageWidthPx, measure });
}

describe("wrap", () => {
  const cases = [
    { name: "breaks character by character", text: "abcdef", max: 3, want: ["abc", "def"] },
    { name: "an empty text is one empty line", text: "", max: 3, want: [""] },
    { name: "a surrogate pair is one step", text: "\u{1F600}\u{1F600}\u{1F600}\u{1F600}", max: 2, want: ["\u{1F600}\u{1F600}", "\u{1F600}\u{1F600}"] },
    { name: "a text that fits stays one line", text: "abc", max: 3, want: ["abc"] },
    { name: "cuts the last kept line to fit the ellipsis", text: "abcdefghij", max: 4, lines: 2, want: ["abcd", "efg\u2026"] },
    { name: "exactly maxLines lines are not cut", text: "abcdefgh", max: 4, lines: 2, want: ["abcd", "efgh"] },
    { name: "a cut can leave only the ellipsis", text: "abcdef", max: 1, lines: 1, want: ["\u2026"] },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(wrap(c.text, c.max, count, c.lines), c.want));
  }

  it("keeps a code point wider than maxWidth alone on its line", () => {
    assert.deepEqual(
      wrap("abc", 5, (t) => count(t) * 10),
      ["a", "b", "c"],
    );
  });

  it("breaks the whole text before it applies the line limit", () => {
    const measured = [];
    wrap("abcdefghij", 2, (t) => (measured.push(t), count(t)), 1);
    assert.ok(measured.includes("ij"), "the last line of the whole text is measured");
  });
});

describe("layoutFooter", () => {
  it("lays out the three-line case with the link on the URL line", () => {
    const result = layout({ appName: "A", windowTitle: "T", url: "u" });
    assert.deepEqual(Object.keys(result), ["lines", "linkLine", "footerHeight", "canvasWidth", "pad", "textFont", "linkFont"]);
    assert.deepEqual(result, {
      lines: [`Time (UTC): ${TIME}`, "Source: A \u00b7 T", "URL: u"],
      linkLine: 2,
      footerHeight: 59,
      canvasWidth: 800,
      pad: 13,
      textFont: `11px ${MONO}`,
      linkFont: `8.5px ${MONO}`,
    });
  });

  it("gives 44 for two lines, 88 at scale 2", () => {
    const one = layout({ url: "https://x.example/" });
    assert.equal(one.lines.length, 2);
    assert.equal(one.footerHeight, 44);
    const two = layout({ url: "https://x.example/", scale: 2 }, 1600);
    assert.equal(two.footerHeight, 88);
    assert.equal(two.pad, 26);
    assert.equal(two.textFont, `22px ${MONO}`);
    assert.equal(two.linkFont, `17px ${MONO}`);
  });

  it("keeps the fraction of a font size", () => {
    assert.equal(layout({ scale: 1.5 }).textFont, `16.5px ${MONO}`);
    assert.equal(layout({ scale: 1.25 }).linkFont, `10.625px ${MONO}`);
    assert.equal(layout({ scale: 1.5 }).pad, 19.5);
  });

  it("puts Captured by first and Highlighted right after the time", () => {
    const result = layout({ capturedBy: "J. Doe", highlightedAt: "2025-03-04T06:00:00.000Z", appName: "A", url: "u" });
    assert.deepEqual(result.lines, [
      "Captured by: J. Doe",
      `Time (UTC): ${TIME}`,
      "Highlighted (UTC): 2025-03-04T06:00:00.000Z",
      "Source: A",
      "URL: u",
    ]);
  });

  it("wraps Captured by without a limit and never wraps the time lines", () => {
    const result = layout({ capturedBy: "n".repeat(2000), highlightedAt: "h".repeat(600) }, 480);
    const names = result.lines.filter((l) => !l.startsWith("Time") && !l.startsWith("Highlighted"));
    assert.equal(names.join(""), "Captured by: " + "n".repeat(2000));
    assert.ok(!names.some((l) => l.endsWith("\u2026")));
    assert.equal(result.lines.find((l) => l.startsWith("Highlighted")).length, 19 + 600);
  });

  it("cuts a 600-character title to three Source lines within 454 units", () => {
    const measure = (t) => count(t) * 6.6;
    const result = layout({ windowTitle: "t".repeat(600) }, 480, measure);
    const source = result.lines.slice(1);
    assert.equal(source.length, 3);
    assert.ok(source[0].startsWith("Source: "));
    assert.ok(source[2].endsWith("\u2026"));
    for (const line of result.lines) assert.ok(measure(line) <= 480 - 2 * 13, line);
  });

  it("gives exactly ten URL lines for a URL of more than 10,000 characters", () => {
    const result = layout({ url: "https://x.example/" + "p".repeat(10_050) });
    const url = result.lines.slice(1);
    assert.equal(url.length, 10);
    assert.ok(url[0].startsWith("URL: "));
    assert.ok(url[9].endsWith("\u2026"));
    assert.equal(count(url[9]), 800 - 2 * 13);
  });

  it("widens a narrow image to the least width", () => {
    assert.equal(layout({}, 30).canvasWidth, 480);
    assert.equal(layout({ scale: 2 }, 60).canvasWidth, 960);
    assert.equal(layout({ scale: 1.0005 }, 30).canvasWidth, 480);
    assert.equal(layout({ scale: 1.00105 }, 30).canvasWidth, 481);
  });

  const sources = [
    { name: "application only", fields: { appName: "App" }, want: "Source: App" },
    { name: "title only", fields: { windowTitle: "Title" }, want: "Source: Title" },
    { name: "both", fields: { appName: "App", windowTitle: "Title" }, want: "Source: App \u00b7 Title" },
  ];
  for (const c of sources) {
    it(`names the source: ${c.name}`, () => {
      const result = layout(c.fields);
      assert.deepEqual(result.lines, [`Time (UTC): ${TIME}`, c.want]);
      assert.equal(result.linkLine, 1);
    });
  }

  it("gives the time alone when there is no source and no URL", () => {
    const result = layout({});
    assert.deepEqual(result.lines, [`Time (UTC): ${TIME}`]);
    assert.equal(result.linkLine, 0);
    assert.equal(result.footerHeight, 29);
  });

  it("gives the link a line of its own when the last line leaves too little room", () => {
    // maxWidth 454: a last line of 425 units leaves 29, less than pad 13 + the link's 17.
    const title = "t".repeat(454 - "Source: ".length + 425);
    const result = layout({ windowTitle: title }, 480);
    assert.equal(result.lines.length, 3);
    assert.ok(!result.lines.some((l) => l.startsWith("URL:")));
    assert.equal(count(result.lines[2]), 425);
    assert.equal(result.linkLine, 3);
    assert.equal(result.footerHeight, 11 + 3 * 15 + 18);

    // One unit shorter the link just fits: 424 + 13 + 17 = 454.
    const fits = layout({ windowTitle: title.slice(1) }, 480);
    assert.equal(fits.linkLine, 2);
    assert.equal(fits.footerHeight, 59);
  });

  it("measures the link in the link font and the lines in the text font", () => {
    const fonts = new Set();
    layoutFooter({ ...options({ url: "u" }), imageWidthPx: 800, measure: (t, f) => (fonts.add(`${t === "tavelmorn.example"}|${f}`), count(t)) });
    assert.deepEqual([...fonts].sort(), [`false|11px ${MONO}`, `true|8.5px ${MONO}`]);
  });

  it("reads a missing scale as 1 rather than drawing no footer", () => {
    for (const scale of [null, undefined, 0, -1, Number.NaN]) {
      const result = layout({ scale, url: "u" });
      assert.equal(result.footerHeight, 44, String(scale));
      assert.equal(result.textFont, `11px ${MONO}`);
    }
  });
});

describe("toImageRect", () => {
  // A 2880 x 1800 image shown at left 20, top 30 in 1440 x 900 client pixels.
  const box = { left: 20, top: 30, width: 1440, height: 900 };
  const size = { width: 2880, height: 1800 };
  const at = (x, y) => ({ x: box.left + x, y: box.top + y });
  const cases = [
    { name: "a drag", a: [100, 50], b: [300.25, 150], want: { x: 200, y: 100, w: 401, h: 200 } },
    { name: "the same drag backwards", a: [300.25, 150], b: [100, 50], want: { x: 200, y: 100, w: 401, h: 200 } },
    { name: "a drag past the bottom right", a: [1400, 850], b: [2000, 5000], want: { x: 2800, y: 1700, w: 80, h: 100 } },
    { name: "a drag from above the top left", a: [-50, -50], b: [10, 10], want: { x: 0, y: 0, w: 20, h: 20 } },
    { name: "a click", a: [10, 10], b: [10, 10], want: null },
    { name: "a flat drag", a: [10, 10], b: [500, 10.1], want: null },
    { name: "a drag wholly right of the image", a: [1500, 10], b: [1600, 50], want: null },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(toImageRect(at(...c.a), at(...c.b), box, size), c.want));
  }

  it("gives none on a box without width or height", () => {
    assert.equal(toImageRect({ x: 0, y: 0 }, { x: 50, y: 50 }, { left: 0, top: 0, width: 0, height: 100 }, size), null);
    assert.equal(toImageRect({ x: 0, y: 0 }, { x: 50, y: 50 }, { left: 0, top: 0, width: 100, height: 0 }, size), null);
  });
});

describe("drawHighlight", () => {
  function recorder() {
    const calls = [];
    const state = { lineWidth: 0, strokeStyle: "", fillStyle: "" };
    const ctx = new Proxy(state, {
      get(target, key) {
        if (key in target) return target[key];
        return (...args) => calls.push({ op: key, args, lineWidth: target.lineWidth, strokeStyle: target.strokeStyle });
      },
      set(target, key, value) {
        target[key] = value;
        return true;
      },
    });
    return { ctx, calls };
  }
  const image = { width: 100, height: 80 };
  const rects = [
    { x: 10, y: 10, w: 20, h: 20 },
    { x: 40, y: 30, w: 30, h: 10 },
  ];

  const metrics = [
    { scale: 1, frame: 3, radius: 4 },
    { scale: 1.5, frame: 5, radius: 6 },
    { scale: 2, frame: 6, radius: 8 },
    { scale: 0.1, frame: 1, radius: 0 },
  ];
  for (const c of metrics) {
    it(`frames at scale ${c.scale} with width ${c.frame} and radius ${c.radius}`, () => {
      const { ctx, calls } = recorder();
      drawHighlight(ctx, image, rects, c.scale);
      const strokes = calls.filter((k) => k.op === "stroke");
      assert.equal(strokes.length, 2);
      for (const s of strokes) assert.equal(s.lineWidth, c.frame);
      const shapes = calls.filter((k) => k.op === "roundRect").map((k) => k.args);
      const f = c.frame;
      assert.deepEqual(shapes, [
        [10 - f / 2, 10 - f / 2, 20 + f, 20 + f, c.radius + f / 2],
        [40 - f / 2, 30 - f / 2, 30 + f, 10 + f, c.radius + f / 2],
        [10, 10, 20, 20, c.radius],
        [40, 30, 30, 10, c.radius],
      ]);
    });
  }

  it("dims the whole image, then shows each rectangle's inside undimmed", () => {
    const { ctx, calls } = recorder();
    drawHighlight(ctx, image, rects, 1);
    const ops = calls.map((k) => k.op).filter((op) => ["drawImage", "fillRect", "clip", "stroke"].includes(op));
    assert.deepEqual(ops, ["drawImage", "fillRect", "stroke", "stroke", "clip", "drawImage", "clip", "drawImage"]);
    assert.deepEqual(calls.find((k) => k.op === "fillRect").args, [0, 0, 100, 80]);
  });

  it("draws only the selected rectangle's frame in white", () => {
    const { ctx, calls } = recorder();
    drawHighlight(ctx, image, rects, 1, 1);
    assert.deepEqual(
      calls.filter((k) => k.op === "stroke").map((k) => k.strokeStyle),
      ["#495DCC", "#FFFFFF"],
    );
  });
});
