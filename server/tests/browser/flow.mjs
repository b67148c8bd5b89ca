// The web client's whole flow in Debian's Chromium against the real orlendis-server serving the
// real build output: first-run setup, login (refused, then throttled), the company page, a reload
// while signed in, logout (also of a session that already ended, and with the server gone), and
// login again. Every screen is checked with axe-core at 800x600 and at 320 px wide, light and dark,
// and where the focus lands on each screen change. Chromium trusts only the server's own key (its
// SPKI pin), so the certificate is still checked for everything else.
//
// node flow.mjs --server BIN --web-root DIR --out FILE   (FILE receives "PASSED FAILED")

import { spawn, execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { createHash, X509Certificate } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");
// One lock file for the repository: playwright-core comes from the web client's packages.
const requireWeb = createRequire(join(repo, "web", "package.json"));
const { chromium } = requireWeb("playwright-core");
const AxeBuilder = requireWeb("@axe-core/playwright").default;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const serverBin = option("--server", join(repo, "build/dev/server/orlendis-server"));
const webRoot = option("--web-root", join(repo, "web/dist"));
const outFile = option("--out", "");
const wait = 60_000;

/** Starts the server (on a new data directory unless given one); resolves with its URL, CA path,
 * process and data directory. */
async function startServer(data = mkdtempSync(join(tmpdir(), "orlendis-browser-"))) {
  const child = spawn(
    serverBin,
    ["--listen", "127.0.0.1:0", "--data", data, "--web-root", webRoot, "--password-cost", "min"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const log = [];
  child.stderr.on("data", (chunk) => log.push(chunk.toString()));
  const lines = createInterface({ input: child.stdout });
  let ca = "";
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error("server did not start")), wait);
    child.on("exit", (code) => reject(new Error(`server exited (${code}): ${log.join("")}`)));
    lines.on("line", (line) => {
      if (line.startsWith("development CA: ")) ca = line.slice("development CA: ".length);
      if (line.startsWith("listening on ")) {
        clearTimeout(timer);
        resolveUrl(line.slice("listening on ".length));
      }
    });
  });
  return { url, ca, child, data, log };
}

/** Stops the server with SIGTERM; resolves with its exit status. */
function stopServer(s) {
  if (s.child.exitCode !== null) return Promise.resolve(s.child.exitCode);
  s.child.kill("SIGTERM");
  return new Promise((r) => s.child.on("exit", (c) => r(c)));
}

/** Runs SQL on the server's own database, as an administrator with shell access would. */
function sql(statement) {
  execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(server.data, "orlendis.db"), statement]);
}

function spkiPin(certFile) {
  const cert = new X509Certificate(readFileSync(certFile));
  const spki = cert.publicKey.export({ type: "spki", format: "der" });
  return createHash("sha256").update(spki).digest("base64");
}

const steps = [];
const step = (name, run) => steps.push({ name, run });

let server;
let browser;
let context;
let page;
const pageErrors = [];
// Focus and accessibility findings fail their step but leave the flow going, since the page is
// still in the state the next step needs.
let findings = [];

const company = "ООО «Ромашка» ";
const user = " admin ";
const password = "s3cret pass";
// Wide enough to scroll sideways in the settings block even at 800 px; members in the order the
// server gives them back (by name).
const settings = { nested: { list: [1, 2, 3] }, note: "x".repeat(160) };
const settingsText = JSON.stringify(settings, null, 2);

/** The screen drawn now: the client keeps the one it replaced, hidden and inert, for a while. */
const shown = (selector) => page.locator("#root > div:not(.replaced)").locator(selector);

async function expectText(locator, text) {
  await locator.waitFor({ timeout: wait });
  const actual = (await locator.textContent()) ?? "";
  if (actual !== text)
    throw new Error(`expected ${JSON.stringify(text)}, got ${JSON.stringify(actual)}`);
}

/** Waits until `locator`'s element has the focus. */
async function expectFocused(locator, what) {
  await locator.waitFor({ timeout: wait });
  const handle = await locator.elementHandle();
  try {
    await page.waitForFunction((el) => document.activeElement === el, handle, { timeout: 5_000 });
  } catch {
    const active = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
    findings.push(`focus is not on ${what} but on ${active}`);
  }
}

const VIEWPORTS = [
  { width: 800, height: 600 },
  { width: 320, height: 600 },
];

/** axe-core on the page as it stands, at 800x600 and at 320 px wide, light and dark: no violation
 * at all. */
async function expectAccessible(screen) {
  const found = [];
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    for (const size of VIEWPORTS) {
      await page.setViewportSize(size);
      const { violations } = await new AxeBuilder({ page }).analyze();
      for (const v of violations) {
        const where = v.nodes.map((n) => n.target.join(" ")).join(", ");
        found.push(`${colorScheme} ${size.width}x${size.height} ${v.id} (${v.impact}): ${where}`);
      }
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.setViewportSize(VIEWPORTS[0]);
  if (found.length) findings.push(`axe on the ${screen}:\n  ${found.join("\n  ")}`);
}

async function expectCompanyPage() {
  await expectText(shown("main.panel h1"), "Orlendis");
  await expectText(shown("main.panel p strong"), user);
  await expectText(shown(".company-name"), company);
  await expectText(shown("section pre"), settingsText);
  await expectFocused(page.getByRole("main", { name: "Панель управления" }), "the company page");
}

async function expectLoginScreen() {
  await expectText(shown("main.panel.narrow .eyebrow"), "Вход администратора");
  for (const label of ["Имя пользователя", "Пароль"]) {
    const value = await page.getByLabel(label, { exact: true }).inputValue();
    if (value !== "") throw new Error(`field ${label} is not empty: ${JSON.stringify(value)}`);
  }
  await expectFocused(page.getByRole("main", { name: "Вход администратора" }), "the login screen");
}

async function fillLogin(name, pass) {
  await page.getByLabel("Имя пользователя").fill(name);
  await page.getByLabel("Пароль", { exact: true }).fill(pass);
}

async function logIn() {
  await fillLogin(user, password);
  await page.getByRole("button", { name: "Войти" }).click();
  await expectCompanyPage();
}

/** Counts the client's requests to `path` with `method` from now on. */
function countRequests(method, path) {
  const counter = { count: 0 };
  page.on("request", (r) => {
    if (r.method() === method && new URL(r.url()).pathname === path) counter.count++;
  });
  return counter;
}

/** Notes, from now on, whether a form was marked aria-busy="true". */
async function watchBusy() {
  await page.evaluate(() => {
    window.busySeen = false;
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target.getAttribute("aria-busy") === "true") window.busySeen = true;
      }
    }).observe(document.body, { attributes: true, attributeFilter: ["aria-busy"], subtree: true });
  });
}

async function expectWasBusy(form) {
  if (!(await page.evaluate(() => window.busySeen)))
    findings.push(`the ${form} was never marked aria-busy="true"`);
  const left = await page.locator("form[aria-busy]").count();
  if (left) findings.push(`a form is still marked aria-busy`);
}

step("the server starts; Chromium opens its root document on the loading screen", async () => {
  server = await startServer();
  if (!server.ca) throw new Error("no development CA printed");
  const pin = spkiPin(join(dirname(server.ca), "server.pem"));
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], {
    encoding: "utf8",
  }).trim();
  browser = await chromium.launch({
    executablePath,
    args: [`--ignore-certificate-errors-spki-list=${pin}`],
  });
  context = await browser.newContext({ viewport: VIEWPORTS[0] });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.on("console", (m) => {
    // A CSP refusal would show here as "Refused to ..."; 4xx answers are logged by the engine.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource"))
      pageErrors.push(m.text());
  });
  // The first status read waits until the loading screen has been checked; the server answers it.
  let releaseStatus;
  const statusHeld = new Promise((r) => (releaseStatus = r));
  await page.route(
    "**/api/v1/setup/status",
    async (route) => {
      await statusHeld;
      await route.continue();
    },
    { times: 1 },
  );
  const response = await page.goto(server.url, { timeout: wait });
  if (response?.status() !== 200) throw new Error(`root document answered ${response?.status()}`);
  const csp = response.headers()["content-security-policy"] ?? "";
  if (!csp.startsWith("default-src 'self'")) throw new Error(`CSP is ${JSON.stringify(csp)}`);
  await expectText(page.locator("main[aria-live=polite]"), "Загрузка Orlendis…");
  await expectAccessible("loading screen");
  releaseStatus();
});

step(
  "first-run setup leads to an empty login screen, the focus following each screen",
  async () => {
    await expectText(shown("h1"), "Первоначальная настройка Orlendis");
    await expectFocused(
      page.getByRole("main", { name: "Первоначальная настройка Orlendis" }),
      "the setup screen",
    );
    const submit = page.getByRole("button", { name: "Зарегистрировать и продолжить" });
    await submit.waitFor({ timeout: wait });
    await page.getByLabel("Компания").fill(company);
    await page.getByLabel("Имя администратора").fill(user);
    await page.getByLabel("Пароль администратора").fill(password);
    await page.waitForFunction(
      () => !document.querySelector("button[type=submit]")?.hasAttribute("disabled"),
      undefined,
      { timeout: wait },
    );
    await expectAccessible("setup screen");
    await watchBusy();
    await submit.click();
    await expectLoginScreen();
    await expectWasBusy("setup form");
    await expectAccessible("login screen");
    // Settings as an installation may hold them, wider than the page.
    sql(`UPDATE company SET settings = '${JSON.stringify(settings)}'`);
  },
);

step("a wrong password is refused; the focus goes to the alert", async () => {
  await watchBusy();
  await fillLogin(user, "wrong");
  await page.getByRole("button", { name: "Войти" }).click();
  await expectText(page.getByRole("alert"), "Неверное имя пользователя или пароль.");
  await expectFocused(page.getByRole("alert"), "the alert");
  await expectWasBusy("login form");
  await expectAccessible("login screen with its alert");
});

step("while logins are throttled the right password gets its own text, and no retry", async () => {
  // Four more failures make five, after which the server holds logins of this name back.
  for (let i = 0; i < 4; i++) {
    const answered = page.waitForResponse((r) => r.request().method() === "POST");
    await page.getByRole("button", { name: "Войти" }).click();
    if ((await answered).status() !== 401) throw new Error("a wrong password was not refused");
  }
  await page.getByLabel("Пароль", { exact: true }).fill(password);
  const logins = countRequests("POST", "/api/v1/auth/session");
  const answered = page.waitForResponse((r) => r.request().method() === "POST");
  await page.getByRole("button", { name: "Войти" }).click();
  const throttled = await answered;
  if (throttled.status() !== 429) throw new Error(`the login answered ${throttled.status()}`);
  const seconds = Number(throttled.headers()["retry-after"]);
  if (!(seconds >= 1)) throw new Error(`Retry-After is ${throttled.headers()["retry-after"]}`);
  await expectText(
    page.getByRole("alert"),
    `Слишком много попыток входа. Повторите через ${seconds} с.`,
  );
  await expectFocused(page.getByRole("alert"), "the alert");
  // The form keeps what was typed and waits for the user.
  if ((await page.getByLabel("Пароль", { exact: true }).inputValue()) !== password)
    throw new Error("the password was not kept");
  await sleep(seconds * 1000 + 500);
  if (logins.count !== 1) throw new Error(`${logins.count} logins were sent for one press`);
});

step("login, once the wait is over, shows the company page with its settings", async () => {
  await page.getByRole("button", { name: "Войти" }).click();
  await expectCompanyPage();
  await expectAccessible("company page");
  const cookies = await context.cookies();
  const session = cookies.find((c) => c.name === "__Host-orlendis_session");
  if (!session) throw new Error(`no session cookie among ${cookies.map((c) => c.name)}`);
  if (
    !session.httpOnly ||
    !session.secure ||
    session.sameSite !== "Strict" ||
    session.path !== "/"
  ) {
    throw new Error(`cookie attributes: ${JSON.stringify(session)}`);
  }
  if (!(session.expires > Date.now() / 1000 + 3600))
    throw new Error("the cookie is not persistent");
});

step("the settings block scrolls sideways and can be reached by the keyboard", async () => {
  const pre = shown("section pre");
  const wide = await pre.evaluate((el) => el.scrollWidth > el.clientWidth);
  if (!wide) throw new Error("the settings do not overflow their block");
  await page.getByRole("button", { name: "Выйти" }).focus();
  await page.keyboard.press("Tab");
  await expectFocused(pre, "the settings block");
  await page.keyboard.press("ArrowRight");
  await page.waitForFunction((el) => el.scrollLeft > 0, await pre.elementHandle(), {
    timeout: 5_000,
  });
});

step("a reload while signed in lands on the company page", async () => {
  await page.reload({ timeout: wait });
  await expectCompanyPage();
});

step("logout (with the CSRF token read anew after the reload) shows the login screen", async () => {
  await page.getByRole("button", { name: "Выйти" }).click();
  await expectLoginScreen();
  const left = (await context.cookies()).filter((c) => c.name === "__Host-orlendis_session");
  if (left.length !== 0) throw new Error("the session cookie was not cleared");
  await page.reload({ timeout: wait });
  await expectLoginScreen();
});

step("logout of a session that expired meanwhile goes to the login screen", async () => {
  await logIn();
  sql("UPDATE session SET expires_at = 1");
  const answered = page.waitForResponse((r) => r.request().method() === "DELETE");
  await page.getByRole("button", { name: "Выйти" }).click();
  if ((await answered).status() !== 401) throw new Error("the ended session was not refused");
  await expectLoginScreen();
});

step("logout after another tab logged out goes to the login screen", async () => {
  await logIn();
  const other = await context.newPage();
  await other.goto(server.url, { timeout: wait });
  await other.getByRole("button", { name: "Выйти" }).click();
  await other.getByRole("button", { name: "Войти" }).waitFor({ timeout: wait });
  await other.close();
  await page.getByRole("button", { name: "Выйти" }).click();
  await expectLoginScreen();
});

step("login again shows the company page", async () => {
  await logIn();
});

step("a client route and the page's assets come from the server", async () => {
  const response = await page.goto(new URL("/some/client/route", server.url).href, {
    timeout: wait,
  });
  if (response?.status() !== 200) throw new Error(`client route answered ${response?.status()}`);
  await expectCompanyPage();
  // Asked from inside the page, so the browser's own (pinned) certificate check applies.
  const missing = await page.evaluate(
    async () => (await fetch("/assets/index-missing0.js")).status,
  );
  if (missing !== 404) throw new Error(`a missing asset answered ${missing}`);
});

step("with the server gone, logout says the connection failed and keeps the page", async () => {
  // Gone at once, as after a crash; the clean stop on SIGTERM is checked with the next server.
  server.child.kill("SIGKILL");
  await stopServer(server);
  await page.getByRole("button", { name: "Выйти" }).click();
  await expectText(page.getByRole("alert"), "Ошибка соединения.");
  await expectText(shown("main.panel p strong"), user);
  await expectAccessible("company page with its alert");
});

step(
  "a start-up check that loses the server (stopped by SIGTERM) ends on the error screen",
  async () => {
    server = await startServer(server.data);
    let lost;
    const statusAsked = new Promise((r) => (lost = r));
    await page.route("**/api/v1/setup/status", (route) => lost(route), { times: 1 });
    await page.goto(server.url, { timeout: wait });
    const route = await statusAsked;
    const code = await stopServer(server);
    if (code !== 0) throw new Error(`the server did not stop cleanly on SIGTERM (${code})`);
    await route.continue();
    await expectText(page.getByRole("alert"), "Ошибка соединения.");
    await expectFocused(page.getByRole("alert"), "the error screen's alert");
    await expectAccessible("error screen");
  },
);

step("no page errors and no CSP refusals", async () => {
  if (pageErrors.length) throw new Error(pageErrors.join("\n"));
});

let passed = 0;
let failed = 0;
let broken = false;
for (const { name, run } of steps) {
  if (broken) {
    console.log(`not run (an earlier step failed): ${name}`);
    failed++;
    continue;
  }
  findings = [];
  try {
    await run();
    if (findings.length) {
      console.log(`FAILED: ${name}\n  ${findings.join("\n  ")}`);
      failed++;
      continue;
    }
    console.log(`ok: ${name}`);
    passed++;
  } catch (error) {
    console.log(
      `FAILED: ${name}\n  ${String(error?.stack ?? error)
        .split("\n")
        .join("\n  ")}`,
    );
    if (page) {
      try {
        const shot = join(repo, "build", "server-browser-failure.png");
        await page.screenshot({ path: shot });
        console.log(`  screenshot: ${shot}`);
      } catch {
        // the page may be gone
      }
    }
    failed++;
    broken = true;
  }
}

await browser?.close();
if (server) {
  const code = await stopServer(server);
  if (code !== 0) {
    console.log(`FAILED: the server did not stop cleanly on SIGTERM (${code})`);
    failed++;
  }
  if (failed) console.log(`server log:\n${server.log.join("")}`);
  rmSync(server.data, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
if (outFile) writeFileSync(outFile, `${passed} ${failed}\n`);
process.exit(failed ? 1 : 0);
