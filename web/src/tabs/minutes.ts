// The idle threshold is stored in seconds and edited in whole minutes.

export function minutesText(seconds: number): string {
  return String(Math.round(seconds / 60));
}

// Rounds halves toward positive infinity, then keeps 1..60.
export function clampMinutes(minutes: number): number {
  return Math.min(60, Math.max(1, Math.round(minutes)));
}

// The threshold in seconds a typed text commits to, or undefined when the
// text holds no number and the stored value should come back.
export function committedSeconds(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const minutes = Number(text);
  if (!Number.isFinite(minutes)) return undefined;
  return clampMinutes(minutes) * 60;
}
