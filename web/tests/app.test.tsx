import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App, UPDATE_BANNER } from "../src/App";
import type { StateView } from "../src/types";
import { FakeHost, signedInState, signedOutState } from "./fake_host";

function startAt(hash: string, state: StateView) {
  history.replaceState(null, "", "/dashboard.html" + hash);
  const host = new FakeHost().on("get_state", () => state);
  host.on("get_local_settings", () => new Promise(() => {})).on("get_autostart", () => false);
  const view = render(<App />);
  return { host, view };
}

async function heading() {
  return (await screen.findByRole("heading", { level: 1 })).textContent;
}

function selectedTab() {
  return screen.getAllByRole("tab").find((tab) => tab.getAttribute("aria-selected") === "true");
}

describe("App routes", () => {
  const signInRoutes: [string, string][] = [
    ["", "Hearthwick"],
    ["#/welcome", "Hearthwick"],
    ["#/server", "Choose a server"],
    ["#/recovery", "You're all set"], // no recovery code held in a fresh page
    ["#/startup", "You're all set"],
  ];
  for (const signedIn of [false, true]) {
    for (const [hash, title] of signInRoutes) {
      it(`shows ${title} at "${hash}" when signedIn=${signedIn}`, async () => {
        startAt(hash, signedIn ? signedInState() : signedOutState());
        expect(await heading()).toBe(title);
        expect(document.querySelector(".shell")).toBeNull();
      });
    }
  }

  it("shows the account form at #/auth signed in or not", async () => {
    startAt("#/auth", signedInState());
    expect(await screen.findByRole("button", { name: "Create account" })).toBeTruthy();
  });

  for (const hash of ["#/people", "#/settings", "#/people/u-42", "#/nowhere"]) {
    it(`falls back to the welcome screen at ${hash} while signed out, keeping the hash`, async () => {
      startAt(hash, signedOutState());
      expect(await heading()).toBe("Hearthwick");
      expect(window.location.hash).toBe(hash);
    });
  }

  const tabRoutes: [string, string][] = [
    ["#/people", "People"],
    ["#/people/u-42", "People"],
    ["#/elsewhere", "People"],
    ["#/add", "Add"],
    ["#/privacy", "Privacy"],
    ["#/settings", "Settings"],
  ];
  for (const [hash, label] of tabRoutes) {
    it(`selects the ${label} tab at ${hash} while signed in`, async () => {
      startAt(hash, signedInState());
      await screen.findAllByRole("tab");
      const tab = selectedTab()!;
      expect(tab.textContent).toBe(label);
      expect(tab.className).toBe("tab active");
      const others = screen.getAllByRole("tab").filter((t) => t !== tab);
      expect(others.map((t) => t.className)).toEqual(["tab", "tab", "tab"]);
      expect(screen.getAllByRole("tab").map((t) => t.getAttribute("href"))).toEqual([
        "#/people",
        "#/add",
        "#/privacy",
        "#/settings",
      ]);
    });
  }
});

describe("App state", () => {
  it("renders nothing until a state view arrives, then follows state-changed", async () => {
    history.replaceState(null, "", "/dashboard.html#/people");
    const host = new FakeHost().on("get_state", () => new Promise(() => {}));
    const { container } = render(<App />);
    await waitFor(() => expect(host.listening("state-changed")).toHaveLength(1));
    expect(container.innerHTML).toBe("");
    act(() => host.emit("state-changed", signedInState()));
    expect(await screen.findByText("No one here yet.")).toBeTruthy();
    act(() => host.emit("state-changed", signedOutState()));
    expect(await heading()).toBe("Hearthwick");
    expect(window.location.hash).toBe("#/people");
  });

  it("shows the badge with the number of incoming requests, and none without", async () => {
    const request = (id: string) => ({ id, user: { id, username: id, displayName: "" }, createdAt: 0 });
    const { host } = startAt("#/people", signedInState({ incoming: [request("a"), request("b")] }));
    const addTab = (await screen.findAllByRole("tab"))[1];
    expect(addTab.querySelector(".badge")?.textContent).toBe("2");
    expect(addTab.textContent).toBe("Add2");
    act(() => host.emit("state-changed", signedInState()));
    await waitFor(() => expect(document.querySelector(".badge")).toBeNull());
  });

  it("shows the update banner exactly while an update is required", async () => {
    const { host } = startAt("#/people", signedInState({ connection: "updateRequired" }));
    expect((await screen.findByRole("alert")).textContent).toBe(UPDATE_BANNER);
    expect(document.querySelector(".shell")!.firstElementChild!.className).toBe("banner");
    expect(screen.getAllByRole("tab")).toHaveLength(4);
    act(() => host.emit("state-changed", signedInState({ connection: "offline" })));
    await waitFor(() => expect(document.querySelector(".banner")).toBeNull());
  });

  it("moves on navigate events and ignores one for the current route", async () => {
    const { host } = startAt("#/people", signedInState());
    await screen.findAllByRole("tab");
    await waitFor(() => expect(host.listening("navigate")).toHaveLength(1));
    let changes = 0;
    window.addEventListener("hashchange", () => changes++);
    act(() => host.emit("navigate", "#/people"));
    act(() => host.emit("navigate", "#/settings"));
    await waitFor(() => expect(selectedTab()!.textContent).toBe("Settings"));
    expect(window.location.hash).toBe("#/settings");
    expect(changes).toBe(1);
  });

  it("keeps the People tab's state between #/people and a person's route", async () => {
    const person = {
      user: { id: "p1", username: "ash", displayName: "Ash" },
      presence: {
        id: "p1", username: "ash", displayName: "Ash", state: "online" as const,
        app: null, appSince: null, idleSince: null, lastSeen: null,
      },
      line: "Online",
      visibility: "full" as const,
      isFriend: true,
    };
    startAt("#/people", signedInState({ people: [person] }));
    (await screen.findByRole("button", { name: "Actions for Ash" })).click();
    await screen.findByRole("menu");
    window.location.hash = "#/people/p1";
    await waitFor(() => expect(window.location.hash).toBe("#/people/p1"));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByRole("menu")).toBeTruthy();
  });

  it("starts a tab afresh after switching away and back", async () => {
    startAt("#/add", signedInState());
    const field = (await screen.findByRole("textbox", { name: "Username" })) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "robin" } });
    window.location.hash = "#/people";
    await screen.findByText("No one here yet.");
    window.location.hash = "#/add";
    const again = (await screen.findByRole("textbox", { name: "Username" })) as HTMLInputElement;
    expect(again.value).toBe("");
  });

  it("ends both subscriptions when it goes away", async () => {
    const { host, view } = startAt("#/welcome", signedOutState());
    await heading();
    await waitFor(() => expect(host.listening("navigate")).toHaveLength(1));
    view.unmount();
    await waitFor(() => {
      expect(host.listening("state-changed")).toHaveLength(0);
      expect(host.listening("navigate")).toHaveLength(0);
    });
  });
});
