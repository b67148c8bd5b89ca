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
    // A new screen puts the focus on its main element, a failure on its alert; neither draws a ring.
    const focusedOn = (selector: string) => () =>
      page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
    // The screen's own main, not the one of the screen it replaced, kept hidden meanwhile.
    await expect.poll(focusedOn("div:not(.replaced) > main")).toBe(true);
    const focused = await page.screenshot();
    await page.evaluate(() => {
      (document.activeElement as HTMLElement).blur();
    });
    expect((await page.screenshot()).equals(focused)).toBe(true);

    await page.reload();
    await page.getByRole("alert").waitFor();
    await expect.poll(focusedOn("[role=alert]")).toBe(true);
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

/** The relative luminance (WCAG 2.2) of a colour as the browser computes it: rgb() or rgba(). */
function luminance(colour: string): number {
  const parts = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(colour);
  if (parts === null || (parts[4] !== undefined && Number(parts[4]) !== 1)) {
    throw new Error(`not an opaque colour: ${colour}`);
  }
  const [r, g, b] = [parts[1], parts[2], parts[3]].map((c) => {
    const v = Number(c) / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

type Scheme = "light" | "dark";
// Foreground, then what it sits on, each as (selector, computed property), and the least contrast:
// 4.5 for text, 3 for the parts of controls and the focus ring (WCAG 2.2, 1.4.3 and 1.4.11).
type Pair = [string, [string, string], [string, string], number, Scheme[]?];
const BOTH: Scheme[] = ["light", "dark"];
const LOGIN_PAIRS: Pair[] = [
  ["heading on the card", ["main h1", "color"], ["main", "background-color"], 4.5],
  ["small label on the card", [".eyebrow", "color"], ["main", "background-color"], 4.5],
  ["field text on the card", ["label span", "color"], ["main", "background-color"], 4.5],
  ["typed text in its field", ["input", "color"], ["input", "background-color"], 4.5],
  ["alert on the card", ["[role=alert]", "color"], ["main", "background-color"], 4.5],
  ["button text", ["button", "color"], ["button", "background-color"], 4.5],
  ["button on the card", ["button", "background-color"], ["main", "background-color"], 3],
  ["focus ring on the card", [":focus", "outline-color"], ["main", "background-color"], 3],
  ["focus ring on the page", [":focus", "outline-color"], ["html", "background-color"], 3],
  // The light look's field border (#b9c4d5 on white, 1.8:1) is the one the look gives.
  [
    "field border on the card",
    ["input", "border-top-color"],
    ["main", "background-color"],
    3,
    ["dark"],
  ],
];
const COMPANY_PAIRS: Pair[] = [
  ["text on the card", ["main p", "color"], ["main", "background-color"], 4.5],
  ["settings in their block", ["pre", "color"], ["pre", "background-color"], 4.5],
  ["logout button text", ["button", "color"], ["button", "background-color"], 4.5],
  ["focus ring on the card", [":focus", "outline-color"], ["main", "background-color"], 3],
];
const PAGE: Record<Scheme, string> = { light: "rgb(245, 247, 251)", dark: "rgb(14, 20, 32)" };

async function measure(pairs: Pair[], scheme: Scheme): Promise<string[]> {
  const short: string[] = [];
  for (const [what, [fg, fgProperty], [bg, bgProperty], least, schemes = BOTH] of pairs) {
    if (!schemes.includes(scheme)) continue;
    // Within the screen drawn now: the one it replaced may still be kept, out of sight.
    const current = page.locator("#root > div:not(.replaced)");
    const within = (selector: string) =>
      (selector === "html" ? page : current).locator(selector).first();
    const ratio = contrast(
      await style(within(fg), fgProperty),
      await style(within(bg), bgProperty),
    );
    if (ratio < least) short.push(`${what}: ${ratio.toFixed(2)}:1 < ${String(least)}:1`);
  }
  return short;
}

async function expectOwnRing() {
  const focused = page.locator(":focus");
  expect(
    await Promise.all(
      ["outline-style", "outline-width", "outline-offset"].map((p) => style(focused, p)),
    ),
  ).toEqual(["solid", "2px", "2px"]);
}

describe("contrast in a real browser", () => {
  it.each(BOTH)("%s: text, controls and the focus ring meet their contrast", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme });
    answerFrom({
      "GET /api/v1/setup/status": [setupDone, setupDone],
      "GET /api/v1/auth/session": [{ status: 401 }, sessionOf("tok")],
      "POST /api/v1/auth/session": { status: 401 },
      "GET /api/v1/company": theCompany,
    });
    await page.goto(server.origin + "/");
    await page.getByRole("button", { name: "Войти" }).waitFor();
    expect(await style(page.locator("html"), "background-color")).toBe(PAGE[scheme]);
    await page.keyboard.press("Tab");
    await page.keyboard.type("admin");
    await page.keyboard.press("Tab");
    await page.keyboard.type("wrong");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => page.getByRole("alert").evaluate((a) => a === document.activeElement))
      .toBe(true);
    await page.keyboard.press("Tab");
    expect(await page.locator(":focus").textContent()).toBe("Войти");
    await expectOwnRing();
    await shot(`contrast-${scheme}-login`);
    const short = await measure(LOGIN_PAIRS, scheme);

    await page.reload();
    await page.getByRole("button", { name: "Выйти" }).waitFor();
    await page.keyboard.press("Tab");
    expect(await page.locator(":focus").textContent()).toBe("Выйти");
    await expectOwnRing();
    await shot(`contrast-${scheme}-company`);
    short.push(...(await measure(COMPANY_PAIRS, scheme)));
    expect(short).toEqual([]);
  });

  it("follows a change of the colour scheme while a screen is up", async () => {
    answerFrom({
      "GET /api/v1/setup/status": setupDone,
      "GET /api/v1/auth/session": { status: 401 },
    });
    await page.goto(server.origin + "/");
    await page.getByRole("button", { name: "Войти" }).waitFor();
    for (const scheme of ["dark", "light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      expect(await style(page.locator("html"), "background-color")).toBe(PAGE[scheme]);
    }
    const themes = await page.evaluate(() =>
      [...document.querySelectorAll('meta[name="theme-color"]')].map((m) => [
        m.getAttribute("media"),
        m.getAttribute("content"),
      ]),
    );
    expect(themes).toEqual([
      ["(prefers-color-scheme: dark)", "#0e1420"],
      [null, "#f5f7fb"],
    ]);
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

  it("the pressed button outlives its screen, out of reach, until the focus moves on", async () => {
    answerFrom({
      "GET /api/v1/setup/status": setupDone,
      "GET /api/v1/auth/session": { status: 401 },
      "POST /api/v1/auth/session": sessionOf("tok"),
      "GET /api/v1/company": theCompany,
    });
    await page.goto(server.origin + "/");
    const pressed = await page.getByRole("button", { name: "Войти" }).elementHandle();
    await page.getByLabel("Имя пользователя").fill("admin");
    await page.getByLabel("Пароль").fill("pass word");
    await pressed?.click();
    await page.getByRole("button", { name: "Выйти" }).waitFor();
    // The engine takes the focus from the button as its screen turns inert; that keeps it all the
    // same, and the focus is on the new screen's main.
    const kept = () =>
      page.evaluate((button) => {
        const wrapper = button?.closest(".replaced");
        return [
          button?.isConnected,
          wrapper?.hasAttribute("inert"),
          wrapper?.getAttribute("aria-hidden"),
          document.activeElement?.getAttribute("aria-label"),
        ];
      }, pressed);
    expect(await kept()).toEqual([true, true, "true", "Панель управления"]);
    await page.keyboard.press("Tab");
    expect(await page.locator(":focus").textContent()).toBe("Выйти");
    expect(await page.evaluate((button) => button?.isConnected, pressed)).toBe(false);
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
