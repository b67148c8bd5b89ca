/** The settings as two-space-indented JSON; no text at all when the record has none. */
export function settingsText(settings: unknown): string {
  return JSON.stringify(settings, null, 2) ?? "";
}
