// Each screen, element by element, as the user first sees it.
import { screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import {
  COMPANY,
  SESSION,
  STATUS,
  company,
  loginButton,
  logoutButton,
  screenOutline,
  reachLogin,
  reachSetup,
  session,
  setupButton,
  setupDone,
  setupNotDone,
  start,
  release,
} from "./client";
import { FakeServer, freshServerForEachTest, Gate, empty, json } from "./fake_server";

let server: FakeServer;
freshServerForEachTest((fresh) => {
  server = fresh;
});

// Each field's text is in a span that names the input, and nothing is marked invalid before a try.
const SETUP_FORM = (buttonLine: string, buttonText: string) => [
  'main aria-labelledby="setup-heading" tabindex="-1"',
  '  h1 id="setup-heading"',
  '    "Первоначальная настройка Orlendis"',
  "  form",
  "    label",
  '      span id="setup-company"',
  '        "Компания"',
  '      input aria-invalid="false" aria-labelledby="setup-company" required',
  "    label",
  '      span id="setup-admin-name"',
  '        "Имя администратора"',
  '      input aria-invalid="false" aria-labelledby="setup-admin-name" autocomplete="username" required',
  "    label",
  '      span id="setup-admin-password"',
  '        "Пароль администратора"',
  '      input aria-invalid="false" aria-labelledby="setup-admin-password" autocomplete="new-password" required type="password"',
  buttonLine,
  `      ${JSON.stringify(buttonText)}`,
];

describe("screens", () => {
  it("loading: a polite live region whose only text is the loading text, as the page's heading", () => {
    server.on(STATUS, new Gate());
    const { container } = start();
    expect(screenOutline(container)).toEqual([
      'main aria-live="polite"',
      '  div aria-level="1" role="heading"',
      '    "Загрузка Orlendis…"',
    ]);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Загрузка Orlendis…");
  });

  it("setup: the form appears at once, its button disabled until the screen's own status is in", async () => {
    const own = new Gate();
    server.on(STATUS, setupNotDone(), own);
    const { container } = start();
    await setupButton();
    expect(screenOutline(container)).toEqual(
      SETUP_FORM('    button disabled type="submit"', "Зарегистрировать и продолжить"),
    );
    await release(own, setupNotDone());
    await waitFor(() => {
      expect(screenOutline(container)).toEqual(
        SETUP_FORM('    button type="submit"', "Зарегистрировать и продолжить"),
      );
    });
  });

  it("login: a narrow card with the sign-in form", async () => {
    const { container } = await reachLogin(server);
    expect(screenOutline(container)).toEqual([
      'main aria-label="Вход администратора" class="panel narrow" tabindex="-1"',
      '  p class="eyebrow"',
      '    "Вход администратора"',
      "  h1",
      '    "Orlendis"',
      "  form",
      "    label",
      '      span id="login-username"',
      '        "Имя пользователя"',
      '      input aria-invalid="false" aria-labelledby="login-username" autocomplete="username" required',
      "    label",
      '      span id="login-password"',
      '        "Пароль"',
      '      input aria-invalid="false" aria-labelledby="login-password" autocomplete="current-password" required type="password"',
      '    button type="submit"',
      '      "Войти"',
    ]);
    expect(screen.getByLabelText("Имя пользователя")).toHaveValue("");
    expect(screen.getByLabelText("Пароль")).toHaveValue("");
  });

  it("company: header, administrator, company section with the settings block", async () => {
    server
      .on(STATUS, setupDone())
      .on(SESSION, session("tok", "Главный Админ"))
      .on(COMPANY, company({ locale: "ru" }));
    const { container } = start();
    await logoutButton();
    expect(screenOutline(container)).toEqual([
      'main aria-label="Панель управления" class="panel" tabindex="-1"',
      '  header class="header"',
      "    div",
      '      p class="eyebrow"',
      '        "Панель управления"',
      "      h1",
      '        "Orlendis"',
      '    button class="secondary"',
      '      "Выйти"',
      "  p",
      '    "Администратор: "',
      "    strong",
      '      "Главный Админ"',
      '  section aria-labelledby="company-heading"',
      '    h2 id="company-heading"',
      '      "Компания"',
      '    p class="company-name"',
      '      "ООО «Ромашка»"',
      '    h3 id="settings-heading"',
      '      "Сохранённые настройки"',
      '    pre aria-labelledby="settings-heading" role="region" tabindex="0"',
      `      ${JSON.stringify('{\n  "locale": "ru"\n}')}`,
    ]);
    expect(screen.getByRole("region", { name: "Компания" })).toBeInTheDocument();
    // The settings scroll sideways when wide, so the keyboard can reach them by their heading's name.
    expect(screen.getByRole("region", { name: "Сохранённые настройки" }).tagName).toBe("PRE");
  });

  it("error: a heading and the reason in an alert", async () => {
    server.on(STATUS, empty(503));
    const { container } = start();
    await screen.findByRole("alert");
    expect(screenOutline(container)).toEqual([
      "main",
      "  h1",
      '    "Orlendis"',
      '  p aria-label="Не удалось проверить состояние платформы." role="alert" tabindex="-1"',
      '    "Не удалось проверить состояние платформы."',
    ]);
  });

  it("busy texts replace the button texts while a submission is under way", async () => {
    const { user } = await reachSetup(server);
    const create = new Gate();
    server
      .on("POST /api/v1/setup/registration", empty(204))
      .on("POST /api/v1/setup/administrator", create);
    await user.type(screen.getByLabelText("Компания"), "c");
    await user.type(screen.getByLabelText("Имя администратора"), "a");
    await user.type(screen.getByLabelText("Пароль администратора"), "p");
    await user.click(await setupButton());
    const busy = await screen.findByRole("button", { name: "Настройка…" });
    expect(busy).toBeDisabled();
    expect(busy.closest("form")).toHaveAttribute("aria-busy", "true");
    await release(create, empty(201));
    const login = await loginButton();
    expect(login).toBeEnabled();

    const check = new Gate();
    server.on("POST /api/v1/auth/session", check);
    await user.type(screen.getByLabelText("Имя пользователя"), "a");
    await user.type(screen.getByLabelText("Пароль"), "p");
    await user.click(login);
    const signingIn = await screen.findByRole("button", { name: "Вход…" });
    expect(signingIn).toBeDisabled();
    expect(signingIn.closest("form")).toHaveAttribute("aria-busy", "true");
    await release(check, json(401, {}));
    expect(await loginButton()).toBeEnabled();
    expect(screen.getByRole("button", { name: "Войти" }).closest("form")).not.toHaveAttribute(
      "aria-busy",
    );
  });
});
