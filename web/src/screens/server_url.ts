import { trimText } from "../text";

// Turns what the user typed into the address that is checked: trimmed, without
// trailing "/", and with "https://" when no scheme was given.
export function normalizeServerUrl(text: string): string {
  const trimmed = trimText(text).replace(/\/+$/, "");
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed)) return trimmed;
  return "https://" + trimmed;
}
