// The built client in Debian's Chromium, served from dist/ by a local server whose API the tests
// answer. Screenshots of every screen go to test-results/.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { webDir } from "../dist/dist_files";
import { type ApiAnswer, type ApiRequest, ClientServer, json, launchChromium } from "./harness";

const shots = join(webDir, "test-results");
mkdirSync(shots, { recursive: true });

let browser: Browser;
let server: ClientServer;
let context: BrowserContext;
let page: Page;
let pageErrors: string[];

beforeAll(async () => {
  browser = await launchChromium();
  server = await ClientServer.start();
});
afterAll(async () => {
  await server.stop();
  await browser.close();
});

beforeEach(async () => {
  server.requests.length = 0;
  context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  page = await context.newPage();
  pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  page.on("console", (message) => {
    // Failed statuses are logged by the engine itself; anything else is the client's fault.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      pageErrors.push(message.text());
    }
  });
});
afterEach(async () => {
  await context.close();
  expect(pageErrors).toEqual([]);
});

/** An answer the test releases later. */
function held(): { answer: Promise<ApiAnswer>; release: (a: ApiAnswer) => void } {
  let release: (a: ApiAnswer) => void = () => undefined;
  const answer = new Promise<ApiAnswer>((resolve) => {
    release = resolve;
  });
  return { answer, release };
}

/** Answers by "METHOD /path" from a table; each entry is one answer or a queue of them. */
function answerFrom(table: Record<string, ApiAnswer | (ApiAnswer | Promise<ApiAnswer>)[]>) {
  server.handler = (request: ApiRequest) => {
    const entry = table[`${request.method} ${request.path}`];
    if (entry === undefined) return { status: 599, body: "unexpected" };
    if (!Array.isArray(entry)) return entry;
    return entry.shift() ?? { status: 599, body: "exhausted" };
  };
}

const setupDone = json(200, { setup_complete: true, registration_state: "registered" });
const setupNotDone = json(200, { setup_complete: false, registration_state: "unregistered" });
const sessionOf = (token: string, cookie?: string) =>
  json(
    200,
    { administrator: { username: "admin" }, csrf_token: token },
    cookie ? { "Set-Cookie": cookie } : {},
  );
const theCompany = json(200, {
  name: "ООО «Ромашка»",
  settings: { locale: "ru-RU", features: { audit: true, retention_days: 30 }, tags: [] },
});

async function style(locator: Locator, property: string): Promise<string> {
  return locator.evaluate(
    (element, name) => getComputedStyle(element).getPropertyValue(name),
    property,
  );
}

async function shot(name: string) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

const ALERT_COLOUR = "rgb(163, 40, 40)";

describe("screens in a real browser", () => {
  it("loading, then the error screen in the alert colour", async () => {
    const status = held();
    answerFrom({ "GET /api/v1/setup/status": [status.answer] });
    await page.goto(server.origin + "/");
    const loading = page.getByRole("main");
    await expect.poll(() => loading.textContent()).toBe("Загрузка Orlendis…");
    expect(await loading.getAttribute("aria-live")).toBe("polite");
    expect(await page.title()).toBe("Orlendis");
    await shot("loading");
    status.release({ status: 500 });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Не удалось проверить состояние платформы.");
    expect(await style(alert, "color")).toBe(ALERT_COLOUR);
    await shot("error");
  });

  it("setup: disabled until its status is in, faded and waiting while busy, alert on failure", async () => {
    const own = held();
    const register = held();
    answerFrom({
      "GET /api/v1/setup/status": [setupNotDone, own.answer],
      "POST /api/v1/setup/registration": [register.answer],
    });
    await page.goto(server.origin + "/");
    const button = page.getByRole("button", { name: "Зарегистрировать и продолжить" });
    await button.waitFor();
    expect(await button.isDisabled()).toBe(true);
    expect(await style(button, "cursor")).toBe("wait");
    own.release(setupNotDone);
    await expect.poll(() => button.isEnabled()).toBe(true);
    expect(await style(button, "opacity")).toBe("1");
    expect(await style(button, "cursor")).toBe("pointer");
    await page.getByLabel("Компания").fill("ООО «Ромашка»");
    await page.getByLabel("Имя администратора").fill("admin");
    await page.getByLabel("Пароль администратора").fill("s3cret");
    await shot("setup");
    await page.getByLabel("Пароль администратора").press("Enter");
    const busy = page.getByRole("button", { name: "Настройка…" });
    await busy.waitFor();
    expect(await style(busy, "opacity")).toBe("0.55");
    expect(await style(busy, "cursor")).toBe("wait");
    await shot("setup-busy");
    register.release({ status: 502 });
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe(
      "Не удалось зарегистрировать установку. Проверьте подключение.",
    );
    expect(await style(alert, "color")).toBe(ALERT_COLOUR);
    expect(await page.getByLabel("Пароль администратора").inputValue()).toBe("s3cret");
    await shot("setup-error");
  });

  it("login: a narrow card; a refused login shows its alert in the alert colour", async () => {
    answerFrom({
      "GET /api/v1/setup/status": setupDone,
      "GET /api/v1/auth/session": { status: 401 },
      "POST /api/v1/auth/session": { status: 401 },
    });
    await page.goto(server.origin + "/");
    const main = page.getByRole("main");
    await page.getByRole("button", { name: "Войти" }).waitFor();
    expect(await style(main, "max-width")).toBe("460px");
    // 460px of content, 32px padding each side and the 1px border.
    expect(await main.evaluate((m) => m.getBoundingClientRect().width)).toBe(526);
    expect(await style(main, "background-color")).toBe("rgb(255, 255, 255)");
    expect(await style(main, "border-radius")).toBe("16px");
    await shot("login");
    await page.getByLabel("Имя пользователя").fill("admin");
    await page.getByLabel("Пароль").fill("wrong");
    await page.getByRole("button", { name: "Войти" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Неверное имя пользователя или пароль.");
    expect(await style(alert, "color")).toBe(ALERT_COLOUR);
    await shot("login-error");
  });

  it("company: the logout button always shows the pointer; a failed logout alert is red", async () => {
    answerFrom({
      "GET /api/v1/setup/status": setupDone,
      "GET /api/v1/auth/session": sessionOf("tok"),
      "GET /api/v1/company": theCompany,
      "DELETE /api/v1/auth/session": [{ status: 500 }],
    });
    await page.goto(server.origin + "/");
    const logout = page.getByRole("button", { name: "Выйти" });
    await logout.waitFor();
    expect(await style(logout, "cursor")).toBe("pointer");
    expect(await style(logout, "background-color")).toBe("rgb(237, 241, 247)");
    const pre = page.locator("pre");
    expect(await pre.textContent()).toBe(
      JSON.stringify(
        { locale: "ru-RU", features: { audit: true, retention_days: 30 }, tags: [] },
        null,
        2,
      ),
    );
    expect(await style(pre, "overflow-x")).toBe("auto");
    await shot("company");
    await logout.click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Не удалось завершить сессию.");
    expect(await style(alert, "color")).toBe(ALERT_COLOUR);
    expect(await style(logout, "cursor")).toBe("pointer");
    await shot("company-error");
  });

  it("the loading heading and the focus on each new screen leave the look as it was", async () => {
    const status = held();
    answerFrom({
      "GET /api/v1/setup/status": [status.answer, setupDone],
      "GET /api/v1/auth/session": [sessionOf("tok"), sessionOf("tok")],
      "GET /api/v1/company": [theCompany, { status: 500 }],
    });
    await page.goto(server.origin + "/");
    const heading = page.getByRole("heading", { level: 1 });
    await expect.poll(() => heading.textContent()).toBe("Загрузка Orlendis…");
    const loading = await page.screenshot();
    // The same screen drawn as plain text in main, as it was before it had a heading; React's own
    // main is only set aside meanwhile.
    await page.evaluate(() => {
      const main = document.querySelector("main") as HTMLElement;
      const plain = main.cloneNode() as HTMLElement;
      plain.textContent = main.textContent;
      plain.id = "plain";
      main.hidden = true;
      main.before(plain);
    });
    expect((await page.screenshot()).equals(loading)).toBe(true);
    await page.evaluate(() => {
      document.getElementById("plain")?.remove();
      (document.querySelector("main") as HTMLElement).hidden = false;
    });

    status.release(setupDone);
    await page.getByRole("button", { name: "Выйти" }).waitFor();
    const focusedHeading = () =>
      page.evaluate(() => document.activeElement === document.querySelector("h1"));
    await expect.poll(focusedHeading).toBe(true);
    const focused = await page.screenshot();
    await page.evaluate(() => {
      (document.activeElement as HTMLElement).blur();
    });
    expect((await page.screenshot()).equals(focused)).toBe(true);

    await page.reload();
    await page.getByRole("alert").waitFor();
    await expect.poll(focusedHeading).toBe(true);
    const error = await page.screenshot();
    await page.evaluate(() => {
      (document.activeElement as HTMLElement).blur();
    });
    expect((await page.screenshot()).equals(error)).toBe(true);
  });

  it("below 320px the page stops shrinking and scrolls sideways", async () => {
    answerFrom({
      "GET /api/v1/setup/status": setupDone,
      "GET /api/v1/auth/session": { status: 401 },
    });
    await page.setViewportSize({ width: 280, height: 600 });
    await page.goto(server.origin + "/");
    await page.getByRole("button", { name: "Войти" }).waitFor();
    const widths = await page.evaluate(() => ({
      body: document.body.getBoundingClientRect().width,
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
    }));
    expect(widths).toEqual({ body: 320, scroll: 320, client: 280 });
    await page.evaluate(() => {
      window.scrollTo(100, 0);
    });
    expect(await page.evaluate(() => window.scrollX)).toBe(40);
    await shot("login-narrow");

    await page.setViewportSize({ width: 400, height: 600 });
    expect(await page.evaluate(() => document.body.getBoundingClientRect().width)).toBe(400);
  });
});

describe("session flow in a real browser", () => {
  it("setup, login with a cookie session, company, logout with the token", async () => {
    answerFrom({
      "GET /api/v1/setup/status": [setupNotDone, setupNotDone],
      "POST /api/v1/setup/registration": [{ status: 204 }],
      "POST /api/v1/setup/administrator": [{ status: 201 }],
      "POST /api/v1/auth/session": [sessionOf("csrf-1", "orl_sid=abc; Path=/; HttpOnly")],
      "GET /api/v1/company": [theCompany],
      "DELETE /api/v1/auth/session": [
        { status: 204, headers: { "Set-Cookie": "orl_sid=; Max-Age=0; Path=/" } },
      ],
    });
    await page.goto(server.origin + "/");
    const setup = page.getByRole("button", { name: "Зарегистрировать и продолжить" });
    await expect.poll(() => setup.isEnabled()).toBe(true);
    await page.getByLabel("Компания").fill(" Co ");
    await page.getByLabel("Имя администратора").fill("admin");
    await page.getByLabel("Пароль администратора").fill("pass word");
    await setup.click();
    await page.getByRole("button", { name: "Войти" }).waitFor();
    expect(await page.getByLabel("Имя пользователя").inputValue()).toBe("");
    await page.getByLabel("Имя пользователя").fill("admin");
    await page.getByLabel("Пароль").fill("pass word");
    await page.getByRole("button", { name: "Войти" }).click();
    await page.getByRole("button", { name: "Выйти" }).waitFor();
    // Session data lives in memory only; the title stays the document's.
    expect(
      await page.evaluate(() => [localStorage.length, sessionStorage.length, document.title]),
    ).toEqual([0, 0, "Orlendis"]);
    await page.getByRole("button", { name: "Выйти" }).click();
    await page.getByRole("button", { name: "Войти" }).waitFor();

    expect(server.apiSent()).toEqual([
      "GET /api/v1/setup/status",
      "GET /api/v1/setup/status",
      "POST /api/v1/setup/registration",
      "POST /api/v1/setup/administrator",
      "POST /api/v1/auth/session",
      "GET /api/v1/company",
      "DELETE /api/v1/auth/session",
    ]);
    const [, , register, create, login, readCompany, logout] = server.requests as [
      ApiRequest,
      ApiRequest,
      ApiRequest,
      ApiRequest,
      ApiRequest,
      ApiRequest,
      ApiRequest,
    ];
    expect(register.body).toBe("");
    expect(register.headers["content-type"]).toBeUndefined();
    expect(create.headers["content-type"]).toBe("application/json");
    expect(create.body).toBe(
      '{"company_name":" Co ","company_settings":{},"username":"admin","password":"pass word"}',
    );
    expect(login.headers["content-type"]).toBe("application/json");
    expect(login.body).toBe('{"username":"admin","password":"pass word"}');
    expect(login.headers.cookie).toBeUndefined();
    // The engine keeps the session cookie and sends it on; the client never touches it.
    expect(readCompany.headers.cookie).toBe("orl_sid=abc");
    expect(logout.headers.cookie).toBe("orl_sid=abc");
    expect(logout.headers["x-csrf-token"]).toBe("csrf-1");
    for (const r of server.requests.slice(0, 6)) expect(r.headers["x-csrf-token"]).toBeUndefined();
  });

  it("a reload while signed in goes through loading to the company page with a fresh token", async () => {
    await context.addCookies([{ name: "orl_sid", value: "live", url: server.origin }]);
    const second = held();
    answerFrom({
      "GET /api/v1/setup/status": setupDone,
      "GET /api/v1/auth/session": [sessionOf("first"), second.answer],
      "GET /api/v1/company": theCompany,
      "DELETE /api/v1/auth/session": { status: 204 },
    });
    await page.goto(server.origin + "/");
    await page.getByRole("button", { name: "Выйти" }).waitFor();
    await page.reload();
    await expect.poll(() => page.getByRole("main").textContent()).toBe("Загрузка Orlendis…");
    second.release(sessionOf("second"));
    await page.getByRole("button", { name: "Выйти" }).click();
    await page.getByRole("button", { name: "Войти" }).waitFor();
    expect(server.requests.at(-1)?.headers["x-csrf-token"]).toBe("second");
    expect(server.requests.at(-1)?.headers.cookie).toBe("orl_sid=live");
  });

  it("shows its own texts, never the engine's, for a body that is not JSON and for no answer", async () => {
    answerFrom({
      "GET /api/v1/setup/status": {
        status: 200,
        headers: { "Content-Type": "text/html" },
        body: "<h1>",
      },
    });
    await page.goto(server.origin + "/");
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Не удалось проверить состояние платформы.");

    answerFrom({ "GET /api/v1/setup/status": "drop" });
    await page.reload();
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Ошибка соединения.");
  });
});
