// A small client of the W3C WebDriver protocol over HTTP (what WebKitWebDriver
// speaks): sessions, script execution, elements, frames. Every request has a
// bound; a WebDriver error becomes an Error naming the command and the error.

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
const REQUEST_BOUND_MS = 120_000;

export class WebDriverError extends Error {
  constructor(command, error, message) {
    super(`${command}: ${error}: ${message}`);
    this.error = error;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_BOUND_MS),
  });
  const text = await response.text();
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}`, `HTTP ${response.status}`, text.slice(0, 500));
  }
  const value = reply?.value;
  if (!response.ok || (value && typeof value === "object" && "error" in value && !(ELEMENT_KEY in value))) {
    throw new WebDriverError(`${method} ${path}`, value?.error ?? `HTTP ${response.status}`, value?.message ?? text);
  }
  return value;
}

/** An element reference as the protocol passes it in scripts and commands. */
export function isElement(value) {
  return value !== null && typeof value === "object" && ELEMENT_KEY in value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  /** Creates a session; `capabilities` go into alwaysMatch. */
  static async create(base, capabilities) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  delete() {
    return this.call("DELETE", "");
  }

  setTimeouts(timeouts) {
    return this.call("POST", "/timeouts", timeouts);
  }

  title() {
    return this.call("GET", "/title");
  }

  url() {
    return this.call("GET", "/url");
  }

  refresh() {
    return this.call("POST", "/refresh", {});
  }

  /** Runs `script` (a function body) with `args`; answers its return value. */
  execute(script, ...args) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  /** Runs `script`, whose last argument is the callback that ends it. */
  executeAsync(script, ...args) {
    return this.call("POST", "/execute/async", { script, args });
  }

  /** The window's content as a PNG, base64-encoded. */
  screenshot() {
    return this.call("GET", "/screenshot");
  }

  /** Switches into the frame of `element`, or back to the top with null. */
  switchToFrame(element) {
    return this.call("POST", "/frame", { id: element });
  }

  switchToParentFrame() {
    return this.call("POST", "/frame/parent", {});
  }

  findElements(using, value) {
    return this.call("POST", "/elements", { using, value });
  }

  click(element) {
    return this.call("POST", `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  clear(element) {
    return this.call("POST", `/element/${element[ELEMENT_KEY]}/clear`, {});
  }

  sendKeys(element, text) {
    return this.call("POST", `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  text(element) {
    return this.call("GET", `/element/${element[ELEMENT_KEY]}/text`);
  }

  property(element, name) {
    return this.call("GET", `/element/${element[ELEMENT_KEY]}/property/${encodeURIComponent(name)}`);
  }

  attribute(element, name) {
    return this.call("GET", `/element/${element[ELEMENT_KEY]}/attribute/${encodeURIComponent(name)}`);
  }
}
