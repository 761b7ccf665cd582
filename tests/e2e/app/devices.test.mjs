// The recorder tab in the real window follows its sound server (PulseAudio,
// or PipeWire with TAVIMOR_SOUND_SERVER=pipewire): a headset made of a null
// sink and a remap source loaded while the tab is open is in the device list
// within a second, and once chosen and unloaded the list falls back to the
// default input device with a note. Every label of the recorder is whole at
// 800x600 and 1280x800, with each of the start button's texts; Settings says
// what the "Tavimor Audio" device does here.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp } from "./harness.mjs";
import { CUT_LABELS } from "./layout.mjs";

const HEADSET = "E2E_Headset_Microphone";

describe("the recorder's devices and labels in the real window", () => {
  let app;
  const modules = [];
  before(async () => {
    app = await launchApp({ name: "devices" });
  });
  after(async () => {
    await app?.quit();
  });

  const pactl = async (...args) => {
    const done = await app.run("pactl", args);
    assert.equal(done.code, 0, `pactl ${args.join(" ")}: ${done.stderr}`);
    return done.stdout.trim();
  };
  const offered = () => app.script('return [...document.querySelectorAll("#recorder-device option")].map((o) => o.textContent);');
  /** Milliseconds until `check` (a page script) holds, polled every 20 ms; throws after `bound`. */
  const msUntil = async (what, check, bound) => {
    const start = Date.now();
    while (!(await app.script(check, HEADSET))) {
      if (Date.now() - start > bound) throw new Error(`${what} not within ${bound} ms: ${JSON.stringify(await offered())}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return Date.now() - start;
  };
  const listed = 'const want = arguments[0]; return [...document.querySelectorAll("#recorder-device option")].some((o) => o.textContent === want);';
  const unlisted = 'const want = arguments[0]; return ![...document.querySelectorAll("#recorder-device option")].some((o) => o.textContent === want);';

  it("lists a headset plugged in while the tab is open within a second, and drops it when it goes", async () => {
    await app.find({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
    assert.ok(!(await offered()).includes(HEADSET));
    modules.push(await pactl("load-module", "module-null-sink", "sink_name=e2e_headset", "sink_properties=device.description=E2E_Headset"));
    modules.push(await pactl("load-module", "module-remap-source", "master=e2e_headset.monitor", "source_name=e2e_headset_mic",
      `source_properties=device.description=${HEADSET}`));
    const appeared = await msUntil("the headset in the list", listed, 1000);
    console.log(`the headset was listed ${appeared} ms after its source was loaded`);

    // Chosen, then unplugged: the list falls back to the default input device and says so.
    await app.click({ role: "option", name: HEADSET, within: { id: "recorder-device" }, visible: false });
    assert.equal(await app.script('const s = document.querySelector("#recorder-device"); return s.options[s.selectedIndex].textContent;'), HEADSET);
    await pactl("unload-module", modules.pop());
    const gone = await msUntil("the headset to leave the list", unlisted, 1000);
    console.log(`the headset left the list ${gone} ms after its source was unloaded`);
    assert.equal(await app.value({ id: "recorder-device" }), "");
    assert.equal(await app.script('const s = document.querySelector("#recorder-device"); return s.options[s.selectedIndex].textContent;'),
      "Default input device");
    await app.waitInPage("the note of the lost device",
      `return [...document.querySelectorAll("[data-toast-type]")].some((t) => t.textContent.includes('"${HEADSET}" is no longer available'));`);
    await pactl("unload-module", modules.pop());
  });

  it("shows every label of the recorder whole at 800x600 and 1280x800, whatever the start button says", async () => {
    const seeds = [
      [{}, "Configure API Key First"],
      [{ tavimor_api_key: "e2e-api-key" }, "Configure Product ID First"],
      [{ tavimor_api_key: "e2e-api-key", tavimor_product_id: "4242" }, "Start Recording"],
    ];
    for (const [items, label] of seeds) {
      if (Object.keys(items).length) await app.seedStorage(items);
      await app.find({ testId: "recorder-start", text: label });
      for (const [width, height] of [[800, 600], [1280, 800]]) {
        await app.resizeWindow(width, height);
        const cut = await app.waitInPage("the recorder's labels", CUT_LABELS, '[data-testid="recorder-view"]');
        assert.deepEqual(cut, [], `cut at ${width}x${height} with "${label}"`);
        if (label === "Start Recording") await app.screenshot(`recorder-${width}x${height}`);
      }
    }
  });

  it("says in Settings what the Tavimor Audio device does on this system", async () => {
    await app.click({ testId: "open-settings" });
    const note = await app.waitInPage("the device's note", 'const n = findOne({ testId: "audio-device-note" }); return n && n.textContent;');
    assert.match(note, /microphone and the system sound as one input/);
    assert.match(note, /records the system sound of meetings without it/);
    assert.doesNotMatch(note, /Required/);
  });
});
