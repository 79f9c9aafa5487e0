// The preview window: the capture while it is saved, then where it went, and the highlight editor.
import { decodePng, usableScale } from "./footer.js";
import { drawHighlight, renderHighlight, toImageRect } from "./highlight.js";

const api = window.__TAVELMORN__;

// A pointer movement shorter than this, in CSS pixels, is a click.
const CLICK_PX = 4;

const params = new URLSearchParams(location.search);
const id = params.get("id") ?? "";
const scale = usableScale(Number(params.get("scale")));
const shotSrc = api.convertFileSrc("preview-" + id, "shot");

const $ = (name) => document.getElementById(name);
const shot = $("shot");
const editor = $("editor");
const ctx = editor.getContext("2d");

let capture = "saving";
let image = null;
let editing = false;
let saving = false;
let rects = [];
let selected = -1;
let drag = null;
let shotUrl = null;
// The capture without footer is fetched once; a second click while it loads must not fetch again.
let opening = false;
let redrawPending = false;

function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message || String(error);
  return String(error);
}

function setError(text) {
  $("error").textContent = text;
  $("error").hidden = text === "";
}

// The back end sends null when the copy worked and the error's text otherwise, so a text that
// happens to be empty still names a failed copy.
function showClipboard(subject, error) {
  const line = $("clipboard");
  const failed = error !== null && error !== undefined;
  line.textContent = failed
    ? `${subject} not copied to the clipboard: ${errorText(error)}`
    : `${subject} copied to the clipboard.`;
  line.classList.toggle("ok", !failed);
  line.classList.toggle("bad", failed);
  line.hidden = false;
}

function sync() {
  shot.hidden = editing;
  editor.hidden = !editing;
  $("hint").hidden = !editing;
  $("save").hidden = !editing;
  $("cancel").hidden = !editing;
  $("highlight").hidden = editing || capture !== "saved";
  $("highlight").disabled = opening;
  $("save").disabled = saving || rects.length === 0;
  $("cancel").disabled = saving;
}

function applyState(reply) {
  // Only the first terminal state counts: a late or reordered "saving" changes nothing.
  if (capture !== "saving") return;
  const state = reply?.state;
  if (state !== "saved" && state !== "failed") return;
  capture = state;
  $("saving").hidden = true;
  if (state === "saved") {
    setError("");
    $("folder").textContent = reply.folder ?? "";
    $("saved-in").hidden = false;
    $("png").textContent = id + ".png";
    $("json").textContent = id + ".json";
    $("files").hidden = false;
    showClipboard("Capture", reply.clipboard);
    // The same address now serves the final image with its footer.
    shot.src = shotSrc + "?saved";
  } else {
    setError("Capture not saved: " + errorText(reply.message ?? ""));
  }
  sync();
}

function statusUnavailable(error) {
  // The page stays "saving", so a later event can still apply a state.
  if (capture !== "saving") return;
  $("saving").hidden = true;
  setError("Could not check capture status: " + errorText(error));
}

async function refresh() {
  let reply;
  try {
    reply = await api.invoke("preview_state", { id });
  } catch (error) {
    statusUnavailable(error);
    return;
  }
  applyState(reply);
}

function draw() {
  const shown = drag?.rect ? [...rects, drag.rect] : rects;
  drawHighlight(ctx, image, shown, scale, selected);
}

function schedule() {
  if (redrawPending) return;
  redrawPending = true;
  requestAnimationFrame(() => {
    redrawPending = false;
    if (editing) draw();
  });
}

async function openEditor() {
  if (opening || editing || capture !== "saved") return;
  setError("");
  if (!image) {
    opening = true;
    sync();
    try {
      const bytes = await api.invoke("preview_original");
      image = await decodePng(new Uint8Array(bytes));
    } catch (error) {
      setError("Highlight not available: " + errorText(error));
      return;
    } finally {
      opening = false;
      sync();
    }
  }
  editor.width = image.width;
  editor.height = image.height;
  editing = true;
  draw();
  sync();
}

function leave() {
  editing = false;
  rects = [];
  selected = -1;
  drag = null;
  sync();
}

function box() {
  const r = editor.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function imagePoint(event) {
  const b = box();
  return {
    x: ((event.clientX - b.left) * image.width) / b.width,
    y: ((event.clientY - b.top) * image.height) / b.height,
  };
}

editor.addEventListener("pointerdown", (event) => {
  if (!editing || saving || event.button !== 0) return;
  const p = imagePoint(event);
  for (let i = rects.length - 1; i >= 0; i -= 1) {
    const r = rects[i];
    if (r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h) {
      selected = i;
      draw();
      return;
    }
  }
  drag = { start: { x: event.clientX, y: event.clientY }, rect: null };
  editor.setPointerCapture(event.pointerId);
});

editor.addEventListener("pointermove", (event) => {
  if (!drag || !editing || saving) return;
  drag.rect = toImageRect(drag.start, { x: event.clientX, y: event.clientY }, box(), image);
  schedule();
});

editor.addEventListener("pointerup", (event) => {
  if (!drag || !editing || saving) return;
  const end = { x: event.clientX, y: event.clientY };
  const moved = Math.hypot(end.x - drag.start.x, end.y - drag.start.y) >= CLICK_PX;
  const rect = moved ? toImageRect(drag.start, end, box(), image) : null;
  drag = null;
  if (rect) {
    rects.push(rect);
    selected = rects.length - 1;
  } else {
    selected = -1;
  }
  draw();
  sync();
});

editor.addEventListener("pointercancel", () => {
  if (!drag) return;
  drag = null;
  if (editing) draw();
});

document.addEventListener("keydown", (event) => {
  if (!editing || saving) return;
  if (event.key === "Escape") {
    event.preventDefault();
    leave();
  } else if (event.key === "Delete" || event.key === "Backspace") {
    event.preventDefault();
    if (selected >= 0) {
      rects.splice(selected, 1);
      selected = -1;
      draw();
      sync();
    }
  }
});

async function save() {
  if (!editing || saving || rects.length === 0) return;
  saving = true;
  sync();
  setError("");
  let result;
  let png;
  try {
    const options = await api.invoke("highlight_start", { rects: rects.map((r) => [r.x, r.y, r.w, r.h]) });
    png = await renderHighlight(image, rects, options);
    result = await api.invoke("highlight_save", png);
  } catch (error) {
    // The editor stays open with its rectangles, so Save can be pressed again.
    setError("Highlight not saved: " + errorText(error));
    saving = false;
    sync();
    return;
  }
  $("hpng").textContent = result?.png ?? "";
  $("hjson").textContent = result?.json ?? "";
  $("saved").hidden = false;
  showClipboard("Highlight", result?.clipboard ?? null);
  if (shotUrl) URL.revokeObjectURL(shotUrl);
  shotUrl = URL.createObjectURL(new Blob([png], { type: "image/png" }));
  shot.src = shotUrl;
  saving = false;
  leave();
}

$("highlight").addEventListener("click", openEditor);
$("cancel").addEventListener("click", () => {
  if (!saving) leave();
});
$("save").addEventListener("click", save);

shot.src = shotSrc;
sync();

async function start() {
  try {
    // Subscribed first, so that a state change before the first answer is not missed.
    await api.listen("preview-state", refresh);
  } catch (error) {
    statusUnavailable(error);
    return;
  }
  await refresh();
}

start();
