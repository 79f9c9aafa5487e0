// The preview page: the save states as the native side reports them.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, patternPng, suite } from "./harness.mjs";

const env = {};

const ID = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const STAGED = patternPng(320, 200);
const FINAL = patternPng(480, 244);
const LISTEN = { "plugin:event|listen": { json: null } };
const SAVING = { json: { state: "saving" } };
const SAVED = { json: { state: "saved", folder: "/home/ana/Downloads", clipboard: null } };

function open(replies, extra = {}) {
  return openPage(env, `preview.html?id=${ID}&scale=2`, {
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

describe("preview save states", () => {
  suite({ before, after }, env);

  it("subscribes first, then asks, and shows the staged image while saving", async () => {
    const p = await open({ preview_state: SAVING });
    try {
      await p.waitForCalls("preview_state");
      const calls = await p.calls();
      assert.deepEqual(calls.slice(0, 2), [
        { command: "plugin:event|listen", args: { event: "preview-state" } },
        { command: "preview_state", args: { id: ID } },
      ]);
      assert.deepEqual(await p.page.evaluate(() => window.__stub.files), [{ path: `preview-${ID}`, scheme: "shot" }]);
      await p.page.waitForFunction(() => document.getElementById("shot").naturalWidth > 0);
      assert.equal((await imageState(p)).width, 320);
      assert.equal(await text(p, "saving"), "Saving capture…");
      assert.ok(await visible(p, "saving"));
      for (const id of ["highlight", "save", "cancel", "hint", "saved-in", "files", "error", "clipboard"]) {
        assert.equal(await visible(p, id), false, id);
      }
    } finally {
      await p.close();
    }
  });

  it("shows the folder, the two file names and the clipboard line once saved", async () => {
    const p = await open({ preview_state: [SAVING, SAVED] });
    try {
      await p.waitForCalls("preview_state");
      await p.emit("preview-state");
      await p.page.locator("#saved-in").waitFor();
      assert.equal(await text(p, "saved-in"), "Saved in /home/ana/Downloads");
      assert.equal(await text(p, "png"), `${ID}.png`);
      assert.equal(await text(p, "json"), `${ID}.json`);
      assert.equal(await text(p, "clipboard"), "Capture copied to the clipboard.");
      assert.equal(await p.page.locator("#clipboard").getAttribute("class"), "status ok");
      assert.equal(await visible(p, "saving"), false);
      assert.ok(await visible(p, "highlight"));
      await p.page.waitForFunction(() => document.getElementById("shot").naturalWidth === 480);
      assert.match((await imageState(p)).src, new RegExp(`/~shot/preview-${ID}\\?saved$`));
    } finally {
      await p.close();
    }
  });

  it("names the clipboard error in the error style", async () => {
    const p = await open({ preview_state: { json: { state: "saved", folder: "/f", clipboard: "no clipboard owner" } } });
    try {
      await p.page.locator("#clipboard").waitFor();
      assert.equal(await text(p, "clipboard"), "Capture not copied to the clipboard: no clipboard owner");
      assert.equal(await p.page.locator("#clipboard").getAttribute("class"), "status bad");
    } finally {
      await p.close();
    }
  });

  // Only null means the copy worked; any text, even an empty one, is the error of a failed copy.
  const clipboards = [
    { clipboard: null, line: "Capture copied to the clipboard.", style: "status ok" },
    { clipboard: "", line: "Capture not copied to the clipboard: ", style: "status bad" },
    { clipboard: " ", line: "Capture not copied to the clipboard:  ", style: "status bad" },
  ];
  for (const c of clipboards) {
    it(`reads the clipboard member ${JSON.stringify(c.clipboard)} as ${c.style.split(" ")[1]}`, async () => {
      const p = await open({ preview_state: { json: { state: "saved", folder: "/f", clipboard: c.clipboard } } });
      try {
        await p.page.locator("#clipboard").waitFor();
        assert.equal(await text(p, "clipboard"), c.line);
        assert.equal(await p.page.locator("#clipboard").getAttribute("class"), c.style);
      } finally {
        await p.close();
      }
    });
  }

  it("shows a failure for good: a later saved reply changes nothing", async () => {
    const p = await open({ preview_state: [{ json: { state: "failed", message: "Footer not drawn: boom" } }, SAVED] });
    try {
      await p.page.locator("#error").waitFor();
      assert.equal(await text(p, "error"), "Capture not saved: Footer not drawn: boom");
      await p.emit("preview-state");
      await p.waitForCalls("preview_state", 2);
      await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      assert.equal(await text(p, "error"), "Capture not saved: Footer not drawn: boom");
      assert.equal(await visible(p, "saved-in"), false);
      assert.equal(await visible(p, "highlight"), false);
      assert.equal(await visible(p, "saving"), false);
    } finally {
      await p.close();
    }
  });

  it("ignores a late saving reply after saved", async () => {
    const p = await open({ preview_state: [SAVED, SAVING] });
    try {
      await p.page.locator("#saved-in").waitFor();
      await p.emit("preview-state");
      await p.waitForCalls("preview_state", 2);
      await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      assert.equal(await visible(p, "saving"), false);
      assert.ok(await visible(p, "saved-in"));
      assert.ok(await visible(p, "highlight"));
    } finally {
      await p.close();
    }
  });

  it("reports an unavailable status and still applies a later state", async () => {
    const p = await open({ preview_state: [{ reject: "the preview is closed" }, SAVED] });
    try {
      await p.page.locator("#error").waitFor();
      assert.equal(await text(p, "error"), "Could not check capture status: the preview is closed");
      assert.equal(await visible(p, "saving"), false);
      await p.emit("preview-state");
      await p.page.locator("#saved-in").waitFor();
      assert.equal(await visible(p, "error"), false, "saved clears the error line");
    } finally {
      await p.close();
    }
  });

  it("reports a failed subscription and asks nothing", async () => {
    const p = await open({ "plugin:event|listen": { reject: "Command plugin:event|listen not allowed by ACL" }, preview_state: SAVED });
    try {
      await p.page.locator("#error").waitFor();
      assert.equal(await text(p, "error"), "Could not check capture status: Command plugin:event|listen not allowed by ACL");
      assert.deepEqual(await p.commands(), ["plugin:event|listen"]);
    } finally {
      await p.close();
    }
  });
});
