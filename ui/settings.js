// The settings window. There is no Save button: every edit is stored at once, and the settings file
// stays the truth (a "change" save shows what was stored, e.g. a trimmed name).
const api = window.__TAVELMORN__;

const $ = (name) => document.getElementById(name);
const name = $("captured-by");
const folder = $("save-folder");
const delay = $("delay");
const daily = $("daily-update-check");
const fields = [name, folder, delay, daily];

function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message || String(error);
  return String(error);
}

function setError(text) {
  $("error").textContent = text;
  $("error").hidden = text === "";
}

function current() {
  return {
    captured_by: name.value,
    save_folder: folder.value,
    delay: delay.checked,
    daily_update_check: daily.checked,
  };
}

function fill(settings) {
  name.value = settings?.captured_by ?? "";
  folder.value = settings?.save_folder ?? "";
  delay.checked = settings?.delay === true;
  daily.checked = settings?.daily_update_check === true;
}

// The fields come disabled from the markup and take input only once the stored settings are in
// them: every save sends all four fields, so an edit made before the fill would store the other
// fields empty, and the fill arriving after it would put the stored name back over the typing.
function acceptInput() {
  for (const field of fields) field.disabled = false;
}

// Each event sends its own call; while the user types, the fields are not rewritten.
async function save(refreshFields) {
  let stored;
  try {
    stored = await api.invoke("set_settings", { settings: current() });
  } catch (error) {
    setError("Settings not saved: " + errorText(error));
    return;
  }
  setError("");
  if (refreshFields) fill(stored);
}

async function permissionView() {
  let status;
  try {
    status = await api.invoke("permission_status");
  } catch {
    return;
  }
  const mac = status !== null && status !== undefined;
  for (const element of document.querySelectorAll(".mac")) element.hidden = !mac;
  for (const element of document.querySelectorAll(".win")) element.hidden = mac;
  // The desktop the program runs on says which text is true; the Windows text where it says nothing.
  const desktop = window.screenshotDesktop === "linux" ? "linux" : "windows";
  for (const element of document.querySelectorAll("[data-desktop]")) element.hidden = element.dataset.desktop !== desktop;
  const modifiers = mac ? "Ctrl+Shift" : "Alt+Shift";
  for (const cap of document.querySelectorAll("kbd[data-key]")) cap.textContent = `${modifiers}+${cap.dataset.key}`;
  if (!mac) return;
  for (const row of document.querySelectorAll("[data-permission]")) {
    const allowed = status[row.dataset.permission] === true;
    row.querySelector(".allow").hidden = allowed;
    row.querySelector(".allowed").hidden = !allowed;
  }
}

async function startGuide(permission) {
  try {
    await api.invoke("start_guide", { permission });
  } catch (error) {
    setError(errorText(error));
  }
}

async function subscribe(event, handler) {
  try {
    await api.listen(event, handler);
  } catch {
    // Without the event the page still edits and saves; it only misses outside changes.
  }
}

async function load() {
  if (window.screenshotUpdatesEnabled === false) $("updates").hidden = true;

  name.addEventListener("input", () => save(false));
  for (const field of fields) field.addEventListener("change", () => save(true));
  for (const row of document.querySelectorAll("[data-permission]")) {
    row.querySelector(".allow").addEventListener("click", () => startGuide(row.dataset.permission));
  }

  await subscribe("delay", (event) => {
    // The tray has stored the value already.
    delay.checked = event?.payload === true;
  });
  window.addEventListener("focus", permissionView);
  await subscribe("permissions", permissionView);

  let settings;
  try {
    settings = await api.invoke("get_settings");
  } catch {
    // The fields stay empty; editing still saves, and the next focus shows the permission view.
    acceptInput();
    return;
  }
  fill(settings);
  acceptInput();
  await permissionView();
}

load();
