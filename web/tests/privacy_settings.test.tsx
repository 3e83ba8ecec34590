import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { clampMinutes, committedSeconds, minutesText } from "../src/tabs/minutes";
import { PrivacyTab } from "../src/tabs/PrivacyTab";
import { SettingsTab } from "../src/tabs/SettingsTab";
import type { LocalSettings, LocalSettingsPatch } from "../src/types";
import { CommandFailure, FakeHost, fail, signedInState } from "./fake_host";

function settings(overrides: Partial<LocalSettings> = {}): LocalSettings {
  return {
    serverUrl: "https://presence.hearthwick.app",
    deviceId: "d-1",
    idleThresholdSecs: 300,
    exclusions: [],
    neverIdle: [],
    nameOverrides: {},
    recentApps: [],
    paused: false,
    ...overrides,
  };
}

// A program that applies patches the way update_local_settings does, closely enough.
function privacyHost(stored: LocalSettings) {
  let current = stored;
  const host = new FakeHost()
    .on("get_local_settings", () => current)
    .on("update_local_settings", (args) => {
      const patch = args.patch as LocalSettingsPatch;
      current = { ...current, ...patch };
      if (patch.idleThresholdSecs !== undefined) {
        current.idleThresholdSecs = Math.min(3600, Math.max(60, patch.idleThresholdSecs));
      }
      return current;
    });
  return host;
}

const minutesField = () => screen.getByRole("spinbutton", { name: "Idle after (minutes)" }) as HTMLInputElement;
const patches = (host: FakeHost) => host.callsOf("update_local_settings").map((a) => a.patch);

describe("idle minutes", () => {
  it("rounds halves upward and clamps to 1..60", () => {
    expect([0, -3, 75, 2.5, 2.4, 7, -0.5, 60.4].map(clampMinutes)).toEqual([1, 1, 60, 3, 2, 7, 1, 60]);
    expect(minutesText(90)).toBe("2");
    expect(minutesText(3600)).toBe("60");
    expect(committedSeconds("")).toBeUndefined();
    expect(committedSeconds("  ")).toBeUndefined();
    expect(committedSeconds("007")).toBe(420);
  });

  const stored: [number, string][] = [
    [300, "5"],
    [3600, "60"],
    [90, "2"],
  ];
  for (const [secs, text] of stored) {
    it(`shows ${secs} seconds as "${text}"`, async () => {
      privacyHost(settings({ idleThresholdSecs: secs }));
      render(<PrivacyTab state={signedInState()} />);
      await waitFor(() => expect(minutesField().value).toBe(text));
    });
  }

  const commits: [string, number, string, number | undefined][] = [
    // typed, stored seconds, shown afterwards, patch sent
    ["0", 300, "1", 60],
    ["-3", 300, "1", 60],
    ["-3", 60, "1", undefined],
    ["75", 300, "60", 3600],
    ["2.5", 300, "3", 180],
    ["2.4", 300, "2", 120],
    ["007", 300, "7", 420],
    ["", 300, "5", undefined],
    ["5", 300, "5", undefined],
  ];
  for (const [typed, secs, shown, sent] of commits) {
    it(`commits "${typed}" over ${secs}s as "${shown}"`, async () => {
      const host = privacyHost(settings({ idleThresholdSecs: secs }));
      render(<PrivacyTab state={signedInState()} />);
      await screen.findByText("Idle after (minutes)");
      fireEvent.change(minutesField(), { target: { value: typed } });
      fireEvent.blur(minutesField());
      await waitFor(() => expect(minutesField().value).toBe(shown));
      await act(async () => {});
      expect(patches(host)).toEqual(sent === undefined ? [] : [{ idleThresholdSecs: sent }]);
    });
  }

  it("sends 120 seconds when a stored 90 is left without an edit, and commits on Enter", async () => {
    const host = privacyHost(settings({ idleThresholdSecs: 90 }));
    render(<PrivacyTab state={signedInState()} />);
    await waitFor(() => expect(minutesField().value).toBe("2"));
    fireEvent.keyDown(minutesField(), { key: "Enter" });
    await waitFor(() => expect(patches(host)).toEqual([{ idleThresholdSecs: 120 }]));
  });
});

describe("PrivacyTab", () => {
  it("draws nothing until the local settings arrive", async () => {
    new FakeHost().on("get_local_settings", () => new Promise(() => {}));
    const { container } = render(<PrivacyTab state={signedInState()} />);
    await act(async () => {});
    expect(container.innerHTML).toBe("");
  });

  it("binds the switches to the state view and sends their commands", async () => {
    const host = privacyHost(settings()).on("set_invisible", () => null);
    render(<PrivacyTab state={signedInState({ own: { state: "active", app: null, paused: false, invisible: false } })} />);
    const invisible = (await screen.findByRole("switch", { name: "Invisible" })) as HTMLInputElement;
    const share = screen.getByRole("switch", { name: "Share what I'm using" }) as HTMLInputElement;
    expect(share.checked).toBe(true);
    await userEvent.click(invisible);
    await userEvent.click(share);
    await waitFor(() => expect(patches(host)).toEqual([{ paused: true }]));
    expect(host.callsOf("set_invisible")).toEqual([{ on: true }]);
    expect(invisible.checked).toBe(false);
    expect(share.checked).toBe(true);
  });

  it("lists recent apps not excluded in any case, and moves one into the exclusions", async () => {
    const host = privacyHost(settings({ exclusions: ["steam"], recentApps: ["Steam", "Firefox", "Zed"] }));
    render(<PrivacyTab state={signedInState()} />);
    const exclude = await screen.findByRole("button", { name: "Exclude Firefox" });
    expect(screen.queryByRole("button", { name: "Exclude Steam" })).toBeNull();
    expect(exclude.textContent).toBe("+ Firefox");
    await userEvent.click(exclude);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Exclude Firefox" })).toBeNull());
    expect(patches(host)).toEqual([{ exclusions: ["steam", "Firefox"] }]);
    expect(screen.getByRole("button", { name: "Remove Firefox" })).toBeTruthy();
  });

  it("clears the recent apps in the page once the program has", async () => {
    const host = privacyHost(settings({ recentApps: ["Zed"] })).on("clear_recent_apps", () => null);
    render(<PrivacyTab state={signedInState()} />);
    await screen.findByRole("button", { name: "Exclude Zed" });
    expect(screen.queryByText("Apps you use will show up here.")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Clear recent apps" }));
    expect(await screen.findByText("Apps you use will show up here.")).toBeTruthy();
    expect(host.callsOf("clear_recent_apps")).toEqual([{}]);
  });

  it("sends whole lists from the chip lists", async () => {
    const host = privacyHost(settings({ neverIdle: ["mpv"] }));
    render(<PrivacyTab state={signedInState()} />);
    await userEvent.type(await screen.findByRole("textbox", { name: "Add an app" }), "Slack{Enter}");
    await userEvent.type(screen.getByRole("textbox", { name: "Add an app to never go idle in" }), "VLC{Enter}");
    await waitFor(() => expect(patches(host)).toEqual([{ exclusions: ["Slack"] }, { neverIdle: ["mpv", "VLC"] }]));
  });

  it("shows a hidden default as Full and sends only a real change", async () => {
    const host = privacyHost(settings()).on("set_default_visibility", () => null);
    render(<PrivacyTab state={signedInState({ defaultVisibility: "hidden" })} />);
    const select = (await screen.findByRole("combobox", { name: "Default visibility for new people" })) as HTMLSelectElement;
    expect(select.value).toBe("full");
    expect(Array.from(select.options).map((o) => [o.value, o.text])).toEqual([["full", "Full"], ["status", "Status only"]]);
    await userEvent.selectOptions(select, "full");
    await userEvent.selectOptions(select, "status");
    await waitFor(() => expect(host.callsOf("set_default_visibility")).toEqual([{ level: "status" }]));
  });

  it("lists blocked users and shows a failed unblock in its own row", async () => {
    const host = privacyHost(settings())
      .on("unblock_user", () => fail("Can't reach the server"))
      .on("set_invisible", () => fail("You're not signed in"));
    const { rerender } = render(<PrivacyTab state={signedInState()} />);
    expect(await screen.findByText("No one is blocked.")).toBeTruthy();
    const blocks = [
      { id: "b1", username: "troll", displayName: "" },
      { id: "b2", username: "pest", displayName: "Pest" },
    ];
    rerender(<PrivacyTab state={signedInState({ blocks })} />);
    const blocked = screen.getByText("Blocked users").closest("section")!;
    expect(Array.from(blocked.querySelectorAll(".row-name")).map((e) => e.textContent)).toEqual(["troll", "Pest"]);
    expect(Array.from(blocked.querySelectorAll(".row-line")).map((e) => e.textContent)).toEqual(["@troll", "@pest"]);
    await userEvent.click(screen.getByRole("button", { name: "Unblock troll" }));
    const row = screen.getByRole("button", { name: "Unblock troll" }).closest("li")!;
    expect((await within(row).findByRole("alert")).textContent).toBe("Can't reach the server");
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(host.callsOf("unblock_user")).toEqual([{ userId: "b1" }]);
    // The tab's own line still carries its other commands' failures.
    await userEvent.click(screen.getByRole("switch", { name: "Invisible" }));
    const top = await screen.findByText("You're not signed in");
    expect(top.closest("section")).toBeNull();
    expect(within(row).getByRole("alert").textContent).toBe("Can't reach the server");
  });
});

describe("SettingsTab", () => {
  const startSwitch = () => screen.getByRole("switch", { name: "Start Hearthwick when I log in" }) as HTMLInputElement;

  it("shows start at login once known and switches it after the program has", async () => {
    const host = new FakeHost().on("get_autostart", () => true);
    const setting = host.hold("set_autostart");
    render(<SettingsTab state={signedInState()} />);
    expect(startSwitch().disabled).toBe(true);
    await waitFor(() => expect(startSwitch().checked).toBe(true));
    await userEvent.click(startSwitch());
    expect(startSwitch().checked).toBe(true);
    await act(async () => setting.resolve(null));
    await waitFor(() => expect(startSwitch().checked).toBe(false));
    expect(host.callsOf("set_autostart")).toEqual([{ on: false }]);
  });

  it("counts a failed query as off without an error", async () => {
    new FakeHost().on("get_autostart", () => fail("broken", "autostart"));
    render(<SettingsTab state={signedInState({ server: "https://mine.test" })} />);
    await waitFor(() => expect(startSwitch().disabled).toBe(false));
    expect(startSwitch().checked).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
    const server = screen.getByRole("textbox", { name: "Server" }) as HTMLInputElement;
    expect(server.value).toBe("https://mine.test");
    expect(server.readOnly).toBe(true);
    expect(screen.getByText("Profile").closest("section")!.querySelector(".hint")!.textContent).toBe("Signed in as @wren");
  });

  it("saves a trimmed display name and follows a changed one", async () => {
    const host = new FakeHost().on("get_autostart", () => false).on("set_display_name", () => null);
    const { rerender } = render(<SettingsTab state={signedInState()} />);
    const name = screen.getByRole("textbox", { name: "Display name" }) as HTMLInputElement;
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(name.value).toBe("Wren");
    expect(name.maxLength).toBe(32);
    expect(save.disabled).toBe(true);
    await userEvent.type(name, "  ");
    expect(save.disabled).toBe(true);
    await userEvent.clear(name);
    await userEvent.type(name, "   ");
    expect(save.disabled).toBe(true);
    await userEvent.type(name, "Wren W ");
    await userEvent.click(save);
    expect((await screen.findByRole("status")).textContent).toBe("Saved");
    expect(host.callsOf("set_display_name")).toEqual([{ name: "Wren W" }]);
    rerender(<SettingsTab state={signedInState({ me: { id: "u-me", username: "wren", displayName: "Wren W" } })} />);
    await waitFor(() => expect(name.value).toBe("Wren W"));
    expect(screen.getByRole("status")).toBeTruthy();
    await userEvent.type(name, "x");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("checks the new password length in the page and reports a change", async () => {
    const host = new FakeHost().on("get_autostart", () => false).on("change_password", () => null);
    render(<SettingsTab state={signedInState()} />);
    const current = screen.getByLabelText("Current password") as HTMLInputElement;
    const next = screen.getByLabelText("New password") as HTMLInputElement;
    const change = screen.getByRole("button", { name: "Change password" }) as HTMLButtonElement;
    expect(change.disabled).toBe(true);
    await userEvent.type(current, "old password");
    await userEvent.type(next, "123456789");
    await userEvent.click(change);
    expect(screen.getByRole("alert").textContent).toBe("Password must be at least 10 characters");
    expect(host.callsOf("change_password")).toEqual([]);
    await userEvent.clear(next);
    await userEvent.type(next, "😀😀😀😀😀");
    await userEvent.click(change);
    expect((await screen.findByRole("status")).textContent).toBe("Password changed");
    expect(host.callsOf("change_password")).toEqual([{ oldPassword: "old password", newPassword: "😀😀😀😀😀" }]);
    expect(current.value).toBe("");
    expect(next.value).toBe("");
  });

  it("shows a regenerated code and keeps it after a later failure", async () => {
    let calls = 0;
    const host = new FakeHost()
      .on("get_autostart", () => false)
      .on("regen_recovery_code", () => (++calls === 1 ? { recoveryCode: "NEW-CODE" } : fail("Wrong password", "bad")));
    render(<SettingsTab state={signedInState()} />);
    const form = screen.getByText("Makes a new recovery code. The old one stops working.").closest("form")!;
    const password = within(form).getByLabelText("Password") as HTMLInputElement;
    await userEvent.type(password, "pw{Enter}");
    expect((await within(form).findByText("NEW-CODE")).tagName).toBe("CODE");
    expect(password.value).toBe("");
    await userEvent.type(password, "bad{Enter}");
    expect((await within(form).findByRole("alert")).textContent).toBe("Wrong password");
    expect(within(form).getByText("NEW-CODE")).toBeTruthy();
    expect(password.value).toBe("bad");
    expect(host.callsOf("regen_recovery_code")).toEqual([{ password: "pw" }, { password: "bad" }]);
  });

  it("asks for the password before deleting, keeps the error across Cancel", async () => {
    const host = new FakeHost().on("get_autostart", () => false).on("delete_account", () => fail("Wrong password", "bad"));
    render(<SettingsTab state={signedInState()} />);
    await userEvent.click(screen.getByRole("button", { name: "Delete account…" }));
    const submit = screen.getByRole("button", { name: "Delete my account" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    await userEvent.type(screen.getByLabelText("Password to confirm"), "pw");
    await userEvent.click(submit);
    expect((await screen.findByRole("alert")).textContent).toBe("Wrong password");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "Delete account…" }));
    expect((screen.getByLabelText("Password to confirm") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("alert").textContent).toBe("Wrong password");
    expect(host.callsOf("delete_account")).toEqual([{ password: "pw" }]);
  });

  it("logs out through its own action", async () => {
    const host = new FakeHost().on("get_autostart", () => false).on("log_out", () => null);
    render(<SettingsTab state={signedInState()} />);
    await userEvent.click(screen.getByRole("button", { name: "Log out" }));
    await waitFor(() => expect(host.callsOf("log_out")).toEqual([{}]));
  });
});

// A program that applies each patch when it is called but answers only when
// told to, oldest first, as a slow reply would come back.
function slowPrivacyHost(stored: LocalSettings) {
  let current = stored;
  const due: { answer: () => void; refuse: (message: string) => void }[] = [];
  const host = new FakeHost()
    .on("get_local_settings", () => current)
    .on(
      "update_local_settings",
      (args) =>
        new Promise((resolve, reject) => {
          current = { ...current, ...(args.patch as LocalSettingsPatch) };
          const saved = current;
          due.push({ answer: () => resolve(saved), refuse: (message) => reject(new CommandFailure({ code: "io", message })) });
        }),
    );
  return {
    host,
    stored: () => current,
    answerAll: async () => {
      while (due.length > 0) await act(async () => due.shift()!.answer());
    },
    refuseNext: async (message: string) => act(async () => due.shift()!.refuse(message)),
  };
}

const chipsOf = (title: string) =>
  Array.from(screen.getByText(title).closest("section")!.querySelectorAll("li.chip")).map((li) =>
    li.querySelector("bdi")?.textContent ?? li.firstChild?.textContent,
  );

describe("PrivacyTab edits while replies are due", () => {
  const user = () => userEvent.setup();
  type Edit = (u: ReturnType<typeof userEvent.setup>) => Promise<void>;
  const add = (field: string, name: string): Edit => (u) => u.type(screen.getByRole("textbox", { name: field }), `${name}{Enter}`);
  const click = (name: string): Edit => (u) => u.click(screen.getByRole("button", { name }));

  const cases: { name: string; start: Partial<LocalSettings>; edits: Edit[]; card: string; key: "exclusions" | "neverIdle"; end: string[] }[] = [
    { name: "two exclusions added", start: { exclusions: ["Steam"] }, edits: [add("Add an app", "Slack"), add("Add an app", "Zoom")], card: "App exclusions", key: "exclusions", end: ["Steam", "Slack", "Zoom"] },
    { name: "two exclusions removed", start: { exclusions: ["A", "B", "C"] }, edits: [click("Remove A"), click("Remove B")], card: "App exclusions", key: "exclusions", end: ["C"] },
    { name: "two recent apps excluded", start: { recentApps: ["Firefox", "Zed"] }, edits: [click("Exclude Firefox"), click("Exclude Zed")], card: "App exclusions", key: "exclusions", end: ["Firefox", "Zed"] },
    { name: "an exclusion typed after a recent app", start: { recentApps: ["Zed"] }, edits: [click("Exclude Zed"), add("Add an app", "Slack")], card: "App exclusions", key: "exclusions", end: ["Zed", "Slack"] },
    { name: "a never-idle app added, another removed", start: { neverIdle: ["mpv"] }, edits: [add("Add an app to never go idle in", "VLC"), click("Remove mpv")], card: "Never go idle in", key: "neverIdle", end: ["VLC"] },
  ];
  for (const c of cases) {
    it(`keeps every edit: ${c.name}`, async () => {
      const program = slowPrivacyHost(settings(c.start));
      const u = user();
      render(<PrivacyTab state={signedInState()} />);
      await screen.findByText(c.card);
      for (const edit of c.edits) await edit(u);
      await program.answerAll();
      expect(program.stored()[c.key]).toEqual(c.end);
      expect(chipsOf(c.card)).toEqual(c.end);
    });
  }

  it("shows the stored list again when the only edit due fails", async () => {
    const program = slowPrivacyHost(settings({ exclusions: ["Steam"] }));
    render(<PrivacyTab state={signedInState()} />);
    await user().type(await screen.findByRole("textbox", { name: "Add an app" }), "Slack{Enter}");
    await program.refuseNext("Disk full");
    expect(screen.getByRole("alert").textContent).toBe("Disk full");
    expect(chipsOf("App exclusions")).toEqual(["Steam"]);
  });

  it("sends one save for Enter and then leaving the idle minutes", async () => {
    const program = slowPrivacyHost(settings({ idleThresholdSecs: 300 }));
    render(<PrivacyTab state={signedInState()} />);
    await screen.findByText("Idle after (minutes)");
    fireEvent.change(minutesField(), { target: { value: "7" } });
    fireEvent.keyDown(minutesField(), { key: "Enter" });
    fireEvent.blur(minutesField());
    await act(async () => {});
    expect(patches(program.host)).toEqual([{ idleThresholdSecs: 420 }]);
    await program.answerAll();
    fireEvent.blur(minutesField());
    await act(async () => {});
    expect(patches(program.host)).toEqual([{ idleThresholdSecs: 420 }]);
    expect(minutesField().value).toBe("7");
  });

  // Each case: a slow reply is due, the user types "15" and a reply lands before they leave.
  const typedOver: { name: string; before: (u: ReturnType<typeof userEvent.setup>) => Promise<void>; sent: LocalSettingsPatch[] }[] = [
    {
      name: "the reply to an earlier threshold",
      before: async (u) => {
        await u.clear(minutesField());
        await u.type(minutesField(), "10");
        await u.tab();
      },
      sent: [{ idleThresholdSecs: 600 }, { idleThresholdSecs: 900 }],
    },
    {
      name: "the reply to an exclusion",
      before: (u) => u.type(screen.getByRole("textbox", { name: "Add an app" }), "Slack{Enter}"),
      sent: [{ exclusions: ["Slack"] }, { idleThresholdSecs: 900 }],
    },
  ];
  for (const c of typedOver) {
    it(`keeps typed minutes over ${c.name}, and commits them on leaving`, async () => {
      const program = slowPrivacyHost(settings({ idleThresholdSecs: 300 }));
      const u = user();
      render(<PrivacyTab state={signedInState()} />);
      await screen.findByText("Idle after (minutes)");
      await c.before(u);
      await u.clear(minutesField());
      await u.type(minutesField(), "15");
      await program.answerAll();
      expect(minutesField().value).toBe("15");
      expect(document.activeElement).toBe(minutesField());
      await u.tab();
      await program.answerAll();
      expect(patches(program.host)).toEqual(c.sent);
      expect(program.stored().idleThresholdSecs).toBe(900);
      expect(minutesField().value).toBe("15");
    });
  }

  it("shows the program's minutes once Enter has committed the typed ones, still in the field", async () => {
    const reply = new FakeHost().on("get_local_settings", () => settings({ idleThresholdSecs: 300 })).hold("update_local_settings");
    const u = user();
    render(<PrivacyTab state={signedInState()} />);
    await screen.findByText("Idle after (minutes)");
    await u.clear(minutesField());
    await u.type(minutesField(), "11{Enter}");
    await act(async () => reply.resolve(settings({ idleThresholdSecs: 720 })));
    expect(document.activeElement).toBe(minutesField());
    expect(minutesField().value).toBe("12");
  });

  it("keeps a save answered while the recent apps are being cleared", async () => {
    const program = slowPrivacyHost(settings({ idleThresholdSecs: 300, recentApps: ["Zed"] }));
    const clearing = program.host.hold("clear_recent_apps");
    render(<PrivacyTab state={signedInState()} />);
    await screen.findByText("Idle after (minutes)");
    fireEvent.change(minutesField(), { target: { value: "7" } });
    fireEvent.blur(minutesField());
    await user().click(screen.getByRole("button", { name: "Clear recent apps" }));
    await program.answerAll();
    await act(async () => clearing.resolve(null));
    expect(await screen.findByText("Apps you use will show up here.")).toBeTruthy();
    fireEvent.blur(minutesField());
    await act(async () => {});
    expect(patches(program.host)).toEqual([{ idleThresholdSecs: 420 }]);
  });
});
