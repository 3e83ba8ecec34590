// Text rules shared by the page. String.prototype.trim removes exactly the
// white space and line ends the page trims; toLowerCase is the full Unicode
// lower case, independent of the locale.

export function trimText(text: string): string {
  return text.trim();
}

export function sameWithoutCase(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function shownName(user: { username: string; displayName: string }): string {
  return user.displayName !== "" ? user.displayName : user.username;
}
