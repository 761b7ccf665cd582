// @vitest-environment jsdom
// The recorder's device list follows the native side's change events: a
// device that comes is offered, a chosen one that goes falls back to the
// default input device with a note.
import { act, createElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeNative, render, settle, type Rendered } from "../../testing/dom";
import { commandTable } from "../../testing/chain";
import { recorderProps } from "../../testing/viewProps";
import { RecorderView } from "./RecorderView";
import { deviceGoneNote, INPUT_DEVICES_CHANGED } from "./useInputDevices";

const native = installFakeNative();
let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

function serverWith(devices: string[]) {
  native.reset(
    commandTable({
      get_input_devices: () => devices.map((name) => ({ id: `id:${name}`, name })),
      get_available_models: () => [],
      watch_input_devices: () => null,
      "plugin:event|listen": () => null,
      "plugin:event|unlisten": () => null,
    }),
  );
}

/** The server says its devices changed; the view reads them after its short settle time. */
async function serverChanged() {
  await act(async () => {
    window.__TAVIMOR_IPC__?.onMessage?.({ kind: "event", event: INPUT_DEVICES_CHANGED, payload: null });
    await new Promise((resolve) => setTimeout(resolve, 250));
  });
  await settle();
}

const select = () => view!.container.querySelector<HTMLSelectElement>("#recorder-device")!;
const offered = () => [...select().querySelectorAll("option")].map((o) => o.textContent);

describe("the recorder's device list", () => {
  it("asks to be told of changes and offers a device that comes, and drops one that goes", async () => {
    const devices = ["test_mic"];
    serverWith(devices);
    view = await render(createElement(RecorderView, recorderProps()));
    await settle();
    expect(native.callsOf("watch_input_devices")).toHaveLength(1);
    expect(offered()).toEqual(["test_mic"]);

    devices.push("Headset Microphone");
    await serverChanged();
    expect(offered()).toEqual(["test_mic", "Headset Microphone"]);

    devices.splice(1, 1);
    await serverChanged();
    expect(offered()).toEqual(["test_mic"]);
  });

  it("falls back to the default input device when the chosen one goes, and says so", async () => {
    const devices = ["test_mic", "Headset Microphone"];
    serverWith(devices);
    const props = recorderProps();
    view = await render(createElement(RecorderView, props));
    await settle();
    await act(async () => {
      select().value = "id:Headset Microphone";
      select().dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(select().value).toBe("id:Headset Microphone");

    devices.splice(1, 1);
    await serverChanged();
    expect(select().value).toBe("");
    expect(offered()).toEqual(["Default input device", "test_mic"]);
    expect(props.addToast).toHaveBeenCalledWith(deviceGoneNote("Headset Microphone"), "info", 6000);
  });
});
