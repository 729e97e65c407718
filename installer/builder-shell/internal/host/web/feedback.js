// Error cards for the Builder's pages: a report the player can read and copy, never sent anywhere.
(() => {
  "use strict";

  const KEY_PREFIX = "builder.feedback.";
  const LOG_TAIL = 16000;
  const cards = new WeakMap();

  function translator() {
    const service = window.workshopI18n;
    return service && typeof service === "object" ? service : null;
  }

  function text(key, fallback, args) {
    const service = translator();
    if (service && typeof service.text === "function") return service.text(KEY_PREFIX + key, args, fallback);
    return fallback;
  }

  function setText(element, key, fallback) {
    element.textContent = text(key, fallback);
    const service = translator();
    if (service && typeof service.set === "function") service.set(element, KEY_PREFIX + key);
  }

  function setAttribute(element, name, key, fallback) {
    element.setAttribute(name, text(key, fallback));
    const service = translator();
    if (service && typeof service.attribute === "function") service.attribute(element, name, KEY_PREFIX + key);
  }

  function sanitize(value) {
    let result = value === undefined || value === null ? "" : String(value);
    result = result.replace(/\u001b\[[0-9;]*[A-Za-z]/g, "");
    result = result.replace(/https?:\/\/[^\s<>"']*/gi, "[address omitted]");
    result = result.replace(/\b[0-9a-f]{36}\b/gi, "[session token]");
    result = result.replace(/\/(?:Users|home)\/[^/\s]+/g, "~");
    result = result.replace(/[a-z]:\\users\\.*/gi, "~");
    result = result.replace(/(?:authorization|cookie|token|password|secret)[ \t]*[:=].*/gi, "[sensitive field omitted]");
    return result;
  }

  function makeError(message, fields) {
    const error = new Error(message);
    Object.assign(error, fields);
    return error;
  }

  async function request(input, options) {
    let response;
    try {
      response = await fetch(input, options);
    } catch (error) {
      if (error instanceof TypeError) {
        throw makeError(
          text("connection", "The connection to the local Builder was interrupted. Check its status before retrying."),
          { code: "KV_NETWORK", detail: error.message },
        );
      }
      throw error;
    }
    return response;
  }

  function nonEmptyText(value) {
    return typeof value === "string" && value !== "" ? value : null;
  }

  function responseError(body, status) {
    const data = body && typeof body === "object" ? body : {};
    const summary = nonEmptyText(data.error) ?? text("failed", "The operation could not be completed.");
    const detail = nonEmptyText(data.detail) ?? summary;
    const code = nonEmptyText(data.errorCode) ?? "KV_HTTP_" + status;
    const fields = { code, status, detail };
    let message = summary;
    const service = translator();
    if (code.startsWith("builder.") && service && typeof service.text === "function") {
      const translated = service.text(code, [detail], null);
      if (typeof translated === "string" && translated !== "") {
        message = translated;
        fields.translationKey = code;
        fields.translationArgs = [detail];
      }
    }
    if (typeof data.recoveryKey === "string" && data.recoveryKey.startsWith("builder.recovery.")) {
      fields.recoveryKey = data.recoveryKey;
    }
    return makeError(message, fields);
  }

  async function readJSON(response, accepted = []) {
    let body;
    try {
      body = await response.json();
    } catch (_) {
      body = undefined;
    }
    if (!body || typeof body !== "object" || Array.isArray(body)) {
      throw makeError(
        text("unreadable", "The Builder returned an unreadable response. Check the details below before retrying."),
        { code: "KV_RESPONSE", status: response.status },
      );
    }
    if (!response.ok && !accepted.includes(response.status)) throw responseError(body, response.status);
    return body;
  }

  function field(error, name) {
    return error !== null && typeof error === "object" && error[name] !== undefined && error[name] !== null
      ? error[name]
      : null;
  }

  function isConnectionFailure(error) {
    return field(error, "code") === "KV_NETWORK" || error instanceof TypeError;
  }

  function errorCode(error) {
    const code = field(error, "code");
    if (code) return String(code);
    const status = field(error, "status");
    if (status) return "KV_HTTP_" + status;
    if (isConnectionFailure(error)) return "KV_NETWORK";
    return "KV_OPERATION";
  }

  function errorDetail(error) {
    const detail = field(error, "detail");
    if (detail !== null && detail !== "") return detail;
    const args = field(error, "translationArgs");
    if (Array.isArray(args) && args.length > 0 && args[0] !== "") return args[0];
    const message = field(error, "message");
    if (message !== null && message !== "") return message;
    if (error !== null && error !== undefined && typeof error !== "object" && String(error) !== "") return error;
    return "Unknown error";
  }

  function buildReport(error, options) {
    const lines = ["KelvarondRecomp Workshop"];
    lines.push("Operation: " + sanitize(field(error, "operation") || options.operation || "Workshop"));
    const outcome = field(error, "outcome");
    if (outcome) lines.push("Outcome: " + sanitize(outcome));
    const version = document.querySelector('meta[name="workshop-version"]');
    if (version && version.content) lines.push("Builder version: " + sanitize(version.content));
    lines.push("Code: " + sanitize(errorCode(error)));
    const status = field(error, "status");
    if (status) lines.push("HTTP status: " + sanitize(status));
    lines.push("Client: " + sanitize(navigator.userAgent || "unavailable"));
    lines.push("Details: " + sanitize(errorDetail(error)));
    if (options.log) lines.push("Recent build log (tail):\n" + sanitize(String(options.log).slice(-LOG_TAIL)));
    return lines.filter((line) => line !== "").join("\n");
  }

  function clear(element) {
    if (!element) return;
    const shown = cards.get(element);
    if (shown) {
      shown.card.remove();
      cards.delete(element);
    }
  }

  function show(element, error, options = {}) {
    if (!element) return;
    const report = buildReport(error, options);
    const shown = cards.get(element);
    if (shown && shown.report === report && shown.card.isConnected) return;
    clear(element);

    const card = document.createElement("section");
    card.className = "workshop-feedback";

    const hint = document.createElement("p");
    if (errorCode(error) === "KV_NETWORK") {
      setText(hint, "connection",
        "The connection to the local Builder was interrupted. Check status again; save any open edits before closing or restarting.");
    } else {
      setText(hint, "help",
        "Keep your current work open. If the cause is unclear, copy this report for support and describe the action you were taking.");
    }
    const recoveryKey = field(error, "recoveryKey");
    const service = translator();
    if (recoveryKey && service && typeof service.set === "function") service.set(hint, recoveryKey);
    card.append(hint);

    const details = document.createElement("details");
    const summary = document.createElement("summary");
    setText(summary, "details", "Error details");
    const box = document.createElement("textarea");
    box.rows = 8;
    box.readOnly = true;
    box.spellcheck = false;
    setAttribute(box, "aria-label", "report", "Error report");
    box.value = "Recorded: " + new Date().toISOString() + "\n" + report;
    details.append(summary, box);
    card.append(details);

    const note = document.createElement("p");
    note.className = "feedback-note";
    setText(note, "review",
      "Review before sharing: reports may include local file paths. No ROM files or editor drafts are attached.");
    card.append(note);

    const actions = document.createElement("div");
    actions.className = "feedback-actions";
    const copy = document.createElement("button");
    copy.type = "button";
    copy.className = "secondary";
    setText(copy, "copy", "Copy error details");
    actions.append(copy);

    const copyStatus = document.createElement("p");
    copyStatus.className = "feedback-copy-status";
    copyStatus.setAttribute("role", "status");

    copy.addEventListener("click", async () => {
      copy.disabled = true;
      try {
        await navigator.clipboard.writeText(box.value);
        setText(copyStatus, "copied", "Error details copied.");
      } catch (_) {
        details.open = true;
        box.focus();
        box.select();
        setText(copyStatus, "manual",
          "Automatic copying is unavailable. The report is selected; use your system’s Copy command.");
      } finally {
        copy.disabled = false;
      }
    });

    if (typeof options.retry === "function") {
      const retry = document.createElement("button");
      retry.type = "button";
      setText(retry, "retry", "Check status again");
      retry.addEventListener("click", async () => {
        retry.disabled = true;
        try {
          await options.retry();
        } catch (retryError) {
          show(element, retryError, options);
        } finally {
          retry.disabled = false;
        }
      });
      actions.append(retry);
    }
    card.append(actions, copyStatus);

    element.insertAdjacentElement("afterend", card);
    cards.set(element, { card, report });
  }

  Object.defineProperty(window, "workshopFeedback", {
    value: Object.freeze({ sanitize, request, responseError, readJSON, clear, show }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
