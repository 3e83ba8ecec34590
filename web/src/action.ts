import { useCallback, useState } from "react";

export function errorText(failure: unknown): string {
  if (failure !== null && typeof failure === "object") {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string") return message;
  } else if (typeof failure === "string") {
    return failure;
  }
  return "Something went wrong";
}

export interface ActionState {
  busy: boolean;
  error: string | undefined;
  run: <T>(step: () => Promise<T>) => Promise<T | undefined>;
  setError: (error: string | undefined) => void;
}

export function useAction(): ActionState {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const run = useCallback(async <T,>(step: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setError(undefined);
    try {
      return await step();
    } catch (failure) {
      setError(errorText(failure));
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, run, setError };
}
