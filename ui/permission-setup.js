// Step-by-step permission guide for a platform on which captures need the user's consent. It follows
// the permission state whenever the window regains focus, since consent is given in another app.
const api = window.__TAVELMORN__;

const $ = (name) => document.getElementById(name);

function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message || String(error);
  return String(error);
}

function setError(text) {
  $("error").textContent = text;
  $("error").hidden = text === "";
}

async function refresh() {
  let status;
  try {
    status = await api.invoke("permission_status");
  } catch (error) {
    setError(errorText(error));
    return;
  }
  const needed = status !== null && status !== undefined;
  $("steps").hidden = !needed;
  $("lead").hidden = !needed;
  $("none-needed").hidden = needed;
  if (!needed) return;
  for (const step of document.querySelectorAll("[data-permission]")) {
    const allowed = status[step.dataset.permission] === true;
    step.classList.toggle("done", allowed);
    step.querySelector(".allow").hidden = allowed;
    step.querySelector(".state").hidden = !allowed;
  }
}

for (const step of document.querySelectorAll("[data-permission]")) {
  step.querySelector(".allow").addEventListener("click", async () => {
    setError("");
    try {
      await api.invoke("start_guide", { permission: step.dataset.permission });
    } catch (error) {
      setError(errorText(error));
    }
  });
}

$("done").addEventListener("click", async () => {
  setError("");
  $("done").disabled = true;
  try {
    // Records that the guide was completed; the back end closes this window.
    await api.invoke("finish_permission_setup");
  } catch (error) {
    setError(errorText(error));
  } finally {
    $("done").disabled = false;
  }
});

window.addEventListener("focus", refresh);
api.listen("permissions", refresh).catch(() => {});
refresh();
