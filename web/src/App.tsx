import { useEffect, useState } from "react";
import { subscribe } from "./bridge";
import { getState } from "./commands";
import { navigateTo, useRoute } from "./route";
import type { StateView } from "./types";
import { WelcomeScreen } from "./screens/WelcomeScreen";
import { ServerScreen } from "./screens/ServerScreen";
import { AuthScreen } from "./screens/AuthScreen";
import { RecoveryScreen } from "./screens/RecoveryScreen";
import { StartupScreen } from "./screens/StartupScreen";
import { PeopleTab } from "./tabs/PeopleTab";
import { AddTab } from "./tabs/AddTab";
import { PrivacyTab } from "./tabs/PrivacyTab";
import { SettingsTab } from "./tabs/SettingsTab";

export const TABS = [
  { route: "#/people", label: "People" },
  { route: "#/add", label: "Add" },
  { route: "#/privacy", label: "Privacy" },
  { route: "#/settings", label: "Settings" },
] as const;

export const UPDATE_BANNER =
  "Update required: this version of Hearthwick is too old for the server. Install the latest version to reconnect.";

export function App() {
  const route = useRoute();
  const [state, setState] = useState<StateView | undefined>(undefined);
  const [chosenServer, setChosenServer] = useState<string | undefined>(undefined);
  const [pendingRecoveryCode, setPendingRecoveryCode] = useState<string | undefined>(undefined);

  useEffect(() => {
    let gone = false;
    // A failed first read is not shown: the next "state-changed" fills in.
    getState().then(
      (view) => {
        if (!gone) setState(view);
      },
      () => {},
    );
    const subscriptions = [
      subscribe<StateView>("state-changed", (view) => setState(view)),
      subscribe<unknown>("navigate", (next) => {
        if (typeof next === "string") navigateTo(next);
      }),
    ];
    for (const subscription of subscriptions) subscription.catch(() => {});
    return () => {
      gone = true;
      for (const subscription of subscriptions) {
        subscription.then((stop) => stop()).catch(() => {});
      }
    };
  }, []);

  if (!state) return null;

  switch (route) {
    case "#/welcome":
      return <WelcomeScreen />;
    case "#/server":
      return (
        <ServerScreen
          officialServer={state.officialServer}
          lastServer={state.server}
          onChosen={setChosenServer}
        />
      );
    case "#/auth":
      return (
        <AuthScreen
          server={chosenServer ?? state.server}
          onRecovery={(code) => {
            setPendingRecoveryCode(code);
            navigateTo("#/recovery");
          }}
        />
      );
    case "#/recovery":
      return pendingRecoveryCode !== undefined ? (
        <RecoveryScreen code={pendingRecoveryCode} />
      ) : (
        <StartupScreen />
      );
    case "#/startup":
      return <StartupScreen />;
  }

  if (!state.signedIn) return <WelcomeScreen />;

  const selected = TABS.find((tab) => tab.route === route) ?? TABS[0];
  return (
    <div className="shell">
      {state.connection === "updateRequired" && (
        <div className="banner" role="alert">
          {UPDATE_BANNER}
        </div>
      )}
      <nav className="tabbar" role="tablist">
        {TABS.map((tab) => {
          const active = tab === selected;
          return (
            <a
              key={tab.route}
              href={tab.route}
              role="tab"
              aria-selected={active}
              className={active ? "tab active" : "tab"}
            >
              {tab.label}
              {tab.route === "#/add" && state.incoming.length > 0 && (
                <span className="badge">{String(state.incoming.length)}</span>
              )}
            </a>
          );
        })}
      </nav>
      <div className="content">
        {selected.route === "#/people" && <PeopleTab state={state} />}
        {selected.route === "#/add" && <AddTab state={state} />}
        {selected.route === "#/privacy" && <PrivacyTab state={state} />}
        {selected.route === "#/settings" && <SettingsTab state={state} />}
      </div>
    </div>
  );
}
