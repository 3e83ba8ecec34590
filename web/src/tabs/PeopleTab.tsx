import { memo, useEffect, useMemo, useState } from "react";
import { useAction } from "../action";
import { blockUser, removeFriend, setVisibility } from "../commands";
import { ErrorMessage } from "../components";
import { shownName } from "../text";
import type { PersonView, StateView, Visibility } from "../types";

export const PRESENCE_ORDER: Record<string, number> = { online: 0, idle: 1, offline: 2 };

export const VISIBILITY_OPTIONS: ReadonlyArray<{ value: Visibility; label: string }> = [
  { value: "full", label: "Full" },
  { value: "status", label: "Status only" },
  { value: "hidden", label: "Hidden" },
];

// What localeCompare does with no arguments, without building it again for
// every comparison of a long list.
const collator = new Intl.Collator();

// Presence first, then display names in the locale's order; the sort is stable.
export function sortPeople(people: readonly PersonView[]): PersonView[] {
  return [...people].sort(
    (a, b) =>
      (PRESENCE_ORDER[a.presence.state] ?? 0) - (PRESENCE_ORDER[b.presence.state] ?? 0) ||
      collator.compare(a.user.displayName, b.user.displayName),
  );
}

// A long list is drawn a screenful first and then a slice each frame, so that
// neither the first paint nor any frame after it waits for thousands of rows.
export const FIRST_ROWS = 100;
export const ROWS_PER_FRAME = 250;

function useRowsDrawn(total: number): number {
  const [drawn, setDrawn] = useState(FIRST_ROWS);
  const shown = Math.min(total, drawn);
  useEffect(() => {
    if (shown >= total) return;
    const frame = requestAnimationFrame(() => setDrawn(shown + ROWS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [shown, total]);
  return shown;
}

export function PeopleTab({ state }: { state: StateView }) {
  const sorted = useMemo(() => sortPeople(state.people), [state.people]);
  const drawn = useRowsDrawn(sorted.length);
  if (sorted.length === 0) {
    return (
      <div className="empty">
        <p>No one here yet.</p>
        <p>
          Add a friend from the <a href="#/add">Add</a> tab.
        </p>
      </div>
    );
  }
  return (
    <ul className="rows people-list">
      {sorted.slice(0, drawn).map((person) => (
        <PersonRow key={person.user.id} person={person} />
      ))}
    </ul>
  );
}

// Every state view arrives as new objects: a row is drawn again only when
// something it shows has changed, so a new state view costs the rows that did.
function sameRow(a: { person: PersonView }, b: { person: PersonView }): boolean {
  const p = a.person;
  const q = b.person;
  return (
    p === q ||
    (p.user.id === q.user.id &&
      p.user.displayName === q.user.displayName &&
      p.user.username === q.user.username &&
      p.presence.state === q.presence.state &&
      p.line === q.line &&
      p.visibility === q.visibility &&
      p.isFriend === q.isFriend)
  );
}

export const PersonRow = memo(function PersonRow({ person }: { person: PersonView }) {
  const [open, setOpen] = useState(false);
  const action = useAction();
  const name = shownName(person.user);
  const userId = person.user.id;
  const choose = (step: () => Promise<unknown>) => {
    setOpen(false);
    void action.run(step);
  };
  const state = person.presence.state;
  return (
    <li className="row">
      <span className={`dot ${state}`} aria-label={state} />
      <span className="row-main">
        <span className="row-name" dir="auto">
          {name}
        </span>
        <span className="row-line">{person.line}</span>
      </span>
      <button
        className="icon"
        aria-label={`Actions for ${name}`}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        ⋯
      </button>
      {open && (
        <div className="menu" role="menu">
          <div className="menu-title">Visibility</div>
          {VISIBILITY_OPTIONS.map((option) => {
            const checked = option.value === person.visibility;
            return (
              <button
                key={option.value}
                role="menuitemradio"
                aria-checked={checked}
                onClick={() => choose(() => setVisibility(userId, option.value))}
              >
                {checked ? `✓ ${option.label}` : option.label}
              </button>
            );
          })}
          <hr />
          {person.isFriend && (
            <button role="menuitem" onClick={() => choose(() => removeFriend(userId))}>
              Remove friend
            </button>
          )}
          <button role="menuitem" className="danger" onClick={() => choose(() => blockUser(userId))}>
            Block
          </button>
        </div>
      )}
      <ErrorMessage message={action.error} />
    </li>
  );
}, sameRow);
