import { useEffect, useRef, useState } from "react";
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
import type { LocalSettings, LocalSettingsPatch, StateView, User, Visibility } from "../types";
import { committedSeconds, minutesText } from "./minutes";

// The values the user edits, as last sent: every later edit builds on these,
// not on the last reply, so quick edits all reach the program.
type Edits = Pick<LocalSettings, "exclusions" | "neverIdle" | "idleThresholdSecs">;
type Due = Record<keyof Edits, number>;

function editsOf(settings: LocalSettings): Edits {
  const { exclusions, neverIdle, idleThresholdSecs } = settings;
  return { exclusions, neverIdle, idleThresholdSecs };
}

// A value no reply is due for any more shows as the program holds it.
function settled(made: Edits, copy: LocalSettings, due: Due): Edits {
  return {
    exclusions: due.exclusions > 0 ? made.exclusions : copy.exclusions,
    neverIdle: due.neverIdle > 0 ? made.neverIdle : copy.neverIdle,
    idleThresholdSecs: due.idleThresholdSecs > 0 ? made.idleThresholdSecs : copy.idleThresholdSecs,
  };
}

export function PrivacyTab({ state }: { state: StateView }) {
  const [local, setLocal] = useState<LocalSettings | undefined>(undefined);
  const [edits, setEdits] = useState<Edits | undefined>(undefined);
  const [minutes, setMinutes] = useState("5");
  const action = useAction();
  // Mirrors of the two states, read by handlers that run before the next render.
  const copy = useRef<LocalSettings | undefined>(undefined);
  const made = useRef<Edits | undefined>(undefined);
  const due = useRef<Due>({ exclusions: 0, neverIdle: 0, idleThresholdSecs: 0 });
  // The minutes were typed in and not yet committed: a reply must not undo them.
  const typing = useRef(false);

  const keepCopy = (settings: LocalSettings) => {
    copy.current = settings;
    setLocal(settings);
  };
  const keepEdits = (next: Edits) => {
    made.current = next;
    setEdits(next);
  };

  useEffect(() => {
    let shown = true;
    getLocalSettings().then(
      (settings) => {
        if (!shown) return;
        keepCopy(settings);
        keepEdits(editsOf(settings));
        setMinutes(minutesText(settings.idleThresholdSecs));
      },
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  if (!local || !edits) return null;

  const sendPatch = async (patch: LocalSettingsPatch) => {
    const last = made.current!;
    const sent: Edits = {
      exclusions: patch.exclusions ?? last.exclusions,
      neverIdle: patch.neverIdle ?? last.neverIdle,
      idleThresholdSecs: patch.idleThresholdSecs ?? last.idleThresholdSecs,
    };
    const keys = (Object.keys(due.current) as (keyof Edits)[]).filter((key) => patch[key] !== undefined);
    for (const key of keys) due.current[key]++;
    keepEdits(sent);
    const saved = await action.run(() => updateLocalSettings(patch));
    for (const key of keys) due.current[key]--;
    if (saved) keepCopy(saved);
    const next = settled(made.current!, copy.current!, due.current);
    keepEdits(next);
    // A threshold still on its way is not undone by an older reply.
    if (saved && !typing.current) setMinutes(minutesText(next.idleThresholdSecs));
  };

  const commitMinutes = () => {
    typing.current = false;
    const current = made.current!.idleThresholdSecs;
    const seconds = committedSeconds(minutes);
    if (seconds === undefined) {
      setMinutes(minutesText(current));
      return;
    }
    setMinutes(String(seconds / 60));
    if (seconds !== current) void sendPatch({ idleThresholdSecs: seconds });
  };

  const onClearRecent = async () => {
    const ok = await action.run(async () => {
      await clearRecentApps();
      return true;
    });
    // Over the copy as it is now: a reply that came in meanwhile stays.
    if (ok) keepCopy({ ...copy.current!, recentApps: [] });
  };

  const recentShown = local.recentApps.filter(
    (app) => !edits.exclusions.some((excluded) => sameWithoutCase(excluded, app)),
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
          items={edits.exclusions}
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
                  onClick={() => void sendPatch({ exclusions: [...made.current!.exclusions, app] })}
                >
                  + <bdi>{app}</bdi>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card title="Never go idle in">
        <p className="hint">Watching or playing here won't flip you to idle.</p>
        <ChipList
          items={edits.neverIdle}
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
            onChange={(e) => {
              typing.current = true;
              setMinutes(e.target.value);
            }}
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
              <BlockedRow key={user.id} user={user} />
            ))}
          </ul>
        )}
      </Card>
    </>
  );
}

// Its own action, so a failed unblock shows beside its button rather than
// at the top of the tab, out of sight below the fold.
function BlockedRow({ user }: { user: User }) {
  const action = useAction();
  return (
    <li className="row">
      <span className="row-main">
        <span className="row-name" dir="auto">
          {shownName(user)}
        </span>
        <span className="row-line">
          @<bdi>{user.username}</bdi>
        </span>
      </span>
      <button aria-label={`Unblock ${user.username}`} onClick={() => void action.run(() => unblockUser(user.id))}>
        Unblock
      </button>
      <ErrorMessage message={action.error} />
    </li>
  );
}
