import { useEffect, useState } from "react";
import { useAction } from "../action";
import { getAutostart, logOut, setAutostart } from "../commands";
import { Card, ErrorMessage, Toggle } from "../components";
import type { StateView } from "../types";
import { DeleteAccount, DisplayNameForm, PasswordForm, RecoveryCodeForm } from "./account_forms";

export function SettingsTab({ state }: { state: StateView }) {
  const [startAtLogin, setStartAtLogin] = useState<boolean | undefined>(undefined);
  const action = useAction();
  const logOutAction = useAction();

  useEffect(() => {
    let shown = true;
    getAutostart().then(
      (on) => shown && setStartAtLogin(on === true),
      () => shown && setStartAtLogin(false),
    );
    return () => {
      shown = false;
    };
  }, []);

  const onStartAtLogin = async (on: boolean) => {
    const ok = await action.run(async () => {
      await setAutostart(on);
      return true;
    });
    if (ok) setStartAtLogin(on);
  };

  return (
    <>
      <Card>
        <Toggle
          label="Start Hearthwick when I log in"
          checked={startAtLogin === true}
          disabled={startAtLogin === undefined}
          onChange={(on) => void onStartAtLogin(on)}
        />
        <ErrorMessage message={action.error} />
        <label className="field">
          Server
          <input type="text" readOnly value={state.server} />
        </label>
      </Card>
      <Card title="Profile">
        <p className="hint">
          Signed in as @<bdi>{state.me?.username ?? ""}</bdi>
        </p>
        <DisplayNameForm current={state.me?.displayName ?? ""} />
      </Card>
      <Card title="Password">
        <PasswordForm />
      </Card>
      <Card title="Recovery code">
        <RecoveryCodeForm />
      </Card>
      <Card title="Account">
        <ErrorMessage message={logOutAction.error} />
        <div className="actions">
          <button disabled={logOutAction.busy} onClick={() => void logOutAction.run(logOut)}>
            Log out
          </button>
        </div>
        <DeleteAccount />
      </Card>
    </>
  );
}
