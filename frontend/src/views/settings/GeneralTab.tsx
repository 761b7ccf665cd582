// The General tab: the AI service's keys, the recordings folder, the custom
// logo and the Tavimor Audio device.

import { useState } from "react";
import { Camera, Upload, WandSparkles } from "lucide-react";
import { Button, Input } from "../../components/ui";
import { invoke } from "../../lib/bridge";
import { open } from "../../lib/shell";
import { defaultLogo, logoSrc } from "../../root/logo";
import { isStorageFull, KEYS } from "../../storage";

/** Said when an uploaded logo's data URL does not fit into local storage. */
export const LOGO_TOO_LARGE =
  "Logo upload failed: the image is too large to store (local storage is full). Choose a smaller image, or delete old entries in History.";
import { errorText, failureStatus, okStatus } from "./logic";
import { Field, FolderField, Section, type FormProps, type SetStatus } from "./parts";

/** What the device does on this system: the recorder itself needs it not. */
export const AUDIO_DEVICE_NOTE =
  "Adds the input \"Tavimor Audio\": your microphone and the system sound as one input, for other programs that record a single input. Tavimor AI records the system sound of meetings without it.";

export function GeneralTab({ form, update, setStatus }: Omit<FormProps, "setForm"> & { setStatus: SetStatus }) {
  // Read from local storage at every mount, where an upload stores the logo.
  const [logo, setLogo] = useState(logoSrc);

  const pickRecordingsFolder = async () => {
    try {
      const chosen = await open({ title: "Choose the Folder for Recordings and Transcripts", directory: true, multiple: false, defaultPath: form.savePath || undefined });
      if (typeof chosen === "string") update("savePath", chosen);
    } catch (error) {
      console.error("Failed to open directory picker", error);
      setStatus(failureStatus("Error: Failed to open directory picker."));
    }
  };

  const uploadLogo = async () => {
    try {
      const chosen = await open({ title: "Choose a Logo Image", filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "svg"] }] });
      if (typeof chosen !== "string") return;
      const dataUrl = await invoke("read_image_as_base64", { filePath: chosen });
      window.localStorage.setItem(KEYS.customLogo, dataUrl);
      setLogo(dataUrl);
      setStatus(okStatus("Logo uploaded! Save settings to apply."));
    } catch (error) {
      // A logo that does not fit is refused here, when it is chosen; the one before stays.
      setStatus(failureStatus(isStorageFull(error) ? LOGO_TOO_LARGE : `Logo upload failed: ${errorText(error)}`));
    }
  };

  const resetLogo = () => {
    window.localStorage.removeItem(KEYS.customLogo);
    setLogo(defaultLogo);
    setStatus(okStatus("Logo reset to default. Save to apply."));
  };

  const createAudioDevice = async () => {
    setStatus(okStatus("Creating Tavimor Audio device..."));
    try {
      await invoke("create_tavimor_audio_device");
      setStatus(okStatus('Success! "Tavimor Audio" device created.'));
    } catch (error) {
      setStatus(failureStatus(`Error: ${errorText(error)}`));
    }
  };

  return (
    <div className="space-y-8">
      <Section title="Application Keys">
        <Field label="API Key" htmlFor="settings-api-key">
          <Input
            id="settings-api-key"
            type="password"
            autoComplete="off"
            value={form.apiKey}
            onChange={(e) => update("apiKey", e.target.value)}
          />
        </Field>
        <Field label="Product ID" htmlFor="settings-product-id">
          <Input id="settings-product-id" value={form.productId} onChange={(e) => update("productId", e.target.value)} />
        </Field>
      </Section>

      <Section title="Storage">
        <Field label="Custom Recordings Folder" htmlFor="settings-save-path">
          <FolderField
            id="settings-save-path"
            placeholder="/home/username/Recordings"
            value={form.savePath}
            onChange={(v) => update("savePath", v)}
            onPick={pickRecordingsFolder}
          />
        </Field>
      </Section>

      <Section
        title={
          <span className="flex items-center gap-2">
            <Camera size={16} aria-hidden /> Branding
          </span>
        }
      >
        <div className="space-y-1">
          <p className="font-medium">Custom Logo</p>
          <p className="text-xs text-muted-foreground">
            Upload your company logo to replace the default Norvel branding throughout the app.
          </p>
        </div>
        <div className="flex items-center gap-4">
          <div className="flex h-20 w-20 items-center justify-center overflow-hidden rounded-md border bg-muted">
            <img data-testid="logo-preview" src={logo} alt="Logo" className="max-h-full max-w-full object-contain" />
          </div>
          <div className="flex flex-col items-start gap-2">
            <Button variant="outline" size="sm" onClick={uploadLogo}>
              <Upload size={16} /> Upload Logo
            </Button>
            <Button variant="link" size="sm" className="h-auto px-0" onClick={resetLogo}>
              Reset to Default
            </Button>
          </div>
        </div>
        <p className="text-xs text-muted-foreground">Supported: PNG, JPG, SVG. Recommended: Square format, transparent background.</p>
      </Section>

      <Section title="System Intergration">
        <div className="flex items-center justify-between gap-4 rounded-md border p-4">
          <div>
            <p className="font-medium">Tavimor Audio Device</p>
            <p className="text-xs text-muted-foreground" data-testid="audio-device-note">{AUDIO_DEVICE_NOTE}</p>
          </div>
          <Button variant="outline" size="sm" onClick={createAudioDevice}>
            <WandSparkles size={16} aria-hidden /> Create / Repair
          </Button>
        </div>
      </Section>
    </div>
  );
}
