// The settings page: filled from the store, every edit saved at once, tray changes followed.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { openPage, suite } from "./harness.mjs";

const env = {};

const STORED = { captured_by: "Ana", save_folder: "/home/ana/Downloads", delay: false, daily_update_check: true };
const BASE = {
  "plugin:event|listen": { json: null },
  get_settings: { json: STORED },
  permission_status: { json: null },
};

async function open(replies = {}, options = {}) {
  const p = await openPage(env, "settings.html", { replies: { ...BASE, ...replies }, ...options });
  await p.waitForCalls("get_settings");
  return p;
}

const setCalls = async (p) => (await p.calls()).filter((c) => c.command === "set_settings").map((c) => c.args);
const value = (p, id) => p.page.locator(`#${id}`).inputValue();
const checked = (p, id) => p.page.locator(`#${id}`).isChecked();
const visible = (p, selector) => p.page.locator(selector).isVisible();

describe("settings page", () => {
  suite({ before, after }, env);

  it("subscribes, then fills the four fields and shows this platform's view", async () => {
    const p = await open({ get_settings: { json: { ...STORED, delay: true } } });
    try {
      await p.waitForCalls("permission_status");
      const calls = await p.calls();
      assert.deepEqual(calls.map((c) => c.command), ["plugin:event|listen", "plugin:event|listen", "get_settings", "permission_status"]);
      assert.deepEqual(calls.slice(0, 2).map((c) => c.args.event), ["delay", "permissions"]);
      assert.equal(await value(p, "captured-by"), "Ana");
      assert.equal(await value(p, "save-folder"), "/home/ana/Downloads");
      assert.equal(await checked(p, "delay"), true);
      assert.equal(await checked(p, "daily-update-check"), true);

      await p.page.locator(".win").waitFor();
      assert.equal(await p.page.locator(".win").textContent().then((t) => t.includes("Windows needs no permission for captures.")), true);
      assert.equal(await visible(p, "#permissions"), false);
      assert.equal(await p.page.locator("button:visible", { hasText: "Allow…" }).count(), 0);
      assert.deepEqual(await p.page.locator("kbd[data-key]").allTextContents(), ["Alt+Shift+1", "Alt+Shift+2", "Alt+Shift+3"]);
      assert.equal(await visible(p, "#error"), false);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it("saves on every keystroke without rewriting the field, and refills on change", async () => {
    // The store trims the name; only a change save brings the stored value back into the field.
    const p = await open({ set_settings: { json: { ...STORED, captured_by: "Ab" } } });
    try {
      const name = p.page.locator("#captured-by");
      await name.fill("");
      const before = (await setCalls(p)).length;
      await name.pressSequentially("  Ab");
      await p.waitForCalls("set_settings", before + 4);
      const typed = (await setCalls(p)).slice(before).map((a) => a.settings.captured_by);
      assert.deepEqual(typed, [" ", "  ", "  A", "  Ab"]);
      assert.equal(await value(p, "captured-by"), "  Ab", "the leading spaces stay while typing");

      await name.blur();
      await p.waitForCalls("set_settings", before + 5);
      const last = (await setCalls(p)).at(-1);
      assert.deepEqual(Object.keys(last.settings), ["captured_by", "save_folder", "delay", "daily_update_check"]);
      assert.deepEqual(last.settings, { ...STORED, captured_by: "  Ab" });
      await p.page.waitForFunction(() => document.getElementById("captured-by").value === "Ab");
    } finally {
      await p.close();
    }
  });

  it("keeps the first 100 UTF-16 units of a pasted name", async () => {
    const p = await open({ set_settings: { json: STORED } });
    try {
      await p.page.locator("#captured-by").fill("x".repeat(150));
      assert.equal((await value(p, "captured-by")).length, 100);
    } finally {
      await p.close();
    }
  });

  it("takes no input before a late get_settings reply has filled the fields", async () => {
    // Under load the stored settings can come after the user has started typing: typed keys must
    // neither be overwritten by the fill nor save the other fields empty.
    const p = await open({ get_settings: { hold: true }, set_settings: { json: { ...STORED, captured_by: "Jane" } } });
    try {
      for (const id of ["captured-by", "save-folder", "delay", "daily-update-check"]) {
        assert.equal(await p.page.locator(`#${id}`).isDisabled(), true, `${id} waits for the fill`);
      }
      const clickOn = async (id) => {
        const box = await p.page.locator(`#${id}`).boundingBox();
        await p.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      };
      await clickOn("captured-by");
      await p.page.keyboard.type("Jo");
      await clickOn("delay");
      assert.equal(await value(p, "captured-by"), "");
      assert.equal(await checked(p, "delay"), false);
      assert.deepEqual(await setCalls(p), [], "nothing is saved before the fill");

      await p.release("get_settings", { json: STORED });
      await p.page.waitForFunction(() => !document.getElementById("captured-by").disabled);
      assert.equal(await value(p, "captured-by"), "Ana");
      assert.equal(await value(p, "save-folder"), "/home/ana/Downloads");

      await p.page.locator("#captured-by").fill("Jane");
      await p.waitForCalls("set_settings");
      assert.deepEqual((await setCalls(p))[0], { settings: { ...STORED, captured_by: "Jane" } });
      assert.equal(await value(p, "captured-by"), "Jane");
    } finally {
      await p.close();
    }
  });

  it("saves the folder only on change, and the switches with all four keys", async () => {
    const replies = [{ ...STORED, save_folder: "" }, { ...STORED, save_folder: "", delay: true }, { ...STORED, save_folder: "", delay: true }];
    const p = await open({ set_settings: replies.map((json) => ({ json })) });
    try {
      const folder = p.page.locator("#save-folder");
      await folder.fill("");
      assert.equal((await setCalls(p)).length, 0, "no save per keystroke");
      await folder.press("Enter");
      await p.waitForCalls("set_settings");
      assert.deepEqual((await setCalls(p))[0], { settings: { ...STORED, save_folder: "" } });

      await p.page.locator("#delay").click();
      await p.waitForCalls("set_settings", 2);
      assert.deepEqual((await setCalls(p))[1], { settings: { ...STORED, save_folder: "", delay: true } });

      await p.page.getByText("Check for updates once a day").click();
      await p.waitForCalls("set_settings", 3);
      assert.equal((await setCalls(p))[2].settings.daily_update_check, false, "the whole row is the switch's label");
      // The change save shows what was stored, not what was sent.
      await p.page.waitForFunction(() => document.getElementById("daily-update-check").checked === true);
    } finally {
      await p.close();
    }
  });

  it("shows a failed save in the error line and clears it on the next success", async () => {
    const p = await open({ set_settings: [{ reject: "Permission denied (os error 13)" }, { json: STORED }] });
    try {
      await p.page.locator("#captured-by").fill("Anab");
      await p.page.locator("#error").waitFor();
      assert.equal(await p.page.locator("#error").textContent(), "Settings not saved: Permission denied (os error 13)");
      assert.equal(await p.page.locator("#error").getAttribute("role"), "alert");
      assert.equal(await value(p, "captured-by"), "Anab", "the field keeps what the user entered");
      await p.page.locator("#captured-by").press("Backspace");
      await p.page.locator("#error").waitFor({ state: "hidden" });
    } finally {
      await p.close();
    }
  });

  it("follows the tray's delay without saving", async () => {
    const p = await open();
    try {
      await p.waitForCalls("permission_status");
      await p.emit("delay", true);
      assert.equal(await checked(p, "delay"), true);
      await p.emit("delay", false);
      assert.equal(await checked(p, "delay"), false);
      assert.equal((await setCalls(p)).length, 0);
    } finally {
      await p.close();
    }
  });

  const updates = [
    { name: "hidden when updates are not configured", globals: { screenshotUpdatesEnabled: false }, shown: false },
    { name: "shown when updates are configured", globals: { screenshotUpdatesEnabled: true }, shown: true },
    { name: "shown without the init script", globals: {}, shown: true },
  ];
  for (const c of updates) {
    it(`Updates section ${c.name}`, async () => {
      const p = await open({}, { globals: c.globals });
      try {
        assert.equal(await visible(p, "#updates"), c.shown);
        if (c.shown) {
          assert.equal(
            await p.page.locator("#update-note").textContent(),
            "The check sends only your IP address and the version of the updater to the update service and its download server, nothing about you or your captures.",
          );
        }
      } finally {
        await p.close();
      }
    });
  }

  const desktops = [
    { name: "the Windows note without the init script", globals: {}, shown: "windows" },
    { name: "the Windows note on Windows", globals: { screenshotDesktop: "windows" }, shown: "windows" },
    { name: "the X11 note on Linux", globals: { screenshotDesktop: "linux" }, shown: "linux" },
  ];
  for (const c of desktops) {
    it(`Permissions section shows ${c.name}, and only it`, async () => {
      const p = await open({}, { globals: c.globals });
      try {
        await p.waitForCalls("permission_status");
        await p.page.locator(`.win [data-desktop="${c.shown}"]`).waitFor();
        const notes = p.page.locator(".win [data-desktop]:visible");
        assert.deepEqual(await notes.evaluateAll((els) => els.map((e) => e.dataset.desktop)), [c.shown]);
        const text = await notes.textContent();
        if (c.shown === "linux") {
          assert.ok(text.startsWith("An X11 desktop needs no permission for captures."), text);
          assert.ok(text.includes("--force-renderer-accessibility"), text);
        } else {
          assert.equal(text, "Windows needs no permission for captures.");
        }
      } finally {
        await p.close();
      }
    });
  }

  it("keeps the host of the Updates note in the one span that the build fills with the endpoints' host", async () => {
    const script = await readFile(new URL("../../cmake/EmbedPagesScript.cmake", import.meta.url), "utf8");
    assert.ok(script.includes('<span id=\\"update-host\\">the update service</span>'), "the build replaces this span");
    const p = await open();
    try {
      assert.equal(await p.page.locator("#update-note #update-host").textContent(), "the update service");
    } finally {
      await p.close();
    }
  });

  it("stops loading when get_settings fails; focus later runs the permission view", async () => {
    const p = await open({ get_settings: { reject: "config folder unavailable" }, set_settings: { json: STORED } });
    try {
      await p.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal(await value(p, "captured-by"), "");
      assert.equal(await visible(p, "#error"), false, "no message");
      assert.equal(await visible(p, ".win"), false);
      assert.equal(await visible(p, "#permissions"), false);
      assert.deepEqual(await p.page.locator("kbd[data-key]").allTextContents(), ["", "", ""]);
      assert.ok(!(await p.commands()).includes("permission_status"));

      await p.page.locator("#captured-by").fill("B");
      await p.waitForCalls("set_settings");
      await p.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await p.page.locator(".win").waitFor();
      assert.deepEqual(await p.page.locator("kbd[data-key]").allTextContents(), ["Alt+Shift+1", "Alt+Shift+2", "Alt+Shift+3"]);
    } finally {
      await p.close();
    }
  });

  it("shows the other platform's view when permission_status answers an object", async () => {
    const p = await open({
      permission_status: { json: { screen_recording: true, accessibility: false } },
      start_guide: { reject: "only on macOS" },
    });
    try {
      await p.page.locator("#permissions").waitFor();
      assert.equal(await visible(p, ".win"), false);
      assert.ok(await visible(p, ".field .mac"));
      assert.deepEqual(await p.page.locator("kbd[data-key]").allTextContents(), ["Ctrl+Shift+1", "Ctrl+Shift+2", "Ctrl+Shift+3"]);
      const screen = p.page.locator('[data-permission="screen_recording"]');
      const access = p.page.locator('[data-permission="accessibility"]');
      assert.equal(await screen.locator(".allow").isVisible(), false);
      assert.ok(await screen.locator(".allowed").isVisible());
      assert.ok(await access.locator(".allow").isVisible());
      assert.equal(await access.locator(".allowed").isVisible(), false);

      await access.locator(".allow").click();
      await p.page.locator("#error").waitFor();
      assert.equal(await p.page.locator("#error").textContent(), "only on macOS");
      assert.deepEqual((await p.calls()).find((c) => c.command === "start_guide").args, { permission: "accessibility" });

      // The "permissions" event runs the view again.
      await p.setReply("permission_status", { json: { screen_recording: true, accessibility: true } });
      await p.emit("permissions");
      await access.locator(".allowed").waitFor();
    } finally {
      await p.close();
    }
  });

  for (const colorScheme of ["light", "dark"]) {
    it(`uses the ${colorScheme} colours`, async () => {
      const p = await open({ set_settings: { json: STORED } }, { colorScheme });
      try {
        const colours = await p.page.evaluate(() => ({
          page: getComputedStyle(document.documentElement).backgroundColor,
          group: getComputedStyle(document.querySelector(".group")).backgroundColor,
          text: getComputedStyle(document.body).color,
          on: getComputedStyle(document.getElementById("daily-update-check")).backgroundColor,
        }));
        const want = {
          light: { page: "rgb(240, 240, 243)", group: "rgb(255, 255, 255)", text: "rgb(29, 29, 31)", on: "rgb(73, 93, 204)" },
          dark: { page: "rgb(28, 28, 30)", group: "rgb(41, 41, 44)", text: "rgb(242, 242, 245)", on: "rgb(91, 110, 224)" },
        };
        assert.deepEqual(colours, want[colorScheme]);
      } finally {
        await p.close();
      }
    });
  }
});
