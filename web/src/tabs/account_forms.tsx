import { useEffect, useRef, useState, type FormEvent } from "react";
import { useAction } from "../action";
import { changePassword, deleteAccount, regenRecoveryCode, setDisplayName } from "../commands";
import { ErrorMessage } from "../components";
import { trimText } from "../text";

export function DisplayNameForm({ current }: { current: string }) {
  const [text, setText] = useState(current);
  const [saved, setSaved] = useState(false);
  const action = useAction();
  const lastCurrent = useRef(current);

  useEffect(() => {
    if (current !== lastCurrent.current) {
      lastCurrent.current = current;
      setText(current);
    }
  }, [current]);

  const trimmed = trimText(text);
  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    const ok = await action.run(async () => {
      await setDisplayName(trimmed);
      return true;
    });
    setSaved(ok === true);
  };

  return (
    <form className="inline-form" onSubmit={onSubmit}>
      <label className="field grow">
        Display name
        <input
          type="text"
          dir="auto"
          maxLength={32}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setSaved(false);
          }}
        />
      </label>
      <button type="submit" disabled={action.busy || trimmed === "" || trimmed === current}>
        Save
      </button>
      <ErrorMessage message={action.error} />
      {saved && (
        <p className="ok" role="status">
          Saved
        </p>
      )}
    </form>
  );
}

export function PasswordForm() {
  const [oldPassword, setOldPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [changed, setChanged] = useState(false);
  const action = useAction();

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    setChanged(false);
    if (newPassword.length < 10) {
      action.setError("Password must be at least 10 characters");
      return;
    }
    const ok = await action.run(async () => {
      await changePassword(oldPassword, newPassword);
      return true;
    });
    if (ok) {
      setChanged(true);
      setOldPassword("");
      setNewPassword("");
    }
  };

  return (
    <form className="form" onSubmit={onSubmit}>
      <label className="field">
        Current password
        <input
          type="password"
          autoComplete="current-password"
          value={oldPassword}
          onChange={(e) => setOldPassword(e.target.value)}
        />
      </label>
      <label className="field">
        New password
        <input
          type="password"
          autoComplete="new-password"
          value={newPassword}
          onChange={(e) => setNewPassword(e.target.value)}
        />
      </label>
      <ErrorMessage message={action.error} />
      {changed && (
        <p className="ok" role="status">
          Password changed
        </p>
      )}
      <button type="submit" disabled={action.busy || oldPassword === "" || newPassword === ""}>
        Change password
      </button>
    </form>
  );
}

export function RecoveryCodeForm() {
  const [password, setPassword] = useState("");
  const [code, setCode] = useState<string | undefined>(undefined);
  const action = useAction();

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    const reply = await action.run(() => regenRecoveryCode(password));
    if (reply) {
      setCode(reply.recoveryCode);
      setPassword("");
    }
  };

  return (
    <form className="form" onSubmit={onSubmit}>
      <p className="hint">Makes a new recovery code. The old one stops working.</p>
      <label className="field">
        Password
        <input
          type="password"
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <ErrorMessage message={action.error} />
      {code !== undefined && (
        <div className="recovery-code">
          <code>{code}</code>
          <small>Save it now. It is shown once.</small>
        </div>
      )}
      <button type="submit" disabled={action.busy || password === ""}>
        Regenerate recovery code
      </button>
    </form>
  );
}

export function DeleteAccount() {
  const [confirming, setConfirming] = useState(false);
  const [password, setPassword] = useState("");
  const action = useAction();

  if (!confirming) {
    return (
      <button className="danger-outline" onClick={() => setConfirming(true)}>
        Delete account…
      </button>
    );
  }

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void action.run(() => deleteAccount(password));
  };

  return (
    <form className="form" onSubmit={onSubmit}>
      <p className="hint">
        This permanently deletes your account and removes you from your friends' lists.
      </p>
      <label className="field">
        Password to confirm
        <input
          type="password"
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <ErrorMessage message={action.error} />
      <div className="actions">
        <button
          type="button"
          onClick={() => {
            setConfirming(false);
            setPassword("");
          }}
        >
          Cancel
        </button>
        <button className="danger-solid" type="submit" disabled={action.busy || password === ""}>
          Delete my account
        </button>
      </div>
    </form>
  );
}
