// Asks the Builder for its start-up status and moves the page on when there is somewhere to go.
(() => {
  "use strict";
  const status = document.getElementById("status");
  const feedback = () => window.workshopFeedback;
  let failures = 0;

  function showError(error, options) {
    if (feedback()) feedback().show(status, error, options);
  }

  async function poll() {
    let state;
    try {
      const response = await fetch("__shell/status", { cache: "no-store" });
      state = await response.json();
      if (state === null || typeof state !== "object") throw new SyntaxError("The status answer is not an object.");
    } catch (error) {
      failures += 1;
      if (failures >= 3) {
        status.textContent = "The Builder is not responding.";
        showError(error, {
          operation: "Builder startup",
          retry: () => {
            failures = 0;
            return poll();
          },
        });
        return;
      }
      setTimeout(poll, 300);
      return;
    }
    failures = 0;
    if (feedback()) feedback().clear(status);
    status.textContent = state.message || "Starting…";
    if (state.url && !window.location.href.startsWith(state.url)) {
      window.location.replace(state.url);
      return;
    }
    // A failed start is final: no game-folder page is waiting anymore.
    if (state.failed) {
      status.textContent = "The Builder could not start.";
      showError(new Error(state.message), { operation: "Builder startup" });
      return;
    }
    if (state.chooseOutput) {
      window.location.replace("__shell/output/");
      return;
    }
    if (state.ready) {
      if (state.url) window.location.replace(state.url);
      else window.location.reload();
      return;
    }
    setTimeout(poll, 300);
  }

  poll();
})();
