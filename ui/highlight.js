// Highlight rectangles: mapping a drag onto image pixels, and drawing the dimmed image with its
// framed, undimmed rectangles, on screen and for the saved highlight image.
import { drawFooter, encodePng, makeCanvas, usableScale } from "./footer.js";

// Logical pixels of the source monitor, multiplied by the capture's scale like the footer's.
export const FRAME_PX = 3;
export const RADIUS_PX = 4;
export const FRAME_COLOR = "#495DCC";
export const SELECTED_COLOR = "#FFFFFF";
export const DIM = "rgba(0, 0, 0, 0.4)";

function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

function clamp(value, min, max) {
  return Math.min(Math.max(value, min), max);
}

// a and b are client points; box is the shown image's client rectangle; size its pixel size.
export function toImageRect(a, b, box, size) {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  const edge = (p, start, length, pixels) => roundHalfUp((clamp(p - start, 0, length) * pixels) / length);
  const xa = edge(a.x, box.left, box.width, size.width);
  const xb = edge(b.x, box.left, box.width, size.width);
  const ya = edge(a.y, box.top, box.height, size.height);
  const yb = edge(b.y, box.top, box.height, size.height);
  const [x0, x1] = xa <= xb ? [xa, xb] : [xb, xa];
  const [y0, y1] = ya <= yb ? [ya, yb] : [yb, ya];
  if (x1 > x0 && y1 > y0) return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  return null;
}

export function drawHighlight(ctx, image, rects, scale, selected = -1) {
  const s = usableScale(scale);
  const frame = Math.max(1, roundHalfUp(FRAME_PX * s));
  const radius = roundHalfUp(RADIUS_PX * s);

  // A redraw starts from nothing, so a transparent pixel is never dimmed twice.
  ctx.clearRect(0, 0, image.width, image.height);
  ctx.drawImage(image, 0, 0);
  ctx.fillStyle = DIM;
  ctx.fillRect(0, 0, image.width, image.height);

  // The frame lies wholly outside its rectangle: its inner edge is the rectangle's edge.
  ctx.lineWidth = frame;
  rects.forEach((r, i) => {
    ctx.strokeStyle = i === selected ? SELECTED_COLOR : FRAME_COLOR;
    ctx.beginPath();
    ctx.roundRect(r.x - frame / 2, r.y - frame / 2, r.w + frame, r.h + frame, radius + frame / 2);
    ctx.stroke();
  });

  // The inside shows the image's own pixels, also where another rectangle's frame crosses it.
  for (const r of rects) {
    ctx.save();
    ctx.beginPath();
    ctx.roundRect(r.x, r.y, r.w, r.h, radius);
    ctx.clip();
    ctx.drawImage(image, 0, 0);
    ctx.restore();
  }
}

export async function renderHighlight(image, rects, options) {
  const canvas = makeCanvas(image.width, image.height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(`no 2D canvas of ${image.width} x ${image.height} pixels`);
  drawHighlight(ctx, image, rects, options?.scale);
  return drawFooter(await encodePng(canvas), options);
}
