import { useState } from "react";
import { useAction } from "../action";
import { closeDashboard, setAutostart } from "../commands";
import { ErrorMessage } from "../components";

export function StartupScreen() {
  const [startAtLogin, setStartAtLogin] = useState(true);
  const action = useAction();
  const onDone = () =>
    action.run(async () => {
      await setAutostart(startAtLogin);
      await closeDashboard();
    });
  return (
    <main className="screen">
      <h1>You're all set</h1>
      <p className="lede">Hearthwick lives in your menu bar. Click it any time to see who's around.</p>
      <label className="check">
        <input
          type="checkbox"
          checked={startAtLogin}
          onChange={(e) => setStartAtLogin(e.target.checked)}
        />
        Start Hearthwick when I log in
      </label>
      <ErrorMessage message={action.error} />
      <button className="primary" disabled={action.busy} onClick={onDone}>
        Done
      </button>
    </main>
  );
}
