// Footer layout and drawing: the blue band of metadata under every saved capture and highlight.
// Lengths are logical pixels; each is multiplied by the capture's scale before it reaches the bitmap,
// so the footer reads the same on every monitor.

export const FIRST_LINE_PX = 11;
export const LINE_PX = 15;
export const BOTTOM_PX = 18;
export const MAX_URL_LINES = 10;
export const MAX_SOURCE_LINES = 3;
export const FONT_PX = 11;
export const PAD_PX = 13;
export const MIN_WIDTH_PX = 480;
export const FOOTER_COLOR = "#495DCC";
export const FOOTER_LINK = "tavelmorn.example";
export const FOOTER_LINK_PX = 8.5;
export const MONO = 'Menlo, Consolas, "DejaVu Sans Mono", monospace';

const ELLIPSIS = "\u2026";
const SOURCE_JOIN = " \u00b7 ";

// A scale that cannot size anything (null for a non-finite value, 0, negative) would give a footer of
// height 0, i.e. an image without its metadata; such a scale is read as 1.
export function usableScale(scale) {
  return typeof scale === "number" && Number.isFinite(scale) && scale > 0 ? scale : 1;
}

// Halves go upward, as everywhere in the footer's geometry.
function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

function text(value) {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

export function wrap(text, maxWidth, measure, maxLines = Infinity) {
  const lines = [];
  let line = "";
  for (const codePoint of text) {
    if (line !== "" && measure(line + codePoint) > maxWidth) {
      lines.push(line);
      line = "";
    }
    line += codePoint;
  }
  lines.push(line);
  if (lines.length <= maxLines) return lines;

  const kept = lines.slice(0, maxLines);
  const last = Array.from(kept[kept.length - 1]);
  while (last.length > 0 && measure(last.join("") + ELLIPSIS) > maxWidth) last.pop();
  kept[kept.length - 1] = last.join("") + ELLIPSIS;
  return kept;
}

export function layoutFooter(options) {
  const { imageWidthPx, measure } = options;
  const scale = usableScale(options.scale);
  const canvasWidth = Math.max(imageWidthPx, roundHalfUp(MIN_WIDTH_PX * scale));
  const pad = PAD_PX * scale;
  const maxWidth = canvasWidth - 2 * pad;
  const textFont = `${FONT_PX * scale}px ${MONO}`;
  const linkFont = `${FOOTER_LINK_PX * scale}px ${MONO}`;
  const m = (line) => measure(line, textFont);

  const capturedBy = text(options.capturedBy);
  const highlightedAt = text(options.highlightedAt);
  const source = [text(options.appName), text(options.windowTitle)].filter((part) => part !== "").join(SOURCE_JOIN);
  const url = text(options.url);

  const lines = [];
  if (capturedBy !== "") lines.push(...wrap(`Captured by: ${capturedBy}`, maxWidth, m));
  lines.push(`Time (UTC): ${text(options.capturedAt)}`);
  if (highlightedAt !== "") lines.push(`Highlighted (UTC): ${highlightedAt}`);
  if (source !== "") lines.push(...wrap(`Source: ${source}`, maxWidth, m, MAX_SOURCE_LINES));
  if (url !== "") lines.push(...wrap(`URL: ${url}`, maxWidth, m, MAX_URL_LINES));

  const linkFits = m(lines[lines.length - 1]) + pad + measure(FOOTER_LINK, linkFont) <= maxWidth;
  const linkLine = linkFits ? lines.length - 1 : lines.length;
  const footerHeight = roundHalfUp((FIRST_LINE_PX + linkLine * LINE_PX + BOTTOM_PX) * scale);

  return { lines, linkLine, footerHeight, canvasWidth, pad, textFont, linkFont };
}

// OffscreenCanvas where the engine has it; a detached canvas element otherwise. Both encode to PNG.
export function makeCanvas(width, height) {
  if (typeof OffscreenCanvas === "function") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

export async function encodePng(canvas) {
  const blob =
    typeof canvas.convertToBlob === "function"
      ? await canvas.convertToBlob({ type: "image/png" })
      : await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("the canvas could not be encoded as PNG");
  return new Uint8Array(await blob.arrayBuffer());
}

// The pixels are drawn as stored: no colour-space conversion may alter evidence.
export function decodePng(bytes) {
  return createImageBitmap(new Blob([bytes], { type: "image/png" }), { colorSpaceConversion: "none" });
}

export async function drawFooter(png, options) {
  if (options === null || typeof options !== "object") throw new TypeError("the footer options are not an object");
  const bitmap = await decodePng(png);
  try {
    const scale = usableScale(options.scale);
    const probe = makeCanvas(1, 1).getContext("2d");
    const measure = (line, font) => {
      probe.font = font;
      return probe.measureText(line).width;
    };
    const layout = layoutFooter({ ...options, imageWidthPx: bitmap.width, measure });
    const height = bitmap.height;

    const canvas = makeCanvas(layout.canvasWidth, height + layout.footerHeight);
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error(`no 2D canvas of ${layout.canvasWidth} x ${height + layout.footerHeight} pixels`);
    ctx.fillStyle = "#FFFFFF";
    ctx.fillRect(0, 0, layout.canvasWidth, height);
    ctx.drawImage(bitmap, 0, 0);

    ctx.fillStyle = FOOTER_COLOR;
    ctx.fillRect(0, height, layout.canvasWidth, layout.footerHeight);

    ctx.textBaseline = "middle";
    ctx.textAlign = "left";
    ctx.font = layout.textFont;
    ctx.fillStyle = "#FFFFFF";
    layout.lines.forEach((line, i) => {
      ctx.fillText(line, layout.pad, height + (FIRST_LINE_PX + i * LINE_PX) * scale);
    });

    ctx.font = layout.linkFont;
    ctx.fillStyle = "rgba(255, 255, 255, 0.7)";
    ctx.textAlign = "right";
    ctx.fillText(FOOTER_LINK, layout.canvasWidth - layout.pad, height + (FIRST_LINE_PX + layout.linkLine * LINE_PX) * scale);

    return await encodePng(canvas);
  } finally {
    bitmap.close();
  }
}
