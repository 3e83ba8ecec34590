import { useState, type FormEvent } from "react";
import { useAction } from "../action";
import { acceptRequest, declineRequest, sendFriendRequest } from "../commands";
import { Card, ErrorMessage } from "../components";
import { shownName, trimText } from "../text";
import type { FriendRequest, StateView } from "../types";

export function AddTab({ state }: { state: StateView }) {
  const [field, setField] = useState("");
  const [result, setResult] = useState<string | undefined>(undefined);
  const action = useAction();

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    const username = trimText(field);
    if (username === "") return;
    setResult(undefined);
    const reply = await action.run(() => sendFriendRequest(username));
    if (reply) {
      setResult(reply.status === "accepted" ? "You're now friends" : "Request sent");
      setField("");
    }
  };

  return (
    <>
      <Card title="Add a friend">
        <form className="inline-form" onSubmit={onSubmit}>
          <input
            aria-label="Username"
            placeholder="Their exact username"
            autoCapitalize="none"
            value={field}
            onChange={(e) => {
              setField(e.target.value);
              setResult(undefined);
              action.setError(undefined);
            }}
          />
          <button className="primary" type="submit" disabled={action.busy || trimText(field) === ""}>
            Send request
          </button>
        </form>
        <ErrorMessage message={action.error} />
        {result !== undefined && (
          <p className="ok" role="status">
            {result}
          </p>
        )}
      </Card>
      {state.incoming.length > 0 && (
        <Card title="Incoming requests">
          <ul className="rows">
            {state.incoming.map((request) => (
              <RequestRow key={request.id} request={request} incoming />
            ))}
          </ul>
        </Card>
      )}
      {state.outgoing.length > 0 && (
        <Card title="Sent requests">
          <ul className="rows">
            {state.outgoing.map((request) => (
              <RequestRow key={request.id} request={request} incoming={false} />
            ))}
          </ul>
        </Card>
      )}
    </>
  );
}

export function RequestRow({ request, incoming }: { request: FriendRequest; incoming: boolean }) {
  const action = useAction();
  const username = request.user.username;
  return (
    <li className="row">
      <span className="row-main">
        <span className="row-name" dir="auto">
          {shownName(request.user)}
        </span>
        <span className="row-line">
          @<bdi>{username}</bdi>
        </span>
      </span>
      {incoming ? (
        <>
          <button
            aria-label={`Accept ${username}`}
            disabled={action.busy}
            onClick={() => void action.run(() => acceptRequest(request.id))}
          >
            Accept
          </button>
          <button
            aria-label={`Decline ${username}`}
            disabled={action.busy}
            onClick={() => void action.run(() => declineRequest(request.id))}
          >
            Decline
          </button>
        </>
      ) : (
        <span className="row-line">Pending</span>
      )}
      <ErrorMessage message={action.error} />
    </li>
  );
}
