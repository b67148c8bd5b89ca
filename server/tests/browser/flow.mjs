// The web client's whole flow in Debian's Chromium against the real orlendis-server serving the
// real build output: first-run setup, login, the company page, a reload while signed in, logout,
// and login again. Chromium trusts only the server's own key (its SPKI pin), so the certificate is
// still checked for everything else.
//
// node flow.mjs --server BIN --web-root DIR --out FILE   (FILE receives "PASSED FAILED")

import { spawn, execFileSync } from "node:child_process";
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
const { chromium } = createRequire(join(repo, "web", "package.json"))("playwright-core");

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const serverBin = option("--server", join(repo, "build/dev/server/orlendis-server"));
const webRoot = option("--web-root", join(repo, "web/dist"));
const outFile = option("--out", "");
const wait = 60_000;

/** Starts the server; resolves with its URL, CA path, process and data directory. */
async function startServer() {
  const data = mkdtempSync(join(tmpdir(), "orlendis-browser-"));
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

const company = "ООО «Ромашка» ";
const user = " admin ";
const password = "s3cret pass";

async function expectText(locator, text) {
  await locator.waitFor({ timeout: wait });
  const actual = (await locator.textContent()) ?? "";
  if (actual !== text)
    throw new Error(`expected ${JSON.stringify(text)}, got ${JSON.stringify(actual)}`);
}

async function expectCompanyPage() {
  await expectText(page.locator("main.panel h1"), "Orlendis");
  await expectText(page.locator("main.panel p strong"), user);
  await expectText(page.locator(".company-name"), company);
  await expectText(page.locator("section pre"), "{}");
}

async function expectLoginScreen() {
  await expectText(page.locator("main.panel.narrow .eyebrow"), "Вход администратора");
  for (const label of ["Имя пользователя", "Пароль"]) {
    const value = await page.getByLabel(label).inputValue();
    if (value !== "") throw new Error(`field ${label} is not empty: ${JSON.stringify(value)}`);
  }
}

async function logIn() {
  await page.getByLabel("Имя пользователя").fill(user);
  await page.getByLabel("Пароль", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Войти" }).click();
  await expectCompanyPage();
}

step("the server starts and Chromium opens its root document", async () => {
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
  context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  page = await context.newPage();
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.on("console", (m) => {
    // A CSP refusal would show here as "Refused to ..."; 4xx answers are logged by the engine.
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource"))
      pageErrors.push(m.text());
  });
  const response = await page.goto(server.url, { timeout: wait });
  if (response?.status() !== 200) throw new Error(`root document answered ${response?.status()}`);
  const csp = response.headers()["content-security-policy"] ?? "";
  if (!csp.startsWith("default-src 'self'")) throw new Error(`CSP is ${JSON.stringify(csp)}`);
});

step("first-run setup leads to an empty login screen", async () => {
  await expectText(page.locator("h1"), "Первоначальная настройка Orlendis");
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
  await submit.click();
  await expectLoginScreen();
});

step("a wrong password is refused on the login screen", async () => {
  await page.getByLabel("Имя пользователя").fill(user);
  await page.getByLabel("Пароль", { exact: true }).fill("wrong");
  await page.getByRole("button", { name: "Войти" }).click();
  await expectText(page.getByRole("alert"), "Неверное имя пользователя или пароль.");
  await page.getByLabel("Имя пользователя").fill("");
  await page.getByLabel("Пароль", { exact: true }).fill("");
});

step("login shows the company page with its settings", async () => {
  await logIn();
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
  try {
    await run();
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
  server.child.kill("SIGTERM");
  const code = await new Promise((r) => {
    if (server.child.exitCode !== null) r(server.child.exitCode);
    server.child.on("exit", (c) => r(c));
  });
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
