// The preview page's highlight editor: drawing, selecting and saving rectangles.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { hex, openPage, patternPng, pixels, pngSize, raw, suite } from "./harness.mjs";

const env = {};

const ID = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const STAGED = patternPng(320, 200);
const FINAL = patternPng(480, 244);
const ORIGINAL = patternPng(2880, 1800);
const LISTEN = { "plugin:event|listen": { json: null } };
const SAVED = { json: { state: "saved", folder: "/home/ana/Downloads", clipboard: null } };
const FOOTER = {
  capturedBy: "",
  capturedAt: "2025-03-04T05:06:07.089Z",
  appName: "Files",
  windowTitle: "",
  url: "",
  scale: 2,
  highlightedAt: "2025-03-04T05:10:00.000Z",
};

function open(replies, extra = {}, query = "&scale=2") {
  return openPage(env, `preview.html?id=${ID}${query}`, {
    replies: { ...LISTEN, ...replies },
    shots: { [`preview-${ID}`]: STAGED, [`preview-${ID}?saved`]: FINAL },
    ...extra,
  });
}

const text = (p, id) => p.page.locator(`#${id}`).textContent();
const visible = (p, id) => p.page.locator(`#${id}`).isVisible();

async function imageState(p) {
  return p.page.evaluate(() => {
    const img = document.getElementById("shot");
    return { src: img.getAttribute("src"), width: img.naturalWidth, complete: img.complete };
  });
}

async function openEditor(replies = {}, query = undefined) {
  const p = await open({ preview_state: SAVED, preview_original: raw(ORIGINAL), ...replies }, {}, query);
  await p.page.locator("#highlight").click();
  await p.page.locator("#editor").waitFor();
  return p;
}

// The shown canvas's client rectangle; it changes when the bar below grows, e.g. by an error line.
function editorBox(p) {
  return p.page.evaluate(() => {
    const r = document.getElementById("editor").getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
}

// A point given in image pixels, as a client point inside the shown canvas.
async function client(p, x, y) {
  p.box = await editorBox(p);
  return { x: p.box.left + (x * p.box.width) / 2880, y: p.box.top + (y * p.box.height) / 1800 };
}

async function drag(p, from, to) {
  const a = await client(p, ...from);
  const b = await client(p, ...to);
  await p.page.mouse.move(a.x, a.y);
  await p.page.mouse.down();
  await p.page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
  await p.page.mouse.move(b.x, b.y);
  await p.page.mouse.up();
  return { a, b };
}

async function click(p, at, nudge = 0) {
  const a = await client(p, ...at);
  await p.page.mouse.move(a.x, a.y);
  await p.page.mouse.down();
  if (nudge) await p.page.mouse.move(a.x + nudge, a.y);
  await p.page.mouse.up();
}

// The rectangles the page sends with Save, read through a held highlight_start.
async function savedRects(p) {
  await p.setReply("highlight_start", { hold: true });
  await p.page.locator("#save").click();
  await p.waitForHeld("highlight_start");
  const calls = await p.calls();
  return calls.filter((c) => c.command === "highlight_start").at(-1).args.rects;
}

async function editorPixels(p, points) {
  return p.page.evaluate((pts) => {
    const ctx = document.getElementById("editor").getContext("2d");
    return pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
  }, points);
}

describe("highlight editor", () => {
  suite({ before, after }, env);

  it("maps a drag onto image pixels the way toImageRect does", async () => {
    const p = await openEditor();
    try {
      assert.deepEqual(await p.page.evaluate(() => [editor.width, editor.height]), [2880, 1800]);
      assert.ok(await visible(p, "hint"));
      assert.equal(await visible(p, "shot"), false);
      assert.equal(await p.page.locator("#save").isDisabled(), true, "no rectangle yet");
      // Fitted into the stage with its own proportions, so client pixels map linearly.
      const [box, stage] = [await editorBox(p), await p.page.locator("#stage").boundingBox()];
      assert.ok(Math.abs(box.width / box.height - 2880 / 1800) < 0.01, JSON.stringify(box));
      assert.ok(box.left >= stage.x && box.top >= stage.y && box.left + box.width <= stage.x + stage.width + 0.5 && box.top + box.height <= stage.y + stage.height + 0.5);
      const { a, b } = await drag(p, [400, 300], [1201, 902]);
      const edge = (v, start, length, pixels) => Math.floor((Math.min(Math.max(v - start, 0), length) * pixels) / length + 0.5);
      const want = [
        edge(a.x, p.box.left, p.box.width, 2880),
        edge(a.y, p.box.top, p.box.height, 1800),
        edge(b.x, p.box.left, p.box.width, 2880) - edge(a.x, p.box.left, p.box.width, 2880),
        edge(b.y, p.box.top, p.box.height, 1800) - edge(a.y, p.box.top, p.box.height, 1800),
      ];
      assert.equal(await p.page.locator("#save").isDisabled(), false);
      assert.deepEqual(await savedRects(p), [want]);
    } finally {
      await p.close();
    }
  });

  it("dims outside the rectangles and frames the selected one in white", async () => {
    const p = await openEditor();
    try {
      await drag(p, [200, 200], [800, 600]);
      await drag(p, [1400, 1000], [2000, 1400]);
      // The frame is 6 pixels at scale 2, just outside each rectangle; the second is selected.
      const r1 = (await savedRects(p))[0];
      await p.release("highlight_start", { reject: "later" });
      const [inside, outside, frame1, frame2] = await editorPixels(p, [
        [r1[0] + 10, r1[1] + 10],
        [100, 100],
        [r1[0] - 3, r1[1] + 50],
        [(await savedRects(p))[1][0] - 3, 1200],
      ]);
      const [origInside, origOutside] = await pixels(p.page, ORIGINAL, [[r1[0] + 10, r1[1] + 10], [100, 100]]);
      assert.deepEqual(inside, origInside, "inside shows the image's own pixels");
      for (let c = 0; c < 3; c += 1) assert.ok(Math.abs(outside[c] - origOutside[c] * 0.6) <= 1.5, `dimmed channel ${c}`);
      assert.equal(hex(frame1), "#495DCC");
      assert.equal(hex(frame2), "#FFFFFF");
    } finally {
      await p.close();
    }
  });

  // The frame is drawn just outside the rectangle; its width follows the page's scale.
  const scales = [
    { query: "&scale=1.5", frame: 5 },
    { query: "", frame: 3 },
    { query: "&scale=abc", frame: 3 },
    { query: "&scale=0", frame: 3 },
  ];
  for (const c of scales) {
    it(`draws a ${c.frame} pixel frame for the address ${JSON.stringify(c.query || "without scale")}`, async () => {
      const p = await openEditor({}, c.query);
      try {
        await drag(p, [1000, 600], [1800, 1200]);
        const [r] = await savedRects(p);
        const [inner, outer, beyond] = await editorPixels(p, [
          [r[0] - 1, r[1] + 100],
          [r[0] - c.frame, r[1] + 100],
          [r[0] - c.frame - 1, r[1] + 100],
        ]);
        assert.equal(hex(inner), "#FFFFFF", "the selected frame's inner edge");
        assert.equal(hex(outer), "#FFFFFF", "the selected frame's outer edge");
        assert.notEqual(hex(beyond), "#FFFFFF");
      } finally {
        await p.close();
      }
    });
  }

  it("selects the topmost rectangle on a click, deletes it, and a click on free space deselects", async () => {
    const p = await openEditor();
    try {
      await drag(p, [100, 100], [900, 900]);
      // Started outside the first, so it draws rather than selects; the two overlap.
      await drag(p, [1500, 1500], [500, 500]);
      await drag(p, [2000, 200], [2600, 700]);
      const all = [...(await savedRects(p))];
      await p.release("highlight_start", { reject: "later" });
      assert.equal(all.length, 3);

      // Inside the overlap of the first two: the second, drawn later, is the topmost.
      await click(p, [700, 700]);
      await p.page.keyboard.press("Delete");
      assert.deepEqual(await savedRects(p), [all[0], all[2]]);
      await p.release("highlight_start", { reject: "later" });

      // A press inside a rectangle starts no drag, even when the pointer then moves.
      await click(p, [300, 300], 40);
      // A movement under 4 CSS pixels on free space adds nothing and clears the selection.
      await click(p, [1800, 1700], 3);
      await p.page.keyboard.press("Backspace");
      assert.deepEqual(await savedRects(p), [all[0], all[2]]);
      await p.release("highlight_start", { reject: "later" });

      await click(p, [2300, 500]);
      await p.page.keyboard.press("Backspace");
      assert.deepEqual(await savedRects(p), [all[0]]);
    } finally {
      await p.close();
    }
  });

  it("leaves on Escape, dropping the rectangles, and fetches the original once", async () => {
    const p = await openEditor();
    try {
      await drag(p, [100, 100], [900, 900]);
      await p.page.keyboard.press("Escape");
      assert.equal(await visible(p, "editor"), false);
      assert.ok(await visible(p, "shot"));
      assert.ok(await visible(p, "highlight"));
      assert.equal(await visible(p, "save"), false);
      assert.equal(await visible(p, "hint"), false);
      await p.page.locator("#highlight").click();
      await p.page.locator("#editor").waitFor();
      assert.equal(await p.page.locator("#save").isDisabled(), true, "no rectangle is left");
      await p.page.locator("#cancel").click();
      assert.equal(await visible(p, "editor"), false);
      assert.equal((await p.commands()).filter((c) => c === "preview_original").length, 1);
    } finally {
      await p.close();
    }
  });

  it("saves: highlight_start, then the rendered PNG raw to highlight_save", async () => {
    const p = await openEditor({
      highlight_start: { json: FOOTER },
      highlight_save: { json: { png: `${ID}.highlight.png`, json: `${ID}.highlight.json`, clipboard: null } },
    });
    try {
      await drag(p, [400, 400], [1000, 800]);
      await p.page.locator("#save").click();
      await p.page.locator("#saved").waitFor();
      const calls = await p.calls();
      const start = calls.findIndex((c) => c.command === "highlight_start");
      assert.equal(calls[start + 1].command, "highlight_save");
      const [rect] = calls[start].args.rects;
      const png = Buffer.from(calls[start + 1].raw, "base64");
      // Time, Highlighted and Source lines at scale 2: (11 + 2 × 15 + 18) × 2 = 118.
      assert.deepEqual(pngSize(png), { width: 2880, height: 1800 + 118 });
      const [inside, outside, band] = await pixels(p.page, png, [[rect[0] + 5, rect[1] + 5], [50, 50], [3, 1801]]);
      const [origInside, origOutside] = await pixels(p.page, ORIGINAL, [[rect[0] + 5, rect[1] + 5], [50, 50]]);
      assert.deepEqual(inside, origInside);
      assert.notDeepEqual(outside, origOutside);
      assert.equal(hex(band), "#495DCC");

      assert.equal(await text(p, "saved"), `Highlight saved${ID}.highlight.png${ID}.highlight.json`);
      assert.equal(await text(p, "clipboard"), "Highlight copied to the clipboard.");
      assert.equal(await visible(p, "editor"), false);
      assert.ok(await visible(p, "highlight"));
      const shown = await imageState(p);
      assert.match(shown.src, /^blob:/);
      await p.page.waitForFunction(() => document.getElementById("shot").naturalHeight === 1918);

      // A second highlight starts from the capture without footer, with no rectangles.
      await p.page.locator("#highlight").click();
      await p.page.locator("#editor").waitFor();
      assert.equal(await p.page.locator("#save").isDisabled(), true);
      assert.equal((await p.commands()).filter((c) => c === "preview_original").length, 1);
    } finally {
      await p.close();
    }
  });

  it("disables Save and Cancel while a save runs", async () => {
    const p = await openEditor({ highlight_start: { hold: true } });
    try {
      await drag(p, [400, 400], [1000, 800]);
      await p.page.locator("#save").click();
      await p.waitForHeld("highlight_start");
      assert.equal(await p.page.locator("#save").isDisabled(), true);
      assert.equal(await p.page.locator("#cancel").isDisabled(), true);
      await p.page.keyboard.press("Escape");
      assert.ok(await visible(p, "editor"), "Escape does nothing while saving");
      await p.release("highlight_start", { reject: "no rectangle" });
      await p.page.locator("#error").waitFor();
      assert.equal(await p.page.locator("#cancel").isDisabled(), false);
    } finally {
      await p.close();
    }
  });

  it("keeps the rectangles after a failed save, and a retry starts again", async () => {
    const p = await openEditor({
      highlight_start: { json: FOOTER },
      highlight_save: [{ reject: "Files not written: No space left on device (os error 28)" }, { json: { png: "a.png", json: "a.json", clipboard: "busy" } }],
    });
    try {
      await drag(p, [400, 400], [1000, 800]);
      await p.page.locator("#save").click();
      await p.page.locator("#error").waitFor();
      assert.equal(await text(p, "error"), "Highlight not saved: Files not written: No space left on device (os error 28)");
      assert.ok(await visible(p, "editor"));
      assert.equal(await p.page.locator("#save").isDisabled(), false);
      await p.page.locator("#save").click();
      await p.page.locator("#saved").waitFor();
      assert.equal(await visible(p, "error"), false, "a new save clears the error line");
      assert.equal(await text(p, "clipboard"), "Highlight not copied to the clipboard: busy");
      const commands = (await p.commands()).filter((c) => c.startsWith("highlight"));
      assert.deepEqual(commands, ["highlight_start", "highlight_save", "highlight_start", "highlight_save"]);
      const rects = (await p.calls()).filter((c) => c.command === "highlight_start").map((c) => c.args.rects);
      assert.deepEqual(rects[0], rects[1]);
    } finally {
      await p.close();
    }
  });

  it("says why the editor cannot open", async () => {
    const p = await open({ preview_state: SAVED, preview_original: { reject: "the preview is closed" } });
    try {
      await p.page.locator("#highlight").click();
      await p.page.locator("#error").waitFor();
      assert.equal(await text(p, "error"), "Highlight not available: the preview is closed");
      assert.equal(await visible(p, "editor"), false);
      assert.ok(await visible(p, "highlight"));
    } finally {
      await p.close();
    }
  });
});
