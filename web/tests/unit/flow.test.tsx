// The session flow through the screens: state transitions, the requests each step sends, and the
// cases where order and timing matter.
import { screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  COMPANY,
  CREATE,
  LOGIN,
  LOGOUT,
  REGISTER,
  SESSION,
  STATUS,
  company,
  fillSetup,
  loginButton,
  logoutButton,
  reachCompany,
  reachLogin,
  reachSetup,
  session,
  setupButton,
  setupDone,
  setupNotDone,
  start,
  submitLogin,
  release,
} from "./client";
import { FakeServer, freshServerForEachTest, Gate, empty, json, slowJson } from "./fake_server";

let server: FakeServer;
freshServerForEachTest((fresh) => {
  server = fresh;
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// Two presses of "Выйти" on the company page; the first is answered 204 and the login screen is
// up, while the second's answer is still held in `late`.
async function logoutTwiceFirstAnswered() {
  const { user } = await reachCompany(server);
  const first = new Gate();
  const late = new Gate();
  server.on(LOGOUT, first, late);
  const button = await logoutButton();
  await user.click(button);
  await user.click(button);
  await waitFor(() => {
    expect(server.sent().filter((r) => r === LOGOUT)).toHaveLength(2);
  });
  await release(first, empty(204));
  await loginButton();
  return { user, late };
}

describe("start-up check", () => {
  it("setup status {} counts as not done: setup screen, and submission registers first", async () => {
    server.on(STATUS, json(200, {}), json(200, {}));
    const { user } = start();
    const button = await setupButton();
    await waitFor(() => {
      expect(button).toBeEnabled();
    });
    server.on(REGISTER, empty(204)).on(CREATE, empty(204));
    await fillSetup(user);
    await user.click(button);
    await loginButton();
    expect(server.sent()).toEqual([STATUS, STATUS, REGISTER, CREATE]);
  });

  it.each([401, 403, 500])("session answered %i: login screen without a message", async (code) => {
    server.on(STATUS, setupDone()).on(SESSION, empty(code));
    start();
    await loginButton();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(server.sent()).toEqual([STATUS, SESSION]);
  });

  it("asks for the company while the session body is still arriving", async () => {
    const slow = slowJson(200, { administrator: { username: "admin" }, csrf_token: "t" });
    server.on(STATUS, setupDone()).on(SESSION, slow.response).on(COMPANY, company());
    start();
    await waitFor(() => {
      expect(server.sent()).toEqual([STATUS, SESSION, COMPANY]);
    });
    expect(screen.getByRole("main")).toHaveTextContent("Загрузка Orlendis…");
    slow.finish();
    await logoutButton();
  });

  it("stops without touching anything once the root view is gone", async () => {
    const statusGate = new Gate();
    server.on(STATUS, statusGate);
    const errors = vi.spyOn(console, "error");
    const first = start();
    first.unmount();
    await release(statusGate, setupDone());
    await flush();
    await flush();
    // The check went no further than the answer it was waiting for.
    expect(server.sent()).toEqual([STATUS]);

    // Likewise while the session body and the company are on their way.
    const slow = slowJson(200, { administrator: { username: "a" }, csrf_token: "t" });
    const companyGate = new Gate();
    server.on(STATUS, setupDone()).on(SESSION, slow.response).on(COMPANY, companyGate);
    const second = start();
    await waitFor(() => {
      expect(server.sent()).toHaveLength(4);
    });
    second.unmount();
    slow.finish();
    await release(companyGate, company());
    await flush();
    await flush();
    expect(server.requests.at(-1)?.response?.bodyUsed).toBe(false);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("a reload while signed in shows loading, then the company page with a fresh token", async () => {
    const first = await reachCompany(server, "old-token");
    first.unmount();
    server.on(STATUS, setupDone()).on(SESSION, session("new-token")).on(COMPANY, company());
    const { user } = start();
    expect(screen.getByRole("main")).toHaveTextContent("Загрузка Orlendis…");
    server.on(LOGOUT, empty(204));
    await user.click(await logoutButton());
    await loginButton();
    expect(server.last(LOGOUT).headers).toEqual({ "X-CSRF-Token": "new-token" });
  });

  it("a session without administrator is a failed check, not a blank page", async () => {
    server
      .on(STATUS, setupDone())
      .on(SESSION, json(200, { csrf_token: "t" }))
      .on(COMPANY, company());
    start();
    expect(await screen.findByRole("alert")).toHaveTextContent("Ошибка соединения.");
    expect(screen.getByRole("heading", { name: "Orlendis" })).toBeInTheDocument();
  });

  it("a company read answered 401 means the session is gone: the login screen", async () => {
    server.on(STATUS, setupDone()).on(SESSION, session()).on(COMPANY, empty(401));
    start();
    await loginButton();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(server.sent()).toEqual([STATUS, SESSION, COMPANY]);
  });
});

describe("setup", () => {
  it("with the installation already registered, sends only the creation, exactly as typed", async () => {
    const { user } = await reachSetup(server, "registered");
    server.on(CREATE, empty(201));
    await fillSetup(user, " Тест ", "Root", "  ");
    await user.click(await setupButton());
    await loginButton();
    expect(server.sent()).toEqual([STATUS, STATUS, CREATE]);
    const sent = server.last(CREATE);
    expect(sent.body).toBe(
      '{"company_name":" Тест ","company_settings":{},"username":"Root","password":"  "}',
    );
    expect(sent.headers).toEqual({ "Content-Type": "application/json" });
  });

  it("a state differing only in case is not registered", async () => {
    const { user } = await reachSetup(server, "Registered");
    server.on(REGISTER, empty(204)).on(CREATE, empty(204));
    await fillSetup(user);
    await user.click(await setupButton());
    await loginButton();
    expect(server.sent()).toEqual([STATUS, STATUS, REGISTER, CREATE]);
  });

  it.each([
    ["unregistered", [REGISTER, CREATE, REGISTER, CREATE]],
    ["registered", [CREATE, CREATE]],
  ])(
    "state %s: after a failed creation the retry sends %j, keeping typed values",
    async (state, expected) => {
      const { user } = await reachSetup(server, state);
      if (state !== "registered") server.on(REGISTER, empty(204), empty(204));
      server.on(CREATE, empty(500), empty(201));
      await fillSetup(user, "Co", "adm", "pw");
      await user.click(await setupButton());
      await screen.findByRole("alert");
      expect(screen.getByLabelText("Компания")).toHaveValue("Co");
      expect(screen.getByLabelText("Имя администратора")).toHaveValue("adm");
      expect(screen.getByLabelText("Пароль администратора")).toHaveValue("pw");
      const button = await setupButton();
      expect(button).toBeEnabled();
      await user.click(button);
      await loginButton();
      expect(server.sent().slice(2)).toEqual(expected);
    },
  );

  it("completes into an empty login screen and never signs in", async () => {
    const { user } = await reachSetup(server);
    server.on(REGISTER, empty(204)).on(CREATE, empty(204));
    await fillSetup(user, "Co", "admin", "pw");
    await user.click(await setupButton());
    await loginButton();
    expect(screen.getByLabelText("Имя пользователя")).toHaveValue("");
    expect(screen.getByLabelText("Пароль")).toHaveValue("");
    await flush();
    expect(server.sent()).toEqual([STATUS, STATUS, REGISTER, CREATE]);
  });

  it("when its own status says setup is complete, goes straight to login", async () => {
    server.on(STATUS, setupNotDone(), setupDone());
    start();
    await loginButton();
    expect(screen.queryByLabelText("Компания")).toBeNull();
    expect(server.sent()).toEqual([STATUS, STATUS]);
  });

  it("after a failed status read the button stays disabled and nothing is retried", async () => {
    server.on(STATUS, setupNotDone(), empty(500));
    const { user } = start();
    await screen.findByRole("alert");
    await fillSetup(user);
    const button = await setupButton();
    expect(button).toBeDisabled();
    await user.keyboard("{Enter}");
    await flush();
    expect(server.sent()).toEqual([STATUS, STATUS]);
  });

  it("blocks a second submission while one is under way", async () => {
    const { user } = await reachSetup(server);
    const register = new Gate();
    server.on(REGISTER, register).on(CREATE, empty(204));
    await fillSetup(user);
    await user.click(await setupButton());
    const busy = await screen.findByRole("button", { name: "Настройка…" });
    await user.click(busy);
    await user.type(screen.getByLabelText("Компания"), "{Enter}");
    await flush();
    expect(server.sent()).toEqual([STATUS, STATUS, REGISTER]);
    await release(register, empty(204));
    await loginButton();
    expect(server.sent()).toEqual([STATUS, STATUS, REGISTER, CREATE]);
  });
});

describe("login", () => {
  it("signs in with the typed values and shows the company", async () => {
    const { user } = await reachLogin(server);
    server.on(LOGIN, session("login-token", "Boss")).on(COMPANY, company());
    await submitLogin(user, " Boss", "p w");
    await logoutButton();
    expect(screen.getByText("Boss", { selector: "strong" })).toBeInTheDocument();
    expect(server.sent()).toEqual([STATUS, SESSION, LOGIN, COMPANY]);
    expect(server.last(LOGIN).body).toBe('{"username":" Boss","password":"p w"}');
    // No request but Log out carries the token.
    for (const r of server.requests) expect(r.headers?.["X-CSRF-Token"]).toBeUndefined();
  });

  it("a failed company read keeps the login screen with the typed password; a retry starts over", async () => {
    const { user } = await reachLogin(server);
    server.on(LOGIN, session("t1"), session("t2")).on(COMPANY, empty(500), company());
    await submitLogin(user, "admin", "secret");
    expect(await screen.findByRole("alert")).toHaveTextContent("Не удалось загрузить компанию.");
    expect(screen.getByLabelText("Имя пользователя")).toHaveValue("admin");
    expect(screen.getByLabelText("Пароль")).toHaveValue("secret");
    await user.click(await loginButton());
    await logoutButton();
    expect(server.sent().slice(2)).toEqual([LOGIN, COMPANY, LOGIN, COMPANY]);
    server.on(LOGOUT, empty(204));
    await user.click(await logoutButton());
    await loginButton();
    expect(server.last(LOGOUT).headers).toEqual({ "X-CSRF-Token": "t2" });
  });

  it("blocks a second submission by click or Enter while busy", async () => {
    const { user } = await reachLogin(server);
    const gate = new Gate();
    server.on(LOGIN, gate);
    await submitLogin(user);
    await user.click(await screen.findByRole("button", { name: "Вход…" }));
    await user.type(screen.getByLabelText("Пароль"), "{Enter}");
    await flush();
    expect(server.sent()).toEqual([STATUS, SESSION, LOGIN]);
    await release(gate, empty(401));
    expect(await loginButton()).toBeEnabled();
  });
});

describe("company page", () => {
  it.each([
    ["an empty object", {}, "{}"],
    [
      "nested settings",
      { a: { b: [1, { c: null }], d: [] }, e: "x" },
      '{\n  "a": {\n    "b": [\n      1,\n      {\n        "c": null\n      }\n    ],\n    "d": []\n  },\n  "e": "x"\n}',
    ],
    ["no settings at all", undefined, ""],
    ["an array", [], "[]"],
    ["a plain value", "text", '"text"'],
  ])("shows %s in the settings block", async (_name, settings, shown) => {
    const body = settings === undefined ? { name: "Co" } : { name: "Co", settings };
    server.on(STATUS, setupDone()).on(SESSION, session()).on(COMPANY, json(200, body));
    const { container } = start();
    await logoutButton();
    expect(container.querySelector("pre")?.textContent).toBe(shown);
  });

  it("a failed logout keeps the page; the next press clears the alert before sending", async () => {
    const { user } = await reachCompany(server, "tok-9");
    const second = new Gate();
    server.on(LOGOUT, empty(500), second);
    await user.click(await logoutButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("Не удалось завершить сессию.");
    expect(screen.getByText("admin", { selector: "strong" })).toBeInTheDocument();
    await user.click(await logoutButton());
    await waitFor(() => {
      expect(server.sent().filter((r) => r === LOGOUT)).toHaveLength(2);
    });
    expect(screen.queryByRole("alert")).toBeNull();
    await release(second, empty(204));
    await loginButton();
    expect(screen.getByLabelText("Имя пользователя")).toHaveValue("");
    for (const r of server.requests.filter((x) => x.method === "DELETE")) {
      expect(r.headers).toEqual({ "X-CSRF-Token": "tok-9" });
      expect(r.response?.bodyUsed).toBe(false);
    }
  });

  it("logout has no busy state: each press sends its own request", async () => {
    const { user } = await reachCompany(server);
    const first = new Gate();
    const second = new Gate();
    server.on(LOGOUT, first, second);
    const button = await logoutButton();
    await user.click(button);
    expect(button).toBeEnabled();
    await user.click(button);
    await waitFor(() => {
      expect(server.sent().filter((r) => r === LOGOUT)).toHaveLength(2);
    });
    await release(first, empty(500));
    expect(await screen.findByRole("alert")).toHaveTextContent("Не удалось завершить сессию.");
    await release(second, empty(204));
    await loginButton();
  });

  it("a logout that gets no answer keeps the page and the token, and can be pressed again", async () => {
    const { user } = await reachCompany(server, "keep-me");
    server.on(LOGOUT, { reject: new TypeError("Load failed") }, empty(204));
    await user.click(await logoutButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Ошибка соединения\.$/);
    await user.click(await logoutButton());
    await loginButton();
    expect(server.last(LOGOUT).headers).toEqual({ "X-CSRF-Token": "keep-me" });
  });

  it("a logout answered 401 finds the session ended elsewhere: an empty login screen", async () => {
    const { user } = await reachCompany(server, "stale");
    server.on(LOGOUT, empty(401));
    await user.click(await logoutButton());
    await loginButton();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByLabelText("Имя пользователя")).toHaveValue("");
    expect(screen.getByLabelText("Пароль")).toHaveValue("");
    expect(server.last(LOGOUT).headers).toEqual({ "X-CSRF-Token": "stale" });
  });

  it("a late answer to an earlier press does not touch the login screen the user types in", async () => {
    const { user, late } = await logoutTwiceFirstAnswered();
    await user.type(screen.getByLabelText("Имя пользователя"), "admin");
    await release(late, empty(401));
    await flush();
    expect(screen.getByLabelText("Имя пользователя")).toHaveValue("admin");
  });

  it("a late failure of an earlier logout press does not greet the next session", async () => {
    const { user, late } = await logoutTwiceFirstAnswered();
    await release(late, empty(401));
    await flush();
    server.on(LOGIN, session("t")).on(COMPANY, company());
    await submitLogin(user);
    await logoutButton();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("focus", () => {
  const landing = (name: string) => screen.getByRole("main", { name });

  it("lands on each new screen's named main and on a fresh alert after each failure", async () => {
    const { user } = await reachSetup(server);
    expect(landing("Первоначальная настройка Orlendis")).toHaveFocus();
    // The landing place is no stop of its own: the next Tab reaches the first field.
    await user.tab();
    expect(screen.getByLabelText("Компания")).toHaveFocus();
    server.on(REGISTER, empty(500), empty(204)).on(CREATE, empty(201));
    await fillSetup(user);
    await user.click(await setupButton());
    expect(await screen.findByRole("alert")).toHaveFocus();
    await user.click(await setupButton());
    await loginButton();
    expect(landing("Вход администратора")).toHaveFocus();

    server.on(LOGIN, empty(401), empty(401), session()).on(COMPANY, company());
    await submitLogin(user);
    const first = await screen.findByRole("alert");
    expect(first).toHaveFocus();
    await user.click(await loginButton());
    // The same text again, in a new element: a screen reader is told of an element it has not
    // seen yet.
    await waitFor(() => {
      expect(screen.getByRole("alert")).not.toBe(first);
    });
    expect(screen.getByRole("alert")).toHaveFocus();
    await user.click(await loginButton());
    await logoutButton();
    expect(landing("Панель управления")).toHaveFocus();
    await user.tab();
    expect(screen.getByRole("button", { name: "Выйти" })).toHaveFocus();

    server.on(LOGOUT, empty(500), empty(204));
    await user.click(await logoutButton());
    expect(await screen.findByRole("alert")).toHaveFocus();
    await user.click(await logoutButton());
    await loginButton();
    expect(landing("Вход администратора")).toHaveFocus();
  });

  it("keeps the screen left, hidden and inert, until the focus moves on from the new one", async () => {
    const { user, container } = await reachSetup(server);
    server.on(REGISTER, empty(204)).on(CREATE, empty(201));
    await fillSetup(user);
    const pressed = await setupButton();
    await user.click(pressed);
    await loginButton();
    expect(landing("Вход администратора")).toHaveFocus();
    // The pressed button still exists, out of reach: a screen reader still knows where it came
    // from when it presents the new screen.
    expect(container.contains(pressed)).toBe(true);
    const kept = pressed.closest(".replaced");
    expect(kept).not.toBeNull();
    expect(kept?.hasAttribute("inert")).toBe(true);
    expect(kept?.getAttribute("aria-hidden")).toBe("true");
    expect(screen.getAllByRole("main")).toHaveLength(1);
    await user.tab();
    expect(screen.getByLabelText("Имя пользователя")).toHaveFocus();
    expect(container.contains(pressed)).toBe(false);
    expect(container.querySelector(".replaced")).toBeNull();
  });

  it("lands on the error screen's alert", async () => {
    server.on(STATUS, empty(500));
    start();
    expect(await screen.findByRole("alert")).toHaveFocus();
  });
});

describe("fields", () => {
  it("are named by their text alone, whatever was typed into them", async () => {
    const { user } = await reachLogin(server);
    const username = screen.getByLabelText("Имя пользователя");
    const password = screen.getByLabelText("Пароль");
    await user.type(username, "admin");
    await user.type(password, "secret");
    expect(username).toHaveAccessibleName("Имя пользователя");
    expect(password).toHaveAccessibleName("Пароль");
  });

  const USERNAME = 0;
  const PASSWORD = 1;
  it.each<[string, [number, string][], string[]]>([
    ["nothing tried yet", [], ["false", "false"]],
    ["tried with both empty", [[USERNAME, "{Enter}"]], ["true", "true"]],
    ["tried with the user name only", [[USERNAME, "admin{Enter}"]], ["false", "true"]],
    [
      "the empty one filled in after the try",
      [
        [USERNAME, "admin{Enter}"],
        [PASSWORD, "pw"],
      ],
      ["false", "false"],
    ],
  ])("login, %s", async (_why, typing, expected) => {
    const { user } = await reachLogin(server);
    const fields = [screen.getByLabelText("Имя пользователя"), screen.getByLabelText("Пароль")];
    for (const [field, text] of typing) await user.type(fields[field] as HTMLElement, text);
    expect(fields.map((f) => f.getAttribute("aria-invalid"))).toEqual(expected);
  });

  it("setup: only the fields left empty are marked after a try", async () => {
    const { user } = await reachSetup(server);
    await user.type(screen.getByLabelText("Имя администратора"), "admin{Enter}");
    expect(
      ["Компания", "Имя администратора", "Пароль администратора"].map((label) =>
        screen.getByLabelText(label).getAttribute("aria-invalid"),
      ),
    ).toEqual(["true", "false", "true"]);
  });
});
