// The JSON forms the program hands to the page.

export type Visibility = "full" | "status" | "hidden";
export type ConnectionState = "signedOut" | "connecting" | "online" | "offline" | "updateRequired";
export type PresenceState = "online" | "idle" | "offline";

export interface User {
  id: string;
  username: string;
  displayName: string;
}

export interface PresenceView {
  id: string;
  username: string;
  displayName: string;
  state: PresenceState;
  app: string | null;
  appSince: number | null;
  idleSince: number | null;
  lastSeen: number | null;
}

export interface PersonView {
  user: User;
  presence: PresenceView;
  line: string;
  visibility: Visibility;
  isFriend: boolean;
}

export interface FriendRequest {
  id: string;
  user: User;
  createdAt: number;
}

export interface OwnPresence {
  state: "active" | "idle";
  app: string | null;
  paused: boolean;
  invisible: boolean;
}

export interface StateView {
  signedIn: boolean;
  server: string;
  officialServer: string;
  me: User | null;
  connection: ConnectionState;
  own: OwnPresence;
  people: PersonView[];
  incoming: FriendRequest[];
  outgoing: FriendRequest[];
  blocks: User[];
  defaultVisibility: Visibility;
  serverNowMs: number;
}

export interface LocalSettings {
  serverUrl: string;
  deviceId: string;
  idleThresholdSecs: number;
  exclusions: string[];
  neverIdle: string[];
  nameOverrides: Record<string, string>;
  recentApps: string[];
  paused: boolean;
}

export type LocalSettingsPatch = Partial<Omit<LocalSettings, "deviceId" | "recentApps">>;

export interface RecoveryCodeReply {
  recoveryCode: string;
}

export interface RequestStatusReply {
  status: string;
}
