// Names and app names come from other people and other programs; each is shown
// in a bidirectional isolate of its own so a right-to-left name keeps its
// punctuation at the right end and an override in it cannot reorder what follows.
import { act, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { describe, expect, it } from "vitest";
import { ChipList } from "../src/components";
import { AddTab } from "../src/tabs/AddTab";
import { PeopleTab } from "../src/tabs/PeopleTab";
import { PrivacyTab } from "../src/tabs/PrivacyTab";
import { SettingsTab } from "../src/tabs/SettingsTab";
import type { LocalSettings, PersonView } from "../src/types";
import { FakeHost, signedInState } from "./fake_host";

const RTL = "מיכאל בן-דוד מירושלים!";
const OVERRIDE = "Eve\u202E";

function person(id: string, username: string, displayName: string): PersonView {
  return {
    user: { id, username, displayName },
    presence: { id, username, displayName, state: "online", app: null, appSince: null, idleSince: null, lastSeen: null },
    line: "Online",
    visibility: "full",
    isFriend: true,
  };
}

const local: LocalSettings = {
  serverUrl: "https://presence.hearthwick.app",
  deviceId: "d-1",
  idleThresholdSecs: 300,
  exclusions: [RTL],
  neverIdle: [OVERRIDE],
  nameOverrides: {},
  recentApps: ["ויקיפדיה"],
  paused: false,
};

// Elements whose whole text is one isolate: <bdi>, or any element with dir="auto".
const isolates = () => Array.from(document.querySelectorAll("bdi, [dir='auto']")).map((e) => e.textContent);

const cases: { name: string; ui: () => ReactElement; texts: string[] }[] = [
  {
    name: "People rows: display names and a user name shown in their place",
    ui: () => <PeopleTab state={signedInState({ people: [person("a", "avi", RTL), person("b", OVERRIDE, "")] })} />,
    texts: [RTL, OVERRIDE],
  },
  {
    name: "request rows: names and the user names after the at sign",
    ui: () => (
      <AddTab
        state={signedInState({
          incoming: [{ id: "r1", user: { id: "u1", username: "dov", displayName: RTL }, createdAt: 0 }],
          outgoing: [{ id: "r2", user: { id: "u2", username: OVERRIDE, displayName: "" }, createdAt: 0 }],
        })}
      />
    ),
    texts: [RTL, "dov", OVERRIDE],
  },
  {
    name: "Privacy: chips, recent apps, blocked users",
    ui: () => <PrivacyTab state={signedInState({ blocks: [{ id: "b1", username: "noa", displayName: RTL }] })} />,
    texts: [RTL, OVERRIDE, "ויקיפדיה", "noa"],
  },
  {
    name: "Settings: the signed-in user name",
    ui: () => <SettingsTab state={signedInState({ me: { id: "u-me", username: OVERRIDE, displayName: RTL } })} />,
    texts: [OVERRIDE],
  },
];

describe("given text in its own isolate", () => {
  for (const c of cases) {
    it(c.name, async () => {
      new FakeHost().on("get_local_settings", () => local).on("get_autostart", () => false);
      render(c.ui());
      await act(async () => {});
      const found = isolates();
      for (const text of c.texts) expect(found, text).toContain(text);
    });
  }

  it("lets typed names and the display name take their own direction", async () => {
    new FakeHost().on("get_autostart", () => false);
    render(
      <>
        <ChipList items={[]} addLabel="Add an app" onChange={() => {}} />
        <SettingsTab state={signedInState({ me: { id: "u-me", username: "avi", displayName: RTL } })} />
      </>,
    );
    await act(async () => {});
    expect(screen.getByRole("textbox", { name: "Add an app" }).getAttribute("dir")).toBe("auto");
    expect(screen.getByRole("textbox", { name: "Display name" }).getAttribute("dir")).toBe("auto");
  });
});
