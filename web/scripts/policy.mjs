// The page's content security policies. The program compiles the same texts
// (src/app/config.hpp); a native test keeps the two copies equal.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost";

export const DEVELOPMENT_POLICY =
  "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost ws://localhost:1420 http://localhost:1420";

// Adds hash sources to the policy the way the program does when it serves a
// document: script hashes into "script-src", style hashes into "style-src",
// each directive gaining 'self' first when it lacks it.
export function policyWithHashes(policy, hashes) {
  const directives = policy.split("; ").map((d) => d.split(" "));
  for (const { kind, source } of hashes) {
    const name = kind === "style" ? "style-src" : "script-src";
    let directive = directives.find((d) => d[0] === name);
    if (!directive) {
      directive = [name];
      directives.push(directive);
    }
    if (!directive.includes("'self'")) directive.splice(1, 0, "'self'");
    directive.push(source);
  }
  return directives.map((d) => d.join(" ")).join("; ");
}
