// Starts the real pieces for browser tests and screenshots: Debian's
// Chromium through playwright-core, kept on this machine, and the web-mode
// server over a fresh configuration folder.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, "..");
export const repoDir = resolve(frontendDir, "..");
export const distDir = join(frontendDir, "dist");

export const chromiumPath = process.env.MORVANE_CHROMIUM ?? "/usr/bin/chromium";

// Nothing may leave the machine: no name resolves except loopback, and
// Chromium's own background traffic is off. Its sandbox refuses to start
// as root, so only root goes without it.
export const chromiumFlags = [
  "--headless",
  ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

// The web-mode program: MORVANE_WEB, else the usual build folders.
export function findWebBinary() {
  const candidates = [
    process.env.MORVANE_WEB,
    join(repoDir, "build", "morvane-web"),
    join(repoDir, "build-frontend", "morvane-web"),
  ].filter(Boolean);
  return candidates.find((p) => existsSync(p)) ?? null;
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A browser with a fresh profile; close() also removes the profile.
export async function launchBrowser({ width = 1280, height = 768, colorScheme = "light" } = {}) {
  const profile = tempDir("morvane-chromium-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumFlags,
    viewport: { width, height },
    colorScheme,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Starts morvane-web on a free port. `configHome` keeps its data (reuse it to
// restart over the same data); answers the page address and a bridge caller.
// With `fakeDialogs` the file dialogs answer what `setDialogs` says.
// `openFiles` are handed to it as the desktop program's arguments are. Its
// state folder (where the log folder is) is `.state` in the config folder.
// `env` adds to or overrides the program's environment (HOME, SSH_AUTH_SOCK).
/** @param {{ binary?: string | null, configHome?: string, staticDir?: string | null, fakeDialogs?: boolean, openFiles?: string[], env?: Record<string, string> }} [options] */
export async function startWeb({ binary = findWebBinary(), configHome, staticDir = distDir, fakeDialogs = false, openFiles = [], env = {} } = {}) {
  if (!binary) throw new Error("morvane-web is not built (set MORVANE_WEB)");
  const home = configHome ?? tempDir("morvane-config-");
  const args = ["--port", "0"];
  if (staticDir) args.push("--static", staticDir);
  if (fakeDialogs) args.push("--fake-dialogs");
  for (const file of openFiles) args.push("--open", file);
  const child = spawn(binary, args, {
    env: { ...process.env, XDG_CONFIG_HOME: home, XDG_STATE_HOME: join(home, ".state"), ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (d) => (log += d));
  const url = await new Promise((resolveUrl, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`morvane-web printed no address:\n${out}${log}`)), 20_000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/Morvane web mode: (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`morvane-web ended with ${code}:\n${out}${log}`));
    });
  });
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace("#token=", "");

  async function call(method, ...callArgs) {
    const res = await fetch(`${origin}/bridge/${method}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Morvane-Token": token },
      body: JSON.stringify(callArgs),
    });
    const body = await res.json();
    if (body.error !== undefined) throw new Error(body.error);
    return body.result;
  }

  // What the next file dialogs answer: {open_file, select_folder, save_file}.
  async function setDialogs(answers) {
    const res = await fetch(`${origin}/test/dialogs`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Morvane-Token": token },
      body: JSON.stringify(answers),
    });
    if (!res.ok) throw new Error(`setting the dialogs' answers failed: ${res.status}`);
  }

  // The folder the fake shell was last asked to show ("" for none).
  async function shownFolder() {
    const res = await fetch(`${origin}/test/shown-folder`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Morvane-Token": token },
      body: "[]",
    });
    const body = await res.json();
    if (body.error !== undefined) throw new Error(body.error);
    return body.result;
  }

  async function stop() {
    if (child.exitCode !== null) return;
    const ended = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
    await ended;
    clearTimeout(timer);
  }

  return { url, origin, token, configHome: home, call, setDialogs, shownFolder, stop, log: () => log };
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

// Serves the built files alone, for pages whose backend is stubbed in the page.
export async function serveStatic(dir = distDir) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
    const file = join(dir, path === "" ? "index.html" : path);
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

// Runs axe-core in the page and answers the serious and critical findings,
// each as "rule: target" (an empty list is a pass). `include` narrows the
// check to one part of the page, such as an open dialog; `exclude` leaves
// out a part whose looks are not the interface's own (a sample painted in
// a theme the user chose).
/** @param {import("playwright-core").Page} page @param {{ include?: string, exclude?: string }} [options] */
export async function seriousA11yProblems(page, { include, exclude } = {}) {
  const source = await readFile(join(frontendDir, "node_modules", "axe-core", "axe.min.js"), "utf8");
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: source });
  await settledToasts(page);
  let found = await axeFindings(page, include, exclude);
  // A toast that began to fade or move while axe read the page was read half
  // transparent: once it has settled (or gone), the page is read again.
  if (found.some((f) => f.inToast)) {
    await settledToasts(page);
    found = await axeFindings(page, include, exclude);
  }
  return found.map((f) => f.text);
}

// A toast sliding in or fading out is drawn half transparent, which axe
// reads as text of too little contrast; what a user reads is the settled
// toast. Its transitions run on after it says it is mounted (a spinner's
// endless turn is not one of them).
/** @param {import("playwright-core").Page} page */
async function settledToasts(page) {
  await page
    .waitForFunction(
      () =>
        !document.querySelector("[data-sonner-toast][data-mounted='false'], [data-sonner-toast][data-removed='true']") &&
        Array.from(document.querySelectorAll("[data-sonner-toast]")).every((toast) =>
          toast
            .getAnimations({ subtree: true })
            .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
        ),
      null,
      { timeout: 3000, polling: 50 },
    )
    .catch(() => {});
}

// The serious and critical findings of one axe run, each as its text and
// whether it lies in a toast.
/** @param {import("playwright-core").Page} page @param {string | undefined} include @param {string | undefined} exclude */
function axeFindings(page, include, exclude) {
  return page.evaluate(async ([within, without]) => {
    const context = {};
    if (within) context.include = [within];
    if (without) context.exclude = [without];
    // @ts-ignore axe is the script added above
    const result = await window.axe.run(within || without ? context : document, {
      resultTypes: ["violations"],
      elementRef: true,
    });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .flatMap((v) =>
        v.nodes.map((n) => ({ text: `${v.id}: ${n.target.join(" ")}`, inToast: !!n.element?.closest("[data-sonner-toaster]") })),
      );
  }, [include ?? null, exclude ?? null]);
}

// Fails the test with the list when axe finds anything serious.
/** @param {import("playwright-core").Page} page @param {{ include?: string, exclude?: string }} [options] */
export async function expectNoSeriousA11y(page, options) {
  const problems = await seriousA11yProblems(page, options);
  if (problems.length > 0) throw new Error(`accessibility problems:\n${problems.join("\n")}`);
}
