// Properties of the views for component tests: every callback a mock, the
// credentials set, nothing else configured; `overrides` replace single ones.

import { vi } from "vitest";
import type { ImportViewProps, RecorderViewProps, SettingsViewProps } from "../types";
import { blankSettings } from "./settings";

export function recorderProps(overrides: Partial<RecorderViewProps> = {}): RecorderViewProps {
  return {
    apiKey: "key",
    productId: "product",
    prompts: [],
    setTranscription: vi.fn(),
    setSummary: vi.fn(),
    onSaveToHistory: vi.fn(),
    savePath: "",
    onRecordingComplete: vi.fn(),
    autoStart: false,
    recordingSubject: "",
    onAutoStartHandled: vi.fn(),
    onSubjectHandled: vi.fn(),
    addToast: vi.fn(),
    selectedModel: "mixtral",
    onModelChange: vi.fn(),
    isVisible: true,
    blockedApps: [],
    ...overrides,
  };
}

export function importProps(overrides: Partial<ImportViewProps> = {}): ImportViewProps {
  return {
    apiKey: "key",
    productId: "product",
    prompts: [],
    selectedModel: "mixtral",
    onSaveToHistory: vi.fn(),
    onComplete: vi.fn(),
    addToast: vi.fn(),
    setTranscription: vi.fn(),
    setSummary: vi.fn(),
    ...overrides,
  };
}

export function settingsProps(overrides: Partial<SettingsViewProps> = {}): SettingsViewProps {
  return {
    ...blankSettings({ apiKey: "key", productId: "product" }),
    onSave: vi.fn(),
    onClose: vi.fn(),
    lastBackupDate: "",
    history: [],
    onHistoryUpdate: vi.fn(),
    ...overrides,
  };
}
