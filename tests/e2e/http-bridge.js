// The bridge channel of the loopback test host, injected into the page before
// its scripts run (the harness fills in the launch key). It offers the page
// what the desktop shell offers: window.__TAVIMOR_IPC__ with the key, post()
// and deliver(), which holds messages back until the page sets onMessage.
//
// page -> native: POST /__ipc, one message per request, in the order posted.
// native -> page: the server-sent-events stream /__ipc/events.
(() => {
  if (window.__TAVIMOR_IPC__) return;
  // Only the page served by the host gets the channel.
  if (window.top !== window || !/^http:\/\/127\.0\.0\.1:\d+$/.test(location.origin)) return;

  const held = [];
  let receiver = null;
  // Posts wait until the event stream is connected, then go out one by one.
  let connected;
  const ready = new Promise((resolve) => (connected = resolve));
  let chain = ready;

  const channel = {
    key: "__TAVIMOR_LAUNCH_KEY__",
    post(text) {
      chain = chain
        .then(() => fetch("/__ipc", { method: "POST", body: String(text), headers: { "Content-Type": "text/plain" } }))
        .then((response) => {
          if (!response.ok) console.error("bridge: the host refused a message:", response.status);
        })
        .catch((error) => console.error("bridge: a message could not be sent:", error));
    },
    deliver(message) {
      if (receiver) receiver(message);
      else held.push(message);
    },
  };
  Object.defineProperty(channel, "onMessage", {
    get: () => receiver,
    set(fn) {
      receiver = typeof fn === "function" ? fn : null;
      while (receiver && held.length) receiver(held.shift());
    },
  });
  window.__TAVIMOR_IPC__ = channel;

  const events = new EventSource("/__ipc/events");
  events.onopen = () => connected();
  events.onmessage = (e) => {
    let message;
    try {
      message = JSON.parse(e.data);
    } catch {
      console.error("bridge: the host sent a message that is not JSON:", e.data);
      return;
    }
    channel.deliver(message);
  };
})();
