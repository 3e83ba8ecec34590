// One wrapper per program command, each building exactly the argument keys
// the command reads.
import { invoke } from "./bridge";
import type {
  LocalSettings,
  LocalSettingsPatch,
  RecoveryCodeReply,
  RequestStatusReply,
  StateView,
  Visibility,
} from "./types";

export const getState = () => invoke<StateView>("get_state", {});
export const checkServer = (url: string) => invoke<null>("check_server", { url });
export const signUp = (server: string, username: string, password: string) =>
  invoke<RecoveryCodeReply>("sign_up", { server, username, password });
export const logIn = (server: string, username: string, password: string) =>
  invoke<null>("log_in", { server, username, password });
export const logOut = () => invoke<null>("log_out", {});
export const recover = (server: string, username: string, recoveryCode: string, newPassword: string) =>
  invoke<RecoveryCodeReply>("recover", { server, username, recoveryCode, newPassword });
export const changePassword = (oldPassword: string, newPassword: string) =>
  invoke<null>("change_password", { oldPassword, newPassword });
export const regenRecoveryCode = (password: string) =>
  invoke<RecoveryCodeReply>("regen_recovery_code", { password });
export const deleteAccount = (password: string) => invoke<null>("delete_account", { password });
export const sendFriendRequest = (username: string) =>
  invoke<RequestStatusReply>("send_friend_request", { username });
export const acceptRequest = (id: string) => invoke<null>("accept_request", { id });
export const declineRequest = (id: string) => invoke<null>("decline_request", { id });
export const removeFriend = (userId: string) => invoke<null>("remove_friend", { userId });
export const blockUser = (userId: string) => invoke<null>("block_user", { userId });
export const unblockUser = (userId: string) => invoke<null>("unblock_user", { userId });
export const setVisibility = (userId: string, level: Visibility) =>
  invoke<null>("set_visibility", { userId, level });
export const setInvisible = (on: boolean) => invoke<null>("set_invisible", { on });
export const setDefaultVisibility = (level: Visibility) =>
  invoke<null>("set_default_visibility", { level });
export const setDisplayName = (name: string) => invoke<null>("set_display_name", { name });
export const getLocalSettings = () => invoke<LocalSettings>("get_local_settings", {});
export const updateLocalSettings = (patch: LocalSettingsPatch) =>
  invoke<LocalSettings>("update_local_settings", { patch });
export const clearRecentApps = () => invoke<null>("clear_recent_apps", {});
export const getAutostart = () => invoke<boolean>("get_autostart", {});
export const setAutostart = (on: boolean) => invoke<null>("set_autostart", { on });
export const closeDashboard = () => invoke<null>("close_dashboard", {});
