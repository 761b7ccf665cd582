// The recorder's list of input devices, following the sound server: read at
// the start and whenever `reloadKey` changes, and read again whenever the
// native side says that the server's devices changed ("input-devices-changed").
// A chosen device that goes is given up for the default input device, and the
// user is told.

import { useEffect, useRef, useState } from "react";
import { invoke, listen } from "../../lib/bridge";
import { preferredDevice, showDevices } from "../../chain/recorderRules";
import type { AudioDevice, RecordingMode } from "../../types";

/** The native side's event on every change of the server's devices. */
export const INPUT_DEVICES_CHANGED = "input-devices-changed";

/** Changes that come together (a module that adds a sink and a source) are read once. */
const SETTLE_MS = 100;

/** The note when the chosen device has gone. */
export const deviceGoneNote = (name: string) =>
  `The input device "${name}" is no longer available; the default input device is used.`;

export interface DeviceChoice {
  /** The chosen device's id ("" for the default) and the mode, as they are now. */
  current: () => { selected: string; mode: RecordingMode };
  /** Chooses a device ("" for the default). */
  choose: (id: string) => void;
  /** Tells the user that the chosen device has gone. */
  note: (text: string) => void;
}

export interface InputDevices {
  devices: AudioDevice[];
  /** The list has been answered at least once (or has failed). */
  read: boolean;
}

export function useInputDevices(reloadKey: readonly unknown[], choice: DeviceChoice): InputDevices {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [read, setRead] = useState(false);
  const latestChoice = useRef(choice);
  latestChoice.current = choice;
  const shown = useRef<AudioDevice[]>([]);
  // Only the answer of the latest reading counts.
  const readings = useRef(0);
  const alive = useRef(true);

  const readDevices = useRef((pickPreferred: boolean) => {
    const reading = ++readings.current;
    invoke("get_input_devices")
      .then((list) => {
        if (!alive.current || reading !== readings.current) return;
        const next = showDevices(list);
        const before = shown.current;
        shown.current = next;
        setDevices(next);
        const { current, choose, note } = latestChoice.current;
        const { selected, mode } = current();
        if (selected !== "" && !next.some((d) => d.id === selected)) {
          const gone = before.find((d) => d.id === selected);
          choose("");
          note(deviceGoneNote(gone?.name ?? selected));
        } else if (selected === "" && pickPreferred) {
          const pick = preferredDevice(next, mode);
          if (pick) choose(pick.id);
        }
      })
      .catch((error: unknown) => console.error("Failed to load devices", error))
      .finally(() => {
        if (alive.current && reading === readings.current) setRead(true);
      });
  });

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The first reading and every change of the key choose a device when none is.
  useEffect(() => {
    readDevices.current(true);
  }, reloadKey);

  useEffect(() => {
    let active = true;
    let settle: ReturnType<typeof setTimeout> | undefined;
    let unlisten: (() => void) | undefined;
    listen(INPUT_DEVICES_CHANGED, () => {
      clearTimeout(settle);
      settle = setTimeout(() => readDevices.current(false), SETTLE_MS);
    })
      .then((stop) => {
        if (!active) {
          stop();
          return;
        }
        unlisten = stop;
        // Asked only once the listener is in place, so that no change is missed;
        // a change between the first reading and this point is read again.
        return invoke("watch_input_devices").then(() => readDevices.current(false));
      })
      .catch((error: unknown) => console.error("Failed to follow the input devices", error));
    return () => {
      active = false;
      clearTimeout(settle);
      unlisten?.();
    };
  }, []);

  return { devices, read };
}
