// The page API as a test double: installed at document start in place of the shell's script, it
// records every call, answers from a script of replies and rejections, and fires events on demand.
// installStub runs inside the page (Playwright serialises it), so it must not use anything outside.
//
// A reply spec is one of:
//   { json: value }       resolve with a copy of value
//   { raw: base64 }       resolve with an ArrayBuffer of those bytes
//   { reject: text }      reject with text
//   { hold: true }        stay pending until the test calls __stub.release(command, spec)
// A command's entry is one spec (answers every call) or a list (one spec per call, the last repeats).
// A command without an entry is refused the way the shell refuses an ungranted command.
export function installStub(setup) {
  const replies = { ...(setup.replies ?? {}) };
  const calls = [];
  const files = [];
  const listeners = [];
  const held = [];

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (base64) => {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  };

  function nextSpec(command) {
    const entry = replies[command];
    if (!Array.isArray(entry)) return entry;
    return entry.length > 1 ? entry.shift() : entry[0];
  }

  function answer(command, spec) {
    if (spec === undefined || spec === null) return Promise.reject(`Command ${command} not allowed by ACL`);
    if ("reject" in spec) return Promise.reject(spec.reject);
    if ("raw" in spec) return Promise.resolve(fromBase64(spec.raw));
    if ("hold" in spec) return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
    return Promise.resolve(spec.json === undefined ? null : JSON.parse(JSON.stringify(spec.json)));
  }

  function record(command, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      calls.push({ command, raw: toBase64(bytes), size: bytes.length });
    } else {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
    }
  }

  function invoke(command, args) {
    record(command, args);
    return answer(command, nextSpec(command));
  }

  async function listen(event, handler) {
    await invoke("plugin:event|listen", { event });
    const entry = { event, handler };
    listeners.push(entry);
    return () => {
      const i = listeners.indexOf(entry);
      if (i >= 0) listeners.splice(i, 1);
    };
  }

  function convertFileSrc(path, scheme) {
    files.push({ path, scheme });
    return `${location.origin}/~${scheme}/${path}`;
  }

  Object.defineProperty(window, "__TAVELMORN__", {
    value: Object.freeze({ invoke, convertFileSrc, listen }),
    enumerable: false,
  });
  for (const [key, value] of Object.entries(setup.globals ?? {})) window[key] = value;

  window.__stub = {
    calls,
    files,
    listening: (event) => listeners.filter((l) => l.event === event).length,
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) l.handler({ event, payload });
    },
    setReply(command, spec) {
      replies[command] = spec;
    },
    held: (command) => held.filter((h) => h.command === command).length,
    release(command, spec) {
      const i = held.findIndex((h) => h.command === command);
      if (i < 0) throw new Error(`no held call of ${command}`);
      const [h] = held.splice(i, 1);
      answer(command, spec).then(h.resolve, h.reject);
    },
  };
}
