// Drives the built page in Debian's Chromium: serves dist/ with the policy the
// program serves, stands in for the program through the page's transport, and
// walks from the welcome screen through sign-up to every tab. Screenshots of
// each screen, at the window's size and at its minimum, in both schemes, go
// to artifacts/; a tab taller than the window is captured whole.
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { policyHash } from "../scripts/asset_table.mjs";
import { CONTENT_SECURITY_POLICY, policyWithHashes } from "../scripts/policy.mjs";
import { installFakeProgram } from "./fake_program.js";

const here = dirname(fileURLToPath(import.meta.url));
const distDir = resolve(process.env.HW_PAGE_DIR ?? join(here, "..", "dist"));
const artifactsDir = resolve(process.env.HW_ARTIFACTS_DIR ?? join(here, "..", "..", "artifacts", "screenshots"));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
// The dashboard window's inner size and its minimum.
const WINDOW = { width: 420, height: 640 };
const SIZES = [WINDOW, { width: 380, height: 520 }];

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error("chromium not found on PATH (or set CHROMIUM_PATH)");
}

function servedPolicy() {
  const scripts = readdirSync(join(distDir, "assets")).filter((f) => f.endsWith(".js"));
  if (scripts.length !== 1) throw new Error(`expected one script in ${distDir}/assets`);
  const hash = policyHash(readFileSync(join(distDir, "assets", scripts[0])));
  return policyWithHashes(CONTENT_SECURITY_POLICY, [{ kind: "script", source: hash }]);
}

function listen(server) {
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server.address().port)));
}

function pageServer(policy) {
  return createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = resolve(distDir, "." + path);
    if (!file.startsWith(distDir + "/") || !existsSync(file) || !TYPES[extname(file)]) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": TYPES[extname(file)] };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers).end(readFileSync(file));
  });
}

const results = [];
async function step(name, body) {
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`  ok   ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`  FAIL ${name}\n       ${String(error?.stack ?? error).split("\n").slice(0, 6).join("\n       ")}`);
    throw error;
  }
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function main() {
  const policy = servedPolicy();
  const pages = pageServer(policy);
  const pagePort = await listen(pages);
  let foreignHits = 0;
  const foreign = createServer((_req, res) => {
    foreignHits++;
    res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "text/plain" }).end("reachable");
  });
  const foreignPort = await listen(foreign);

  const asRoot = process.getuid?.() === 0;
  const userDataDir = mkdtempSync(join(tmpdir(), "hw-e2e-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !asRoot,
    viewport: WINDOW,
    args: [
      ...(asRoot ? ["--no-sandbox"] : []),
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  mkdirSync(artifactsDir, { recursive: true });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(installFakeProgram);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));

  // What scrolls sideways: the document, the tab's own scroll area, or a
  // box whose content runs past its right edge (chips, rows, cards).
  const sidewaysOverflow = () =>
    page.evaluate(() => {
      const found = [];
      const root = document.scrollingElement;
      if (root.scrollWidth > root.clientWidth) found.push(`document ${root.scrollWidth} > ${root.clientWidth}`);
      for (const box of document.querySelectorAll(".content, .card, .rows, .row, .chip, .chips-block")) {
        if (box.scrollWidth > box.clientWidth) {
          found.push(`.${box.className.split(" ").join(".")} "${box.textContent.slice(0, 30)}" ${box.scrollWidth} > ${box.clientWidth}`);
        }
      }
      for (const chip of document.querySelectorAll(".chip")) {
        if (chip.scrollHeight > chip.clientHeight) found.push(`chip "${chip.textContent.slice(0, 30)}" taller than its pill`);
      }
      return found;
    });
  const expectNoSidewaysOverflow = async (what) => expectEqual(await sidewaysOverflow(), [], `${what}: sideways overflow`);
  // Each size and scheme; a tab taller than the window is shot whole by
  // growing the viewport for the shot. Nothing may scroll sideways.
  const shoot = async (name) => {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await expectNoSidewaysOverflow(`${name} at ${size.width}x${size.height}`);
      const hidden = await page.evaluate(() => {
        const content = document.querySelector(".content");
        return content ? content.scrollHeight - content.clientHeight : 0;
      });
      await page.setViewportSize({ width: size.width, height: size.height + hidden });
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        const path = join(artifactsDir, `${name}-${size.width}x${size.height}-${colorScheme}.png`);
        await page.screenshot({ path, fullPage: true });
      }
    }
    await page.setViewportSize(WINDOW);
    await page.emulateMedia({ colorScheme: "light" });
  };
  const box = (locator) => locator.boundingBox();
  const heading = () => page.locator("h1").textContent();
  const calls = (cmd) => page.evaluate((c) => window.__fakeProgram.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

  try {
    await step("the document is served with the program's policy", async () => {
      const response = await page.goto(`http://127.0.0.1:${pagePort}/dashboard.html#/welcome`);
      expectEqual(response.headers()["content-security-policy"], policy, "policy header");
      if (!/script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; /.test(policy)) throw new Error("no script hash in " + policy);
      await page.getByRole("button", { name: "Get started" }).waitFor();
      expectEqual(await heading(), "Hearthwick", "welcome heading");
      await shoot("01-welcome");
    });

    await step("the server screen checks the official server", async () => {
      await page.getByRole("button", { name: "Get started" }).click();
      await page.getByText("Official server").waitFor();
      expectEqual(page.url().endsWith("#/server"), true, "route");
      await shoot("02-server");
      await page.getByRole("button", { name: "Use a custom server" }).click();
      await page.getByLabel("Server URL").waitFor();
      await shoot("02-server-custom");
      await page.getByRole("button", { name: "Use the official server" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Create account" }).waitFor();
      expectEqual(await calls("check_server"), [{ url: "https://presence.hearthwick.app" }], "check_server");
    });

    await step("sign-up refuses a short password, then creates the account", async () => {
      await page.getByLabel("Username").fill("wren");
      await page.getByLabel("Password").fill("short");
      await page.getByRole("button", { name: "Create account" }).click();
      await page.getByText("Password must be at least 10 characters").waitFor();
      await shoot("03-auth-error");
      await page.getByRole("tab", { name: "Log in" }).click();
      await page.getByRole("button", { name: "Forgot password?" }).click();
      await shoot("03-auth-recover");
      await page.getByRole("tab", { name: "Sign up" }).click();
      await page.getByLabel("Password").fill("correct horse battery");
      await shoot("03-auth");
      await page.getByRole("button", { name: "Create account" }).click();
      await page.getByText("K7QF-2M9X-PL4D-8RWA").waitFor();
      expectEqual(
        await calls("sign_up"),
        [{ server: "https://presence.hearthwick.app", username: "wren", password: "correct horse battery" }],
        "sign_up",
      );
    });

    await step("the recovery code is shown once and confirmed", async () => {
      expectEqual(page.url().endsWith("#/recovery"), true, "route");
      await shoot("04-recovery");
      const next = page.getByRole("button", { name: "Continue" });
      expectEqual(await next.isDisabled(), true, "Continue before ticking");
      await page.getByLabel("I saved my recovery code").check();
      await next.click();
      await page.getByText("You're all set").waitFor();
    });

    await step("start at login is switched on and the dashboard closed", async () => {
      await shoot("05-startup");
      await page.getByRole("button", { name: "Done" }).click();
      await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.cmd === "close_dashboard"));
      expectEqual(await calls("set_autostart"), [{ on: true }], "set_autostart");
      expectEqual(await heading(), "You're all set", "stays on the flow's route");
    });

    await step("the People tab lists everyone, sorted, with the actions menu", async () => {
      await page.evaluate(() => window.__fakeProgram.emit("navigate", "#/people"));
      await page.locator(".tabbar").waitFor();
      const names = await page.locator(".row-name").allTextContents();
      expectEqual(
        names,
        ["Ash", "Dune Walker with a rather long display name", "Briar", "cedar", "Ember"],
        "people order",
      );
      await shoot("06-people");
      await page.getByRole("button", { name: "Actions for Briar" }).click();
      await page.getByRole("menuitemradio", { name: "✓ Status only" }).waitFor();
      await shoot("06-people-menu");
      await page.getByRole("menuitemradio", { name: "Hidden" }).click();
      await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.cmd === "set_visibility"));
      expectEqual(await calls("set_visibility"), [{ userId: "u-2", level: "hidden" }], "set_visibility");
    });

    await step("the Add tab shows the badge, the requests and a sent request", async () => {
      expectEqual(await page.locator(".tabbar .badge").textContent(), "2", "badge");
      await page.getByRole("tab", { name: /^Add/ }).click();
      await page.getByText("Incoming requests").waitFor();
      await page.getByLabel("Username").fill("  juniper ");
      await page.getByRole("button", { name: "Send request" }).click();
      await page.getByText("Request sent").waitFor();
      expectEqual(await calls("send_friend_request"), [{ username: "juniper" }], "send_friend_request");
      await shoot("07-add");
    });

    await step("the Privacy tab shows the local settings and sends a patch", async () => {
      await page.getByRole("tab", { name: "Privacy" }).click();
      await page.getByText("App exclusions").waitFor();
      expectEqual(await page.getByLabel("Idle after (minutes)").inputValue(), "5", "minutes");
      const recent = await page.locator(".chip-add").allTextContents();
      expectEqual(recent, ["+ Firefox", "+ Visual Studio Code", "+ Discord"], "recent apps");
      await page.getByRole("switch", { name: "Share what I'm using" }).click();
      await page.waitForFunction(() => document.querySelector('input[aria-label="Share what I\'m using"]')?.checked === false);
      expectEqual(await calls("update_local_settings"), [{ patch: { paused: true } }], "patch");
      await shoot("08-privacy");
    });

    await step("the Settings tab shows start at login and the account forms", async () => {
      await page.getByRole("tab", { name: "Settings" }).click();
      await page.getByText("Signed in as @wren").waitFor();
      await page.waitForFunction(() => document.querySelector('input[role="switch"]')?.disabled === false);
      expectEqual(await page.getByRole("switch", { name: "Start Hearthwick when I log in" }).isChecked(), true, "switch");
      await shoot("09-settings");
      await page.getByRole("button", { name: "Delete account…" }).click();
      await page.getByLabel("Password to confirm").waitFor();
      await shoot("09-settings-delete");
    });

    await step("two quick exclusion edits with a 1 s reply both survive", async () => {
      await page.getByRole("tab", { name: "Privacy" }).click();
      await page.getByText("App exclusions").waitFor();
      await page.evaluate(() => window.__fakeProgram.slowSettings(1000));
      const field = page.getByRole("textbox", { name: "Add an app", exact: true });
      await field.fill("Slack");
      await field.press("Enter");
      await field.fill("Zoom");
      await field.press("Enter");
      await page.waitForFunction(() => window.__fakeProgram.settingsAnswered() === 2);
      await page.evaluate(() => window.__fakeProgram.slowSettings(0));
      const chips = await page.locator(".card", { hasText: "App exclusions" }).locator("li.chip bdi").allTextContents();
      expectEqual(chips, ["Steam", "Slack", "Zoom"], "chips shown");
      expectEqual(await page.evaluate(() => window.__fakeProgram.settings().exclusions), ["Steam", "Slack", "Zoom"], "stored");
    });

    await step("a row's error sits under the row and its buttons stay in line", async () => {
      await page.evaluate(() => {
        Object.assign(window.__fakeProgram.failing, { block_user: "Can't reach the server", accept_request: "Can't reach the server" });
      });
      const right = (b) => b.x + b.width;
      const under = async (row, button, what) => {
        const error = await box(row.getByRole("alert"));
        const main = await box(row.locator(".row-main"));
        const b = await box(button);
        if (error.y < b.y + b.height) throw new Error(`${what}: the error is beside the buttons, not under them`);
        if (error.x > main.x) throw new Error(`${what}: the error does not start at the row's left side`);
      };

      await page.getByRole("tab", { name: "People" }).click();
      const ash = page.locator("li.row", { hasText: "Ash" });
      await page.getByRole("button", { name: "Actions for Ash" }).click();
      await page.getByRole("menuitem", { name: "Block" }).click();
      await ash.getByRole("alert").waitFor();
      const ashActions = await box(ash.locator("button.icon"));
      const briarActions = await box(page.getByRole("button", { name: "Actions for Briar" }));
      expectEqual(right(ashActions), right(briarActions), "right edge of the actions buttons");
      await under(ash, ash.locator("button.icon"), "People row");
      await shoot("10-row-error-people");

      await page.getByRole("tab", { name: /^Add/ }).click();
      const fjord = page.locator("li.row", { hasText: "@fjord" });
      await page.getByRole("button", { name: "Accept fjord" }).click();
      await fjord.getByRole("alert").waitFor();
      const fjordDecline = await box(page.getByRole("button", { name: "Decline fjord" }));
      const galeDecline = await box(page.getByRole("button", { name: "Decline gale" }));
      expectEqual(right(fjordDecline), right(galeDecline), "right edge of the Decline buttons");
      await under(fjord, page.getByRole("button", { name: "Decline fjord" }), "Add row");
      await shoot("10-row-error-add");

      await page.getByRole("tab", { name: "Settings" }).click();
      const name = page.getByRole("textbox", { name: "Display name" });
      await name.fill("Wren W");
      const save = page.getByRole("button", { name: "Save" });
      const before = await box(save);
      await save.click();
      const saved = page.getByRole("status").filter({ hasText: "Saved" });
      await saved.waitFor();
      expectEqual(await box(save), before, "Save button after saving");
      const savedBox = await box(saved);
      const nameBox = await box(name);
      if (savedBox.y < nameBox.y + nameBox.height) throw new Error("Saved is beside the Save button, not under the field");
      if (savedBox.x > nameBox.x) throw new Error("Saved does not start at the form's left side");
      await shoot("10-saved-settings");
    });

    await step("a failed Unblock shows beside its button, in view", async () => {
      await page.evaluate(() => (window.__fakeProgram.failing.unblock_user = "Can't reach the server"));
      await page.getByRole("tab", { name: "Privacy" }).click();
      const unblock = page.getByRole("button", { name: "Unblock spammer" });
      await unblock.click();
      const row = page.locator("li.row", { has: unblock });
      await row.getByRole("alert").waitFor();
      const error = await box(row.getByRole("alert"));
      if (error.y < 0 || error.y + error.height > WINDOW.height) throw new Error(`the error is out of view at y ${error.y}`);
      expectEqual(await page.locator(".content > .error").count(), 0, "errors at the top of the tab");
      await shoot("10-unblock-error");
    });

    await step("long and right-to-left names spill nowhere at 380 px", async () => {
      const RTL = "מיכאל בן-דוד מירושלים!";
      const RTL_LONG = "אברהם בן-דוד מירושלים, העיר העתיקה והחדשה";
      await page.evaluate(() => window.__fakeProgram.stress());
      await page.setViewportSize(SIZES[1]);
      for (const [tab, ready] of [["People", "Fennel"], ["Add", "Incoming requests"], ["Privacy", "App exclusions"]]) {
        await page.getByRole("tab", { name: new RegExp(`^${tab}`) }).click();
        await page.getByText(ready).first().waitFor();
        await expectNoSidewaysOverflow(tab);
      }
      await page.getByRole("tab", { name: "People" }).click();
      // The blocked list on the Privacy tab has a Fennel row too: wait for the People one.
      await page.getByRole("button", { name: /^Actions for Fennel/ }).waitFor();
      const fennel = page.locator("li.row", { hasText: "Fennel" });
      const line = await box(fennel.locator(".row-line"));
      const actions = await box(fennel.locator("button.icon"));
      if (line.x + line.width > actions.x) throw new Error("the status line runs under the actions button");
      // Read right to left, the name's closing "!" is drawn at its left end.
      const bangLeft = await page.evaluate((name) => {
        const text = [...document.querySelectorAll(".row-name")].find((e) => e.textContent === name).firstChild;
        const x = (at) => {
          const range = document.createRange();
          range.setStart(text, at);
          range.setEnd(text, at + 1);
          return range.getBoundingClientRect().x;
        };
        return x(name.length - 1) < x(0);
      }, RTL);
      expectEqual(bangLeft, true, "the right-to-left name's \"!\" at its left end");
      await shoot("11-long-people");
      await page.setViewportSize(SIZES[1]);
      await page.getByRole("tab", { name: /^Add/ }).click();
      await page.getByRole("button", { name: "Accept avraham" }).waitFor();
      // Too long for its row, the name is cut at its end (its left), not its start.
      const startShown = await page.evaluate((name) => {
        const span = [...document.querySelectorAll(".row-name")].find((e) => e.textContent === name);
        const range = document.createRange();
        range.setStart(span.firstChild, 0);
        range.setEnd(span.firstChild, 1);
        const first = range.getBoundingClientRect();
        const shown = span.getBoundingClientRect();
        return span.scrollWidth > span.clientWidth && first.left >= shown.left && first.right <= shown.right;
      }, RTL_LONG);
      expectEqual(startShown, true, "the cut right-to-left name shows its first letter");
      await shoot("11-long-add");
      await page.setViewportSize(SIZES[1]);
      await page.getByRole("tab", { name: "Privacy" }).click();
      await page.getByText("App exclusions").waitFor();
      for (const remove of await page.getByRole("button", { name: /^Remove / }).all()) {
        const b = await box(remove);
        if (b.x < 0 || b.x + b.width > SIZES[1].width) throw new Error(`${await remove.getAttribute("aria-label")} is off-screen`);
      }
      await shoot("11-long-privacy");
    });

    await step("a thousand people: in order, menus over the rows, reached by keyboard", async () => {
      await page.setViewportSize(WINDOW);
      await page.evaluate(() => window.__fakeProgram.crowd(1000));
      await page.getByRole("tab", { name: "People" }).click();
      await page.waitForFunction(() => document.querySelectorAll("ul.rows > li.row").length === 1000);
      const numbers = await page.locator(".row-name").evaluateAll((names) => names.map((n) => Number(n.textContent.slice(6))));
      const expected = [1, 2, 0].flatMap((turn) => [...Array(1000).keys()].filter((i) => i % 3 === turn));
      expectEqual(numbers, expected, "crowd order");
      // Tab from one row's actions to the next row's brings it into view; Enter opens its menu over the rows below.
      await page.getByRole("button", { name: "Actions for Crowd 0499" }).focus();
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
      expectEqual(focused, "Actions for Crowd 0502", "focus after Tab");
      await page.keyboard.press("Enter");
      const block = page.getByRole("menuitem", { name: "Block" });
      await block.waitFor();
      const b = await box(block);
      if (b.y < 0 || b.y + b.height > WINDOW.height) throw new Error(`Block is out of view at y ${b.y}`);
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent, [b.x + b.width / 2, b.y + b.height / 2]);
      expectEqual(hit, "Block", "what lies under the menu's last item");
      await page.screenshot({ path: join(artifactsDir, "12-people-1000-menu.png") });
      await page.keyboard.press("Enter");
      await page.getByRole("menu").waitFor({ state: "detached" });
    });

    await step("no policy violation and no page error during the flow", async () => {
      expectEqual(await page.evaluate(() => window.__fakeProgram.violations), [], "violations");
      expectEqual(pageErrors, [], "page errors");
    });

    await step("the page cannot reach another origin or run inline script", async () => {
      const outcome = await page.evaluate(async (url) => {
        try {
          await fetch(url);
          return "fetched";
        } catch {
          return "refused";
        }
      }, `http://127.0.0.1:${foreignPort}/health`);
      expectEqual(outcome, "refused", "cross-origin fetch");
      expectEqual(foreignHits, 0, "requests that reached the other origin");
      const inline = await page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true";
        document.body.appendChild(script);
        return window.__inlineRan === true;
      });
      expectEqual(inline, false, "inline script ran");
      const directives = await page.evaluate(() => window.__fakeProgram.violations.map((v) => v.directive));
      expectEqual(directives.includes("connect-src") && directives.includes("script-src-elem"), true, "violations seen");
    });
  } catch {
    // The failed step has been reported; the ones after it did not run.
  } finally {
    await context.close();
    pages.close();
    foreign.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }

  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`screenshots in ${artifactsDir}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  console.log("0 passed, 1 failed");
  process.exit(1);
});
