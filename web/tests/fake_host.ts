// A scripted stand-in for the program behind the bridge's transport.
import type { StateView } from "../src/types";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class CommandFailure {
  constructor(readonly error: unknown) {}
}

export class FakeHost {
  calls: Call[] = [];
  requests: unknown[] = [];
  private handlers = new Map<string, Handler>();
  private listeners: { event: string; eventId: number }[] = [];
  private nextEventId = 1;

  constructor() {
    window.webkit = { messageHandlers: { hw: { postMessage: (req) => this.handle(req) } } };
  }

  // A handler answers the command's result, or throws CommandFailure(error).
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // The command answers only when the returned controls are used (after the call).
  hold(cmd: string): { resolve: (value: unknown) => void; reject: (error: unknown) => void } {
    const control = { resolve: (_value: unknown) => {}, reject: (_error: unknown) => {} };
    this.on(
      cmd,
      () =>
        new Promise((resolve, reject) => {
          control.resolve = resolve;
          control.reject = (error) => reject(new CommandFailure(error));
        }),
    );
    return control;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  listening(event: string): number[] {
    return this.listeners.filter((l) => l.event === event).map((l) => l.eventId);
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.filter((l) => l.event === event)) {
      window.__hw!.emit(event, l.eventId, payload);
    }
  }

  private async handle(req: unknown): Promise<unknown> {
    this.requests.push(req);
    const r = req as { op: string; cmd: string; args: Record<string, unknown>; event: string; eventId: number };
    if (r.op === "listen") {
      const eventId = this.nextEventId++;
      this.listeners.push({ event: r.event, eventId });
      return { ok: true, value: eventId };
    }
    if (r.op === "unlisten") {
      this.listeners = this.listeners.filter((l) => !(l.event === r.event && l.eventId === r.eventId));
      return { ok: true, value: null };
    }
    this.calls.push({ cmd: r.cmd, args: r.args });
    const handler = this.handlers.get(r.cmd);
    if (!handler) return { ok: false, error: `Command ${r.cmd} not found` };
    try {
      const value = await handler(r.args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (failure) {
      if (failure instanceof CommandFailure) return { ok: false, error: failure.error };
      throw failure;
    }
  }
}

export function fail(message: string, code = "network"): never {
  throw new CommandFailure({ code, message });
}

export function signedOutState(overrides: Partial<StateView> = {}): StateView {
  return {
    signedIn: false,
    server: "https://presence.hearthwick.app",
    officialServer: "https://presence.hearthwick.app",
    me: null,
    connection: "signedOut",
    own: { state: "active", app: null, paused: false, invisible: false },
    people: [],
    incoming: [],
    outgoing: [],
    blocks: [],
    defaultVisibility: "full",
    serverNowMs: 0,
    ...overrides,
  };
}

export function signedInState(overrides: Partial<StateView> = {}): StateView {
  return signedOutState({
    signedIn: true,
    me: { id: "u-me", username: "wren", displayName: "Wren" },
    connection: "online",
    ...overrides,
  });
}
