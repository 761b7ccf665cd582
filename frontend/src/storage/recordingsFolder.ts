// The recordings folder in force. The settings always name a folder that
// outlasts a restart: an empty or blank `savePath` (a first start, a cleared
// field, a backup without one) stands for the app's default folder, which the
// native side answers ("Tavimor AI" in the user's documents folder).

/** `savePath` unless it is empty or blank, else `defaultFolder`. */
export function recordingsFolder(savePath: string, defaultFolder: string): string {
  return savePath.trim() === "" ? defaultFolder : savePath;
}

/** `settings` with the recordings folder in force; the same object when it holds one already. */
export function withRecordingsFolder<T extends { savePath: string }>(settings: T, defaultFolder: string): T {
  const folder = recordingsFolder(settings.savePath, defaultFolder);
  return folder === settings.savePath ? settings : { ...settings, savePath: folder };
}
