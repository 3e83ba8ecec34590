// The page's only link to the program. Requests go to the host's script
// message handler "hw" and come back as {ok, value} or {ok, error}; events
// arrive through window.__hw.emit with the values as arguments, never as
// script text.

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };
type Request =
  | { op: "invoke"; cmd: string; args: Record<string, unknown> }
  | { op: "listen"; event: string }
  | { op: "unlisten"; event: string; eventId: number };

interface HostHandler {
  postMessage(request: Request): Promise<unknown>;
}

interface EventSink {
  emit(name: string, eventId: number, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { hw?: HostHandler } };
    __hw?: EventSink;
  }
}

const listeners = new Map<string, (payload: unknown) => void>();

function listenerKey(event: string, eventId: number): string {
  return JSON.stringify([event, eventId]);
}

function installEventSink(): void {
  if (window.__hw) return;
  const sink: EventSink = {
    emit(name, eventId, payload) {
      listeners.get(listenerKey(name, eventId))?.(payload);
    },
  };
  Object.defineProperty(window, "__hw", { value: sink, configurable: true });
}

async function request(req: Request): Promise<unknown> {
  installEventSink();
  const handler = window.webkit?.messageHandlers?.hw;
  if (!handler) throw "The dashboard is not connected to Hearthwick";
  const raw = await handler.postMessage(req);
  const reply = (typeof raw === "string" ? JSON.parse(raw) : raw) as Reply | null;
  if (reply && typeof reply === "object" && reply.ok === true) return reply.value;
  if (reply && typeof reply === "object" && reply.ok === false) throw reply.error;
  throw "Something went wrong";
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return request({ op: "invoke", cmd, args }) as Promise<T>;
}

export async function subscribe<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => Promise<void>> {
  const eventId = Number(await request({ op: "listen", event }));
  const key = listenerKey(event, eventId);
  listeners.set(key, handler as (payload: unknown) => void);
  return async () => {
    listeners.delete(key);
    await request({ op: "unlisten", event, eventId });
  };
}
