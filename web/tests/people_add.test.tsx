import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { AddTab } from "../src/tabs/AddTab";
import { FIRST_ROWS, PeopleTab, ROWS_PER_FRAME, sortPeople } from "../src/tabs/PeopleTab";
import type { FriendRequest, PersonView, PresenceState } from "../src/types";
import { FakeHost, fail, signedInState } from "./fake_host";

function person(id: string, displayName: string, state: PresenceState, extra: Partial<PersonView> = {}): PersonView {
  const username = id.toLowerCase();
  return {
    user: { id, username, displayName },
    presence: { id, username, displayName, state, app: null, appSince: null, idleSince: null, lastSeen: null },
    line: state === "online" ? "Online" : state === "idle" ? "Idle" : "Offline",
    visibility: "full",
    isFriend: true,
    ...extra,
  };
}

function request(id: string, username: string, displayName = ""): FriendRequest {
  return { id, user: { id: "u-" + id, username, displayName }, createdAt: 0 };
}

describe("PeopleTab", () => {
  it("sorts by presence, then display name in the locale's order, stably", () => {
    const people = [
      person("O1", "Zed", "offline"),
      person("I1", "Bea", "idle"),
      person("N1", "Bob", "online"),
      person("N2", "alice", "online"),
      person("N3", "", "online"),
      person("N4", "Émile", "online"),
      person("N5", "Bob", "online"),
    ];
    const before = people.map((p) => p.user.id);
    expect(sortPeople(people).map((p) => p.user.id)).toEqual(["N3", "N2", "N1", "N5", "N4", "I1", "O1"]);
    expect(people.map((p) => p.user.id)).toEqual(before);
  });

  it("shows rows with the dot, the shown name and the line as given", () => {
    const p = person("X", "", "idle", { line: "Idle · 5m <i>" });
    render(<PeopleTab state={signedInState({ people: [p] })} />);
    const row = document.querySelector("li.row")!;
    expect(row.querySelector(".dot")!.className).toBe("dot idle");
    expect(row.querySelector(".dot")!.getAttribute("aria-label")).toBe("idle");
    expect(row.querySelector(".row-name")!.textContent).toBe("x");
    expect(row.querySelector(".row-line")!.textContent).toBe("Idle · 5m <i>");
    expect(screen.getByRole("button", { name: "Actions for x" }).getAttribute("aria-expanded")).toBe("false");
  });

  it("shows the empty state with a link to the Add tab", () => {
    render(<PeopleTab state={signedInState()} />);
    expect(screen.getByText("No one here yet.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Add" }).getAttribute("href")).toBe("#/add");
    expect(document.querySelector(".empty")!.textContent).toBe("No one here yet.Add a friend from the Add tab.");
    expect(document.querySelector("ul.rows")).toBeNull();
  });

  it("offers the visibility levels with one check, remove only for friends, and block", async () => {
    render(
      <PeopleTab
        state={signedInState({
          people: [person("F", "Fern", "online", { visibility: "status" }), person("S", "Sol", "online", { isFriend: false })],
        })}
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Actions for Fern" }));
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitemradio").map((b) => [b.textContent, b.getAttribute("aria-checked")])).toEqual([
      ["Full", "false"],
      ["✓ Status only", "true"],
      ["Hidden", "false"],
    ]);
    expect(within(menu).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Remove friend", "Block"]);
    await userEvent.click(screen.getByRole("button", { name: "Actions for Sol" }));
    const menus = screen.getAllByRole("menu");
    expect(menus).toHaveLength(2);
    expect(within(menus[1]).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Block"]);
    expect(within(menus[1]).getByText("Block").className).toBe("danger");
  });

  it("closes the menu and runs the chosen command, showing a failure in the row", async () => {
    const host = new FakeHost()
      .on("set_visibility", () => null)
      .on("remove_friend", () => fail("You're not signed in", "not_signed_in"))
      .on("block_user", () => null);
    render(<PeopleTab state={signedInState({ people: [person("F", "Fern", "online", { visibility: "status" })] })} />);
    const actions = screen.getByRole("button", { name: "Actions for Fern" });
    await userEvent.click(actions);
    await userEvent.click(screen.getByRole("menuitemradio", { name: "✓ Status only" }));
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(actions);
    await userEvent.click(screen.getByRole("menuitem", { name: "Remove friend" }));
    expect((await screen.findByRole("alert")).textContent).toBe("You're not signed in");
    await userEvent.click(actions);
    await userEvent.click(screen.getByRole("menuitem", { name: "Block" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(host.calls).toEqual([
      { cmd: "set_visibility", args: { userId: "F", level: "status" } },
      { cmd: "remove_friend", args: { userId: "F" } },
      { cmd: "block_user", args: { userId: "F" } },
    ]);
  });
});

describe("PeopleTab with a new state view", () => {
  // Each state view arrives as new objects; one shown field changes per case.
  const fern = () => person("F", "Fern", "online", { line: "Firefox" });
  const rowOf = (name: string) => screen.getByRole("button", { name: `Actions for ${name}` }).closest("li")!;
  const menuOf = (name: string) => within(rowOf(name)).getByRole("menu");
  const cases: { name: string; change: (p: PersonView) => void; shown: () => void }[] = [
    { name: "display name", change: (p) => (p.user.displayName = "Fern W"), shown: () => expect(rowOf("Fern W").querySelector(".row-name")!.textContent).toBe("Fern W") },
    { name: "user name under an empty display name", change: (p) => ((p.user.displayName = ""), (p.user.username = "fw")), shown: () => expect(rowOf("fw").querySelector(".row-name")!.textContent).toBe("fw") },
    { name: "presence", change: (p) => (p.presence.state = "offline"), shown: () => expect(rowOf("Fern").querySelector(".dot")!.className).toBe("dot offline") },
    { name: "status line", change: (p) => (p.line = "Idle · 3m"), shown: () => expect(rowOf("Fern").querySelector(".row-line")!.textContent).toBe("Idle · 3m") },
    { name: "visibility", change: (p) => (p.visibility = "hidden"), shown: () => expect(within(menuOf("Fern")).getByRole("menuitemradio", { name: "✓ Hidden" })).toBeTruthy() },
    { name: "friendship", change: (p) => (p.isFriend = false), shown: () => expect(within(menuOf("Fern")).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Block"]) },
  ];
  for (const c of cases) {
    it(`shows a changed ${c.name} and keeps the row's open menu`, async () => {
      const others = [person("A", "Ash", "idle"), person("Z", "Zed", "online")];
      const { rerender } = render(<PeopleTab state={signedInState({ people: [fern(), ...others] })} />);
      await userEvent.click(screen.getByRole("button", { name: "Actions for Fern" }));
      const next = structuredClone([fern(), ...others]);
      c.change(next[0]);
      rerender(<PeopleTab state={signedInState({ people: next })} />);
      c.shown();
      const name = shownNameOf(next[0]);
      expect(rowOf(name).querySelector("button.icon")!.getAttribute("aria-expanded")).toBe("true");
      expect(Array.from(document.querySelectorAll(".row-name")).map((e) => e.textContent)).toEqual(
        sortPeople(next).map(shownNameOf),
      );
    });
  }
});

const shownNameOf = (p: PersonView) => p.user.displayName || p.user.username;

describe("PeopleTab with a long list", () => {
  const crowd = (count: number, from = 0) =>
    Array.from({ length: count }, (_, i) => {
      const n = String(from + i).padStart(5, "0");
      return person(`P${n}`, `Person ${n}`, (["offline", "online", "idle"] as const)[(from + i) % 3]);
    });
  const names = () => Array.from(document.querySelectorAll(".row-name"), (e) => e.textContent);

  it("draws a screenful first, then the rest a slice a frame, in order, also across a new state view", async () => {
    const total = FIRST_ROWS + 3 * ROWS_PER_FRAME + 7;
    const people = crowd(total);
    const { rerender } = render(<PeopleTab state={signedInState({ people })} />);
    expect(names()).toEqual(sortPeople(people).slice(0, FIRST_ROWS).map(shownNameOf));
    await waitFor(() => expect(names().length).toBeGreaterThan(FIRST_ROWS));
    expect(names().length).toBeLessThan(total);
    const grown = [...people, ...crowd(5, total)];
    rerender(<PeopleTab state={signedInState({ people: grown })} />);
    await waitFor(() => expect(names().length).toBe(grown.length), { timeout: 30000 });
    expect(names()).toEqual(sortPeople(grown).map(shownNameOf));
  });
});


describe("AddTab", () => {
  const field = () => screen.getByRole("textbox", { name: "Username" }) as HTMLInputElement;
  const send = () => screen.getByRole("button", { name: "Send request" }) as HTMLButtonElement;

  const results: [string, string][] = [
    ["accepted", "You're now friends"],
    ["sent", "Request sent"],
    ["pending", "Request sent"],
  ];
  for (const [status, text] of results) {
    it(`shows "${text}" for the status "${status}" and empties the field`, async () => {
      const host = new FakeHost().on("send_friend_request", () => ({ status }));
      render(<AddTab state={signedInState()} />);
      await userEvent.type(field(), "  robin  {Enter}");
      expect((await screen.findByRole("status")).textContent).toBe(text);
      expect(screen.getByRole("status").className).toBe("ok");
      expect(field().value).toBe("");
      expect(host.callsOf("send_friend_request")).toEqual([{ username: "robin" }]);
    });
  }

  it("disables sending for a blank field and while a request runs", async () => {
    const host = new FakeHost();
    const pending = host.hold("send_friend_request");
    render(<AddTab state={signedInState()} />);
    expect(field().placeholder).toBe("Their exact username");
    expect(send().disabled).toBe(true);
    await userEvent.type(field(), "   ");
    expect(send().disabled).toBe(true);
    await userEvent.type(field(), "x");
    await userEvent.click(send());
    expect(send().disabled).toBe(true);
    await act(async () => pending.resolve({ status: "sent" }));
    await screen.findByRole("status");
  });

  it("keeps the text on failure and clears the error when typing", async () => {
    new FakeHost().on("send_friend_request", () => fail("No such user", "not_found"));
    render(<AddTab state={signedInState()} />);
    await userEvent.type(field(), "ghost{Enter}");
    expect((await screen.findByRole("alert")).textContent).toBe("No such user");
    expect(field().value).toBe("ghost");
    expect(screen.queryByRole("status")).toBeNull();
    await userEvent.type(field(), "s");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lists incoming and sent requests in cards only when there are some", async () => {
    const { rerender } = render(<AddTab state={signedInState()} />);
    expect(screen.queryByText("Incoming requests")).toBeNull();
    expect(screen.queryByText("Sent requests")).toBeNull();
    rerender(<AddTab state={signedInState({ incoming: [request("r1", "kit", "Kit")], outgoing: [request("r2", "lee")] })} />);
    const sent = screen.getByText("Sent requests").closest("section")!;
    expect(within(sent).getByText("Pending").className).toBe("row-line");
    expect(within(sent).queryAllByRole("button")).toHaveLength(0);
    expect(sent.querySelector(".row-name")!.textContent).toBe("lee");
    const incoming = screen.getByText("Incoming requests").closest("section")!;
    expect(incoming.querySelector(".row-name")!.textContent).toBe("Kit");
    expect(incoming.querySelector(".row-main .row-line")!.textContent).toBe("@kit");
    expect(within(incoming).getByRole("button", { name: "Accept kit" }).textContent).toBe("Accept");
  });

  it("disables both buttons of one request while either runs, not those of others", async () => {
    const host = new FakeHost();
    const accept = host.hold("accept_request");
    render(<AddTab state={signedInState({ incoming: [request("r1", "kit"), request("r2", "moss")] })} />);
    await userEvent.click(screen.getByRole("button", { name: "Accept kit" }));
    const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
    expect(button("Accept kit").disabled).toBe(true);
    expect(button("Decline kit").disabled).toBe(true);
    expect(button("Accept moss").disabled).toBe(false);
    await act(async () => accept.reject({ code: "x", message: "Request is gone" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Request is gone");
    expect(button("Decline kit").disabled).toBe(false);
    host.on("decline_request", () => null);
    await userEvent.click(button("Decline moss"));
    expect(host.calls).toEqual([
      { cmd: "accept_request", args: { id: "r1" } },
      { cmd: "decline_request", args: { id: "r2" } },
    ]);
  });
});
