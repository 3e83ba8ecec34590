// Stands in for the program in the browser test: answers the page's requests
// over the same transport the desktop host provides and emits events the way
// the host does (values as arguments of window.__hw.emit).
// Runs as an init script, before the page's own script; CSP does not apply.
export function installFakeProgram() {
  const official = "https://presence.hearthwick.app";
  const presence = (id, username, displayName, state, app) => ({
    id, username, displayName, state, app, appSince: null, idleSince: null, lastSeen: null,
  });
  const friend = (id, username, displayName, state, line, extra = {}) => ({
    user: { id, username, displayName },
    presence: presence(id, username, displayName, state, null),
    line,
    visibility: "full",
    isFriend: true,
    ...extra,
  });
  const request = (id, username, displayName) => ({
    id, user: { id: "u-" + id, username, displayName }, createdAt: 1760000000000,
  });

  let view = {
    signedIn: false,
    server: official,
    officialServer: official,
    me: null,
    connection: "signedOut",
    own: { state: "active", app: null, paused: false, invisible: false },
    people: [],
    incoming: [],
    outgoing: [],
    blocks: [],
    defaultVisibility: "full",
    serverNowMs: 0,
  };
  let settings = {
    serverUrl: official,
    deviceId: "3f1c7a52-9b0e-4d8e-a1f2-7c6b5d4e3a21",
    idleThresholdSecs: 300,
    exclusions: ["Steam"],
    neverIdle: ["mpv"],
    nameOverrides: {},
    recentApps: ["Firefox", "steam", "Visual Studio Code", "Discord"],
    paused: false,
  };
  let autostart = true;
  const listeners = [];
  let nextEventId = 1;
  const calls = [];
  const violations = [];

  document.addEventListener("securitypolicyviolation", (e) => {
    violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });

  const emit = (event, payload) => {
    for (const l of listeners) if (l.event === event) window.__hw.emit(event, l.eventId, payload);
  };
  const publish = (changes) => {
    view = { ...view, ...changes };
    setTimeout(() => emit("state-changed", view), 0);
  };
  const signIn = (server, username) =>
    publish({
      signedIn: true,
      server,
      me: { id: "u-me", username, displayName: "Wren" },
      connection: "online",
      people: [
        friend("u-1", "ash", "Ash", "online", "Visual Studio Code · 42m"),
        friend("u-2", "briar", "Briar", "idle", "Idle · 12m", { visibility: "status" }),
        friend("u-3", "cedar", "", "offline", "5m ago"),
        friend("u-4", "dune", "Dune Walker with a rather long display name", "online", "Online"),
        friend("u-5", "ember", "Ember", "offline", "just now", { isFriend: false }),
      ],
      incoming: [request("r-1", "fjord", "Fjord"), request("r-2", "gale", "")],
      outgoing: [request("r-3", "heath", "Heath")],
      blocks: [{ id: "u-9", username: "spammer", displayName: "" }],
    });

  // Names and lists that push the layout: long, unbroken and right-to-left.
  const RTL = "מיכאל בן-דוד מירושלים!";
  const RTL_LONG = "אברהם בן-דוד מירושלים, העיר העתיקה והחדשה";
  const LONG = "Fennel Abernathy-Wolfeschlegelsteinhausenbergerdorff of the Northern Marshlands.";
  const UNBROKEN = "SuperLongApplicationNameWithoutAnySpacesAtAllForTestingPurposes1";
  const stress = () => {
    settings = {
      ...settings,
      exclusions: [...settings.exclusions, UNBROKEN, "Microsoft Visual Studio Code Insiders Edition for Linux Desktop"],
      recentApps: [...settings.recentApps, "Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftsch"],
    };
    publish({
      people: [
        ...view.people,
        friend("u-6", "fennel", LONG, "online", "Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftsch · 3h 12m"),
        friend("u-7", "michael", RTL, "idle", "Idle · 4m"),
      ],
      incoming: [...view.incoming, request("r-4", "avraham", RTL_LONG), request("r-5", "fennel", LONG)],
      blocks: [...view.blocks, { id: "u-8", username: "fennel2", displayName: LONG }, { id: "u-10", username: "noa", displayName: RTL_LONG }],
    });
  };

  // A long list: presence in turns, names whose collation order is their number's.
  const crowd = (count) => {
    const states = ["offline", "online", "idle"];
    const people = [];
    for (let i = 0; i < count; i++) {
      const n = String(i).padStart(4, "0");
      people.push(friend(`u-c${n}`, `crowd${n}`, `Crowd ${n}`, states[i % 3], "Offline"));
    }
    publish({ people });
  };

  // Commands named here fail with the given message, as the program would.
  const failing = {};
  // Milliseconds before update_local_settings answers; it applies the patch at once.
  let settingsDelayMs = 0;
  let settingsAnswered = 0;

  const commands = {
    get_state: () => view,
    check_server: () => null,
    sign_up: (a) => {
      signIn(a.server, a.username);
      return { recoveryCode: "K7QF-2M9X-PL4D-8RWA" };
    },
    log_in: (a) => (signIn(a.server, a.username), null),
    set_autostart: (a) => ((autostart = a.on), null),
    get_autostart: () => autostart,
    close_dashboard: () => null,
    get_local_settings: () => settings,
    update_local_settings: (a) => {
      settings = { ...settings, ...a.patch };
      if ("paused" in a.patch) publish({ own: { ...view.own, paused: settings.paused } });
      const saved = settings;
      return new Promise((ok) =>
        setTimeout(() => {
          settingsAnswered++;
          ok(saved);
        }, settingsDelayMs),
      );
    },
    set_display_name: (a) => (publish({ me: { ...view.me, displayName: a.name } }), null),
    clear_recent_apps: () => ((settings = { ...settings, recentApps: [] }), null),
    set_invisible: (a) => (publish({ own: { ...view.own, invisible: a.on } }), null),
    set_default_visibility: (a) => (publish({ defaultVisibility: a.level }), null),
    send_friend_request: () => ({ status: "sent" }),
    set_visibility: (a) =>
      (publish({ people: view.people.map((p) => (p.user.id === a.userId ? { ...p, visibility: a.level } : p)) }), null),
  };

  const handle = async (req) => {
    if (req.op === "listen") {
      const eventId = nextEventId++;
      listeners.push({ event: req.event, eventId });
      return { ok: true, value: eventId };
    }
    if (req.op === "unlisten") return { ok: true, value: null };
    calls.push({ cmd: req.cmd, args: req.args });
    if (failing[req.cmd]) return { ok: false, error: { code: "network", message: failing[req.cmd] } };
    const command = commands[req.cmd];
    if (!command) return { ok: false, error: `Command ${req.cmd} not found` };
    return { ok: true, value: (await command(req.args)) ?? null };
  };

  window.webkit = { messageHandlers: { hw: { postMessage: (req) => handle(JSON.parse(JSON.stringify(req))) } } };
  window.__fakeProgram = {
    calls,
    violations,
    emit,
    stress,
    crowd,
    failing,
    settings: () => settings,
    slowSettings: (ms) => {
      settingsDelayMs = ms;
      settingsAnswered = 0;
    },
    settingsAnswered: () => settingsAnswered,
  };
}
