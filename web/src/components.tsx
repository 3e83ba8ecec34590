import { useState, type KeyboardEvent, type ReactNode } from "react";
import { sameWithoutCase, trimText } from "./text";

export function ErrorMessage({ message }: { message?: string | null }) {
  if (typeof message !== "string" || message === "") return null;
  return (
    <p className="error" role="alert">
      {message}
    </p>
  );
}

export interface ToggleProps {
  label: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  hint?: string;
  disabled?: boolean;
}

export function Toggle({ label, checked, onChange, hint, disabled }: ToggleProps) {
  return (
    <label className="toggle">
      <span className="toggle-text">
        <span>{label}</span>
        {typeof hint === "string" && hint !== "" && <small>{hint}</small>}
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}

export function Card({ title, children }: { title?: string; children?: ReactNode }) {
  return (
    <section className="card">
      {typeof title === "string" && title !== "" && <h2>{title}</h2>}
      {children}
    </section>
  );
}

export interface ChipListProps {
  items: string[];
  addLabel: string;
  onChange: (items: string[]) => void;
}

export function ChipList({ items, addLabel, onChange }: ChipListProps) {
  const [typed, setTyped] = useState("");
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // Enter that confirms an input-method composition is not an add.
    // WebKit reports that Enter with key code 229 instead of isComposing.
    if (e.key !== "Enter" || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    const text = trimText(typed);
    if (text !== "" && !items.some((item) => sameWithoutCase(item, text))) {
      onChange([...items, text]);
    }
    setTyped("");
  };
  return (
    <div className="chips-block">
      <ul className="chips">
        {items.map((item, index) => (
          <li className="chip" key={`${index}:${item}`}>
            <bdi>{item}</bdi>
            <button
              type="button"
              aria-label={`Remove ${item}`}
              onClick={() => onChange(items.filter((other) => other !== item))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <input
        aria-label={addLabel}
        placeholder={addLabel}
        dir="auto"
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}
