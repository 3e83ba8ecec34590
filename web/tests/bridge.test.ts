import { describe, expect, it } from "vitest";
import { invoke, subscribe } from "../src/bridge";
import * as commands from "../src/commands";
import { FakeHost, fail } from "./fake_host";

describe("bridge", () => {
  it("sends invoke requests and resolves with the value", async () => {
    const host = new FakeHost().on("get_autostart", () => true);
    await expect(invoke("get_autostart", {})).resolves.toBe(true);
    expect(host.requests).toEqual([{ op: "invoke", cmd: "get_autostart", args: {} }]);
  });

  it("rejects with the error unchanged, object or plain text", async () => {
    new FakeHost().on("log_in", () => fail("Can't reach the server"));
    await expect(invoke("log_in", {})).rejects.toEqual({ code: "network", message: "Can't reach the server" });
    await expect(invoke("nope", {})).rejects.toBe("Command nope not found");
  });

  it("accepts a reply that comes as JSON text", async () => {
    window.webkit = {
      messageHandlers: { hw: { postMessage: async () => JSON.stringify({ ok: true, value: { a: [1] } }) } },
    };
    await expect(invoke("get_state")).resolves.toEqual({ a: [1] });
  });

  it("delivers events to the subscription of their id until it stops", async () => {
    const host = new FakeHost();
    const seen: unknown[] = [];
    const stop = await subscribe("state-changed", (p) => seen.push(p));
    const [eventId] = host.listening("state-changed");
    host.emit("state-changed", { n: 1 });
    window.__hw!.emit("state-changed", eventId + 100, { n: "other id" });
    window.__hw!.emit("navigate", eventId, { n: "other event" });
    await stop();
    host.emit("state-changed", { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(host.requests).toEqual([
      { op: "listen", event: "state-changed" },
      { op: "unlisten", event: "state-changed", eventId },
    ]);
  });

  it("builds each command's argument object with exactly its keys", async () => {
    const host = new FakeHost();
    const table: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => commands.getState(), "get_state", {}],
      [() => commands.checkServer("https://x"), "check_server", { url: "https://x" }],
      [() => commands.signUp("s", "u", "p"), "sign_up", { server: "s", username: "u", password: "p" }],
      [() => commands.logIn("s", "u", "p"), "log_in", { server: "s", username: "u", password: "p" }],
      [() => commands.logOut(), "log_out", {}],
      [
        () => commands.recover("s", "u", "c", "n"),
        "recover",
        { server: "s", username: "u", recoveryCode: "c", newPassword: "n" },
      ],
      [() => commands.changePassword("o", "n"), "change_password", { oldPassword: "o", newPassword: "n" }],
      [() => commands.regenRecoveryCode("p"), "regen_recovery_code", { password: "p" }],
      [() => commands.deleteAccount("p"), "delete_account", { password: "p" }],
      [() => commands.sendFriendRequest("u"), "send_friend_request", { username: "u" }],
      [() => commands.acceptRequest("r"), "accept_request", { id: "r" }],
      [() => commands.declineRequest("r"), "decline_request", { id: "r" }],
      [() => commands.removeFriend("i"), "remove_friend", { userId: "i" }],
      [() => commands.blockUser("i"), "block_user", { userId: "i" }],
      [() => commands.unblockUser("i"), "unblock_user", { userId: "i" }],
      [() => commands.setVisibility("i", "status"), "set_visibility", { userId: "i", level: "status" }],
      [() => commands.setInvisible(true), "set_invisible", { on: true }],
      [() => commands.setDefaultVisibility("full"), "set_default_visibility", { level: "full" }],
      [() => commands.setDisplayName("n"), "set_display_name", { name: "n" }],
      [() => commands.getLocalSettings(), "get_local_settings", {}],
      [() => commands.updateLocalSettings({ paused: true }), "update_local_settings", { patch: { paused: true } }],
      [() => commands.clearRecentApps(), "clear_recent_apps", {}],
      [() => commands.getAutostart(), "get_autostart", {}],
      [() => commands.setAutostart(false), "set_autostart", { on: false }],
      [() => commands.closeDashboard(), "close_dashboard", {}],
    ];
    expect(table).toHaveLength(25);
    for (const [call] of table) await call().catch(() => {});
    expect(host.calls).toEqual(table.map(([, cmd, args]) => ({ cmd, args })));
  });
});
