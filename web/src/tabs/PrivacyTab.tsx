import { useEffect, useState } from "react";
import { useAction } from "../action";
import {
  clearRecentApps,
  getLocalSettings,
  setDefaultVisibility,
  setInvisible,
  unblockUser,
  updateLocalSettings,
} from "../commands";
import { Card, ChipList, ErrorMessage, Toggle } from "../components";
import { sameWithoutCase, shownName } from "../text";
import type { LocalSettings, LocalSettingsPatch, StateView, Visibility } from "../types";
import { committedSeconds, minutesText } from "./minutes";

export function PrivacyTab({ state }: { state: StateView }) {
  const [local, setLocal] = useState<LocalSettings | undefined>(undefined);
  const [minutes, setMinutes] = useState("5");
  const action = useAction();

  useEffect(() => {
    let shown = true;
    getLocalSettings().then(
      (settings) => {
        if (!shown) return;
        setLocal(settings);
        setMinutes(minutesText(settings.idleThresholdSecs));
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  if (!local) return null;

  const sendPatch = async (patch: LocalSettingsPatch) => {
    const saved = await action.run(() => updateLocalSettings(patch));
    if (saved) {
      setLocal(saved);
      setMinutes(minutesText(saved.idleThresholdSecs));
    }
  };

  const commitMinutes = () => {
    const seconds = committedSeconds(minutes);
    if (seconds === undefined) {
      setMinutes(minutesText(local.idleThresholdSecs));
      return;
    }
    setMinutes(String(seconds / 60));
    if (seconds !== local.idleThresholdSecs) void sendPatch({ idleThresholdSecs: seconds });
  };

  const onClearRecent = async () => {
    const drawn = local;
    const ok = await action.run(async () => {
      await clearRecentApps();
      return true;
    });
    if (ok) setLocal({ ...drawn, recentApps: [] });
  };

  const recentShown = local.recentApps.filter(
    (app) => !local.exclusions.some((excluded) => sameWithoutCase(excluded, app)),
  );
  const defaultLevel: Visibility = state.defaultVisibility === "hidden" ? "full" : state.defaultVisibility;

  return (
    <>
      <ErrorMessage message={action.error} />
      <Card>
        <Toggle
          label="Invisible"
          hint="Everyone sees you as offline."
          checked={state.own.invisible}
          onChange={(on) => void action.run(() => setInvisible(on))}
        />
        <Toggle
          label="Share what I'm using"
          hint="Off pauses sharing your app and status."
          checked={!state.own.paused}
          onChange={(on) => void sendPatch({ paused: !on })}
        />
      </Card>
      <Card title="App exclusions">
        <p className="hint">Friends never see these apps; you appear as active instead.</p>
        <ChipList
          items={local.exclusions}
          addLabel="Add an app"
          onChange={(exclusions) => void sendPatch({ exclusions })}
        />
        <div className="recent-head">
          <h3>Recent apps</h3>
          <button className="link" onClick={() => void onClearRecent()}>
            Clear recent apps
          </button>
        </div>
        {recentShown.length === 0 ? (
          <p className="hint">Apps you use will show up here.</p>
        ) : (
          <ul className="chips">
            {recentShown.map((app, index) => (
              <li key={`${index}:${app}`}>
                <button
                  className="chip chip-add"
                  aria-label={`Exclude ${app}`}
                  onClick={() => void sendPatch({ exclusions: [...local.exclusions, app] })}
                >
                  + {app}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card title="Never go idle in">
        <p className="hint">Watching or playing here won't flip you to idle.</p>
        <ChipList
          items={local.neverIdle}
          addLabel="Add an app to never go idle in"
          onChange={(neverIdle) => void sendPatch({ neverIdle })}
        />
      </Card>
      <Card>
        <label className="field">
          Idle after (minutes)
          <input
            type="number"
            min={1}
            max={60}
            value={minutes}
            onChange={(e) => setMinutes(e.target.value)}
            onBlur={commitMinutes}
            onKeyDown={(e) => {
              if (e.key === "Enter") commitMinutes();
            }}
          />
        </label>
        <label className="field">
          Default visibility for new people
          <select
            value={defaultLevel}
            onChange={(e) => {
              const level = e.target.value as Visibility;
              if (level !== defaultLevel) void action.run(() => setDefaultVisibility(level));
            }}
          >
            <option value="full">Full</option>
            <option value="status">Status only</option>
          </select>
        </label>
      </Card>
      <Card title="Blocked users">
        {state.blocks.length === 0 ? (
          <p className="hint">No one is blocked.</p>
        ) : (
          <ul className="rows">
            {state.blocks.map((user) => (
              <li className="row" key={user.id}>
                <span className="row-main">
                  <span className="row-name">{shownName(user)}</span>
                  <span className="row-line">@{user.username}</span>
                </span>
                <button
                  aria-label={`Unblock ${user.username}`}
                  onClick={() => void action.run(() => unblockUser(user.id))}
                >
                  Unblock
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
    </>
  );
}
