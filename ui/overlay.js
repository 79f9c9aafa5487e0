// Region selection on one frozen monitor. The page reports the raw drag in CSS pixels together with
// its viewport size; the back end maps it onto the frozen image and closes the window.
const api = window.__TAVELMORN__;

const m = Number(new URLSearchParams(location.search).get("m"));
const frozen = document.getElementById("frozen");
const shade = document.getElementById("shade");
const sel = document.getElementById("sel");
const hint = document.getElementById("hint");

frozen.src = api.convertFileSrc("frozen-" + m, "shot");

let start = null;

function clamp(v, max) {
  return Math.min(Math.max(v, 0), max);
}

function draw(x, y) {
  const xa = clamp(start.x, innerWidth);
  const xb = clamp(x, innerWidth);
  const ya = clamp(start.y, innerHeight);
  const yb = clamp(y, innerHeight);
  const [x0, x1] = xa <= xb ? [xa, xb] : [xb, xa];
  const [y0, y1] = ya <= yb ? [ya, yb] : [yb, ya];
  sel.style.display = "block";
  sel.style.left = `${x0}px`;
  sel.style.top = `${y0}px`;
  sel.style.width = `${x1 - x0}px`;
  sel.style.height = `${y1 - y0}px`;
}

// Replies carry nothing; the back end acts on the first report only and closes the window itself.
function send(command, args) {
  api.invoke(command, args).catch(() => {});
}

document.addEventListener("pointerdown", (event) => {
  if (event.button !== 0) return;
  start = { x: event.clientX, y: event.clientY };
  document.body.setPointerCapture(event.pointerId);
  shade.hidden = true;
  hint.hidden = true;
  draw(event.clientX, event.clientY);
});

document.addEventListener("pointermove", (event) => {
  if (start) draw(event.clientX, event.clientY);
});

document.addEventListener("pointerup", (event) => {
  if (!start) return;
  const from = [start.x, start.y];
  start = null;
  send("overlay_done", { m, from, to: [event.clientX, event.clientY], view: [innerWidth, innerHeight] });
});

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") send("overlay_cancel");
});
