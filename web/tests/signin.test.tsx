import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { AuthScreen } from "../src/screens/AuthScreen";
import { RecoveryScreen } from "../src/screens/RecoveryScreen";
import { ServerScreen } from "../src/screens/ServerScreen";
import { StartupScreen } from "../src/screens/StartupScreen";
import { normalizeServerUrl } from "../src/screens/server_url";
import { FakeHost, fail, signedOutState } from "./fake_host";

const OFFICIAL = "https://presence.hearthwick.app";

describe("normalizeServerUrl", () => {
  const cases: [string, string][] = [
    ["  localhost:8080/ ", "https://localhost:8080"],
    ["example.org///", "https://example.org"],
    ["HTTP://Example.org/", "HTTP://Example.org"],
    ["ws://10.0.0.1:9/", "ws://10.0.0.1:9"],
    ["\u00a0\ufeffhost.test/path/\u2028", "https://host.test/path"],
    ["git+ssh://h", "git+ssh://h"],
    ["1http://h", "https://1http://h"],
    ["https://h/v1", "https://h/v1"],
  ];
  for (const [text, expected] of cases) {
    it(`turns ${JSON.stringify(text)} into ${expected}`, () => expect(normalizeServerUrl(text)).toBe(expected));
  }
});

describe("ServerScreen", () => {
  const continueButton = () => screen.getByRole("button", { name: /Continue|Checking…/ }) as HTMLButtonElement;

  it("checks the official server and hands it on", async () => {
    const host = new FakeHost().on("check_server", () => null);
    const onChosen = vi.fn();
    render(<ServerScreen officialServer={OFFICIAL} lastServer={OFFICIAL} onChosen={onChosen} />);
    expect(screen.getByText(OFFICIAL).tagName).toBe("SMALL");
    await userEvent.click(continueButton());
    await waitFor(() => expect(onChosen).toHaveBeenCalledWith(OFFICIAL));
    expect(host.callsOf("check_server")).toEqual([{ url: OFFICIAL }]);
    expect(window.location.hash).toBe("#/auth");
  });

  it("needs non-blank custom text when the last server is the official one", async () => {
    new FakeHost();
    render(<ServerScreen officialServer={OFFICIAL} lastServer={OFFICIAL} onChosen={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Use a custom server" }));
    const field = screen.getByRole("textbox", { name: "Server URL" }) as HTMLInputElement;
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(field);
    expect(field.placeholder).toBe("https://hearthwick.example.com");
    expect(continueButton().disabled).toBe(true);
    await userEvent.type(field, "   ");
    expect(continueButton().disabled).toBe(true);
    await userEvent.type(field, "h");
    expect(continueButton().disabled).toBe(false);
  });

  it("offers the last custom server and sends it normalized", async () => {
    const host = new FakeHost().on("check_server", () => null);
    const onChosen = vi.fn();
    render(<ServerScreen officialServer={OFFICIAL} lastServer="http://mine.test" onChosen={onChosen} />);
    expect(screen.getByText("Official server")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Use a custom server" }));
    const field = screen.getByRole("textbox", { name: "Server URL" }) as HTMLInputElement;
    expect(field.value).toBe("http://mine.test");
    await userEvent.clear(field);
    await userEvent.type(field, "  box.local:7000/ ");
    await userEvent.click(continueButton());
    await waitFor(() => expect(onChosen).toHaveBeenCalledWith("https://box.local:7000"));
    expect(host.callsOf("check_server")).toEqual([{ url: "https://box.local:7000" }]);
  });

  it("shows a failed check, keeps the typed text across the switch, and does not move", async () => {
    const host = new FakeHost().on("check_server", () => fail("Can't reach that server"));
    const onChosen = vi.fn();
    render(<ServerScreen officialServer={OFFICIAL} lastServer={OFFICIAL} onChosen={onChosen} />);
    await userEvent.click(screen.getByRole("button", { name: "Use a custom server" }));
    await userEvent.type(screen.getByRole("textbox"), "nowhere.test");
    await userEvent.click(continueButton());
    expect((await screen.findByRole("alert")).textContent).toBe("Can't reach that server");
    expect(onChosen).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Use the official server" }));
    expect(screen.getByRole("alert")).toBeTruthy();
    await userEvent.click(continueButton());
    await waitFor(() => expect(host.callsOf("check_server")).toHaveLength(2));
    expect(host.callsOf("check_server")[1]).toEqual({ url: OFFICIAL });
    await userEvent.click(screen.getByRole("button", { name: "Use a custom server" }));
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("nowhere.test");
    expect(window.location.hash).toBe("");
  });

  it("reads Checking… and is disabled while the check runs", async () => {
    const host = new FakeHost();
    const check = host.hold("check_server");
    render(<ServerScreen officialServer={OFFICIAL} lastServer={OFFICIAL} onChosen={() => {}} />);
    await userEvent.click(continueButton());
    await waitFor(() => expect(continueButton().textContent).toBe("Checking…"));
    expect(continueButton().disabled).toBe(true);
    await act(async () => check.resolve(null));
    await waitFor(() => expect(window.location.hash).toBe("#/auth"));
  });
});

describe("AuthScreen", () => {
  const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;

  it("refuses a short password in the page for sign-up, without a command", async () => {
    const host = new FakeHost();
    render(<AuthScreen server="https://s" onRecovery={() => {}} />);
    await userEvent.type(field("Username"), "wren");
    await userEvent.type(field("Password"), "123456789");
    await userEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.getByRole("alert").textContent).toBe("Password must be at least 10 characters");
    expect(host.calls).toEqual([]);
  });

  it("counts the password in UTF-16 units and sends the fields exactly as typed", async () => {
    const host = new FakeHost().on("sign_up", () => ({ recoveryCode: "RC-1" }));
    const onRecovery = vi.fn();
    render(<AuthScreen server="https://s" onRecovery={onRecovery} />);
    await userEvent.type(field("Username"), " Wren ");
    await userEvent.type(field("Password"), "😀😀😀😀😀");
    await userEvent.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(onRecovery).toHaveBeenCalledWith("RC-1"));
    expect(host.callsOf("sign_up")).toEqual([{ server: "https://s", username: " Wren ", password: "😀😀😀😀😀" }]);
  });

  it("logs in with a short password and moves to #/startup", async () => {
    const host = new FakeHost().on("log_in", () => null);
    render(<AuthScreen server="https://s" onRecovery={() => {}} />);
    await userEvent.click(screen.getByRole("tab", { name: "Log in" }));
    expect(field("Password").autocomplete).toBe("current-password");
    await userEvent.type(field("Username"), "wren");
    await userEvent.type(field("Password"), "short{Enter}");
    await waitFor(() => expect(window.location.hash).toBe("#/startup"));
    expect(host.callsOf("log_in")).toEqual([{ server: "https://s", username: "wren", password: "short" }]);
  });

  it("recovers with the code and the new password", async () => {
    const host = new FakeHost().on("recover", () => ({ recoveryCode: "RC-2" }));
    const onRecovery = vi.fn();
    render(<AuthScreen server="https://s" onRecovery={onRecovery} />);
    await userEvent.click(screen.getByRole("tab", { name: "Log in" }));
    await userEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.getByText("Enter your recovery code and choose a new password.")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Log in" }).getAttribute("aria-selected")).toBe("true");
    await userEvent.type(field("Username"), "wren");
    await userEvent.type(field("Recovery code"), "OLD-CODE");
    await userEvent.type(field("New password"), "long enough pw");
    await userEvent.click(screen.getByRole("button", { name: "Reset password" }));
    await waitFor(() => expect(onRecovery).toHaveBeenCalledWith("RC-2"));
    expect(host.callsOf("recover")).toEqual([
      { server: "https://s", username: "wren", recoveryCode: "OLD-CODE", newPassword: "long enough pw" },
    ]);
  });

  it("clears the error on every mode change and keeps the fields", async () => {
    new FakeHost().on("log_in", () => fail("Wrong username or password", "bad_credentials"));
    render(<AuthScreen server="https://s" onRecovery={() => {}} />);
    await userEvent.click(screen.getByRole("tab", { name: "Log in" }));
    await userEvent.type(field("Username"), "wren");
    await userEvent.type(field("Password"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Log in" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Wrong username or password");
    await userEvent.click(screen.getByRole("tab", { name: "Log in" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await userEvent.click(screen.getByRole("tab", { name: "Sign up" }));
    expect(field("Username").value).toBe("wren");
    expect(field("Password").value).toBe("pw");
    expect(screen.getByText("At least 10 characters. Usernames: a–z, 0–9 and _, 3–20 characters.")).toBeTruthy();
  });

  it("uses the state view's server when no server was chosen in this page", async () => {
    history.replaceState(null, "", "/dashboard.html#/auth");
    const host = new FakeHost()
      .on("get_state", () => signedOutState({ server: "https://last.test" }))
      .on("log_in", () => null);
    render(<App />);
    await userEvent.click(await screen.findByRole("tab", { name: "Log in" }));
    await userEvent.type(field("Username"), "wren");
    await userEvent.type(field("Password"), "pw{Enter}");
    await waitFor(() => expect(host.callsOf("log_in")).toHaveLength(1));
    expect(host.callsOf("log_in")[0].server).toBe("https://last.test");
  });
});

describe("RecoveryScreen and StartupScreen", () => {
  it("enables Continue only while the box is ticked", async () => {
    render(<RecoveryScreen code="ABCD-EFGH" />);
    expect(screen.getByText("ABCD-EFGH").tagName).toBe("CODE");
    const next = screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    const box = screen.getByRole("checkbox", { name: "I saved my recovery code" });
    await userEvent.click(box);
    expect(next.disabled).toBe(false);
    await userEvent.click(box);
    expect(next.disabled).toBe(true);
    await userEvent.click(box);
    await userEvent.click(next);
    expect(window.location.hash).toBe("#/startup");
  });

  it("switches start at login as the box says, then closes the dashboard", async () => {
    const host = new FakeHost().on("set_autostart", () => null).on("close_dashboard", () => null);
    render(<StartupScreen />);
    const box = screen.getByRole("checkbox", { name: "Start Hearthwick when I log in" }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    await userEvent.click(box);
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(host.calls.map((c) => c.cmd)).toEqual(["set_autostart", "close_dashboard"]));
    expect(host.callsOf("set_autostart")).toEqual([{ on: false }]);
  });

  it("stays open with the error when start at login fails", async () => {
    const host = new FakeHost().on("set_autostart", () => fail("no autostart dir", "autostart"));
    render(<StartupScreen />);
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect((await screen.findByRole("alert")).textContent).toBe("no autostart dir");
    expect(host.callsOf("close_dashboard")).toEqual([]);
  });

  it("runs the sign-up flow to the recovery code and on to start at login", async () => {
    history.replaceState(null, "", "/dashboard.html#/welcome");
    new FakeHost()
      .on("get_state", () => signedOutState())
      .on("check_server", () => null)
      .on("sign_up", () => ({ recoveryCode: "WXYZ-1234" }));
    render(<App />);
    await userEvent.click(await screen.findByRole("button", { name: "Get started" }));
    await userEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await userEvent.type(await screen.findByLabelText("Username"), "wren");
    await userEvent.type(screen.getByLabelText("Password"), "correct horse");
    await userEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect((await screen.findByText("WXYZ-1234")).tagName).toBe("CODE");
    expect(window.location.hash).toBe("#/recovery");
    await userEvent.click(screen.getByRole("checkbox"));
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("You're all set")).toBeTruthy();
  });
});
