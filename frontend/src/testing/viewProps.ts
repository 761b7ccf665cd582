// Properties of the views for component tests: every callback a mock, the
// credentials set, nothing else configured; `overrides` replace single ones.

import { vi } from "vitest";
import type { ImportViewProps, JobOutputs, RecorderViewProps, SettingsViewProps, StartJob } from "../types";
import { blankSettings } from "./settings";

/** A job starter whose every job is a set of mocks; `jobs` lists them in order. */
export function fakeJobs() {
  const jobs: Array<JobOutputs & { kind: string; subject: string }> = [];
  const startJob = vi.fn<StartJob>((kind, subject) => {
    const job = {
      kind,
      subject,
      setTranscription: vi.fn(),
      setSummary: vi.fn(),
      saveToHistory: vi.fn(),
      complete: vi.fn(),
      end: vi.fn(),
    };
    jobs.push(job);
    return job;
  });
  return { startJob, jobs };
}

export function recorderProps(overrides: Partial<RecorderViewProps> = {}): RecorderViewProps {
  return {
    apiKey: "key",
    productId: "product",
    prompts: [],
    startJob: fakeJobs().startJob,
    savePath: "",
    join: null,
    onJoinTaken: vi.fn(),
    onRecordingChange: vi.fn(),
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
    startJob: fakeJobs().startJob,
    addToast: vi.fn(),
    ...overrides,
  };
}

export function settingsProps(overrides: Partial<SettingsViewProps> = {}): SettingsViewProps {
  return {
    ...blankSettings({ apiKey: "key", productId: "product" }),
    onSave: vi.fn(() => true),
    onClose: vi.fn(),
    lastBackupDate: "",
    history: [],
    onHistoryImport: vi.fn(() => 0),
    ...overrides,
  };
}
