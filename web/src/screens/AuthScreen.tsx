import { useState, type FormEvent } from "react";
import { useAction } from "../action";
import { logIn, recover, signUp } from "../commands";
import { ErrorMessage } from "../components";
import { navigateTo } from "../route";

type Mode = "signup" | "login" | "recover";

export const SHORT_PASSWORD = "Password must be at least 10 characters";

export interface AuthScreenProps {
  server: string;
  onRecovery: (code: string) => void;
}

export function AuthScreen({ server, onRecovery }: AuthScreenProps) {
  const [mode, setModeValue] = useState<Mode>("signup");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [recoveryCode, setRecoveryCode] = useState("");
  const action = useAction();

  const setMode = (next: Mode) => {
    setModeValue(next);
    action.setError(undefined);
  };

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    // Length in UTF-16 units, as the field reports it; the program counts again.
    if (mode !== "login" && password.length < 10) {
      action.setError(SHORT_PASSWORD);
      return;
    }
    if (mode === "login") {
      const ok = await action.run(async () => {
        await logIn(server, username, password);
        return true;
      });
      if (ok) navigateTo("#/startup");
      return;
    }
    const reply = await action.run(() =>
      mode === "signup"
        ? signUp(server, username, password)
        : recover(server, username, recoveryCode, password),
    );
    if (reply) onRecovery(reply.recoveryCode);
  };

  const tab = (label: string, target: Mode, selected: boolean) => (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      className={selected ? "tab active" : "tab"}
      onClick={() => setMode(target)}
    >
      {label}
    </button>
  );

  return (
    <main className="screen">
      <div role="tablist" className="tabs">
        {tab("Sign up", "signup", mode === "signup")}
        {tab("Log in", "login", mode !== "signup")}
      </div>
      <form className="card form" onSubmit={onSubmit}>
        {mode === "recover" && (
          <p className="hint">Enter your recovery code and choose a new password.</p>
        )}
        <label>
          Username
          <input
            type="text"
            autoCapitalize="none"
            autoComplete="username"
            value={username}
            onChange={(e) => setUsername(e.target.value)}
          />
        </label>
        {mode === "recover" && (
          <label>
            Recovery code
            <input
              type="text"
              autoComplete="off"
              value={recoveryCode}
              onChange={(e) => setRecoveryCode(e.target.value)}
            />
          </label>
        )}
        <label>
          {mode === "recover" ? "New password" : "Password"}
          <input
            type="password"
            autoComplete={mode === "login" ? "current-password" : "new-password"}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {mode !== "login" && (
          <small>At least 10 characters. Usernames: a–z, 0–9 and _, 3–20 characters.</small>
        )}
        <ErrorMessage message={action.error} />
        <button className="primary" type="submit" disabled={action.busy}>
          {mode === "signup" ? "Create account" : mode === "login" ? "Log in" : "Reset password"}
        </button>
        {mode === "login" && (
          <button className="link" type="button" onClick={() => setMode("recover")}>
            Forgot password?
          </button>
        )}
        {mode === "recover" && (
          <button className="link" type="button" onClick={() => setMode("login")}>
            Back to log in
          </button>
        )}
      </form>
    </main>
  );
}
