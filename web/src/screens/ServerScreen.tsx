import { useState } from "react";
import { useAction } from "../action";
import { checkServer } from "../commands";
import { ErrorMessage } from "../components";
import { navigateTo } from "../route";
import { trimText } from "../text";
import { normalizeServerUrl } from "./server_url";

export interface ServerScreenProps {
  officialServer: string;
  lastServer: string;
  onChosen: (server: string) => void;
}

export function ServerScreen({ officialServer, lastServer, onChosen }: ServerScreenProps) {
  const [custom, setCustom] = useState(false);
  const [customText, setCustomText] = useState(lastServer !== officialServer ? lastServer : "");
  const action = useAction();

  const onContinue = async () => {
    const chosen = custom ? normalizeServerUrl(customText) : officialServer;
    const ok = await action.run(async () => {
      await checkServer(chosen);
      return true;
    });
    if (ok) {
      onChosen(chosen);
      navigateTo("#/auth");
    }
  };

  return (
    <main className="screen">
      <h1>Choose a server</h1>
      <div className="card">
        {custom ? (
          <>
            <label>
              Server URL
              <input
                type="text"
                value={customText}
                placeholder="https://hearthwick.example.com"
                autoFocus
                onChange={(e) => setCustomText(e.target.value)}
              />
            </label>
            <button className="link" onClick={() => setCustom(false)}>
              Use the official server
            </button>
          </>
        ) : (
          <>
            <strong>Official server</strong>
            <small>{officialServer}</small>
            <button className="link" onClick={() => setCustom(true)}>
              Use a custom server
            </button>
          </>
        )}
      </div>
      <ErrorMessage message={action.error} />
      <button
        className="primary"
        disabled={action.busy || (custom && trimText(customText) === "")}
        onClick={onContinue}
      >
        {action.busy ? "Checking…" : "Continue"}
      </button>
    </main>
  );
}
