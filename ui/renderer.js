// One footer job per hidden renderer window: pull the options and the capture, push the image with
// its footer back. Image bytes travel only as raw bodies; the exchange closes the window.
import { drawFooter } from "./footer.js";

const api = window.__TAVELMORN__;

async function render() {
  const options = await api.invoke("render_opts");
  const capture = await api.invoke("render_input");
  const png = await drawFooter(new Uint8Array(capture), options);
  await api.invoke("render_output", png);
}

render().catch((error) => {
  // The exchange reports this text to the user; a failure of this last call has nobody to tell.
  api.invoke("render_output", { error: String(error) }).catch(() => {});
});
