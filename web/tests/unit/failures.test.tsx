// Every failure text the client shows, each in its place, as one table.
import { screen, within } from "@testing-library/react";
import type { UserEvent } from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import {
  COMPANY,
  CREATE,
  LOGIN,
  LOGOUT,
  REGISTER,
  SESSION,
  STATUS,
  fillSetup,
  logoutButton,
  outline,
  reachCompany,
  reachLogin,
  reachSetup,
  session,
  setupButton,
  setupDone,
  setupNotDone,
  start,
  submitLogin,
} from "./client";
import {
  FakeServer,
  freshServerForEachTest,
  type Reply,
  empty,
  json,
  refused,
  text,
} from "./fake_server";

let server: FakeServer;
freshServerForEachTest((fresh) => {
  server = fresh;
});

type Place = "error screen" | "setup alert" | "login alert" | "company alert";

interface Row {
  why: string;
  /** Queues the answers, the failing one included, and brings the client to the failing step. */
  drive: (server: FakeServer) => Promise<{ user: UserEvent; act?: () => Promise<void> }>;
  text: string;
  place: Place;
}

const NOT_JSON = "<h1>502 Bad Gateway</h1>";
// What the engine and the parser would say; neither may reach the screen.
const ENGINE = "Failed to fetch";
const noMessage: Reply = { reject: new Error("") };
const notAnError: Reply = { reject: "aborted" };

// Start-up with the given answers; the client draws the error screen by itself.
const atStart =
  (...answers: [string, Reply][]) =>
  (s: FakeServer) => {
    for (const [route, reply] of answers) s.on(route, reply);
    return Promise.resolve(start());
  };

// The setup screen's own status read, after a start-up read that says setup is not done.
const onSetupRead = (reply: Reply) => (s: FakeServer) => {
  s.on(STATUS, setupNotDone(), reply);
  return Promise.resolve(start());
};

const onSetupSubmit =
  (...answers: [string, Reply][]) =>
  async (s: FakeServer) => {
    const { user } = await reachSetup(s);
    for (const [route, reply] of answers) s.on(route, reply);
    return {
      user,
      act: async () => {
        await fillSetup(user);
        await user.click(await setupButton());
      },
    };
  };

const onLogin =
  (...answers: [string, Reply][]) =>
  async (s: FakeServer) => {
    const { user } = await reachLogin(s);
    for (const [route, reply] of answers) s.on(route, reply);
    return { user, act: () => submitLogin(user) };
  };

const onLogout = (reply: Reply) => async (s: FakeServer) => {
  const { user } = await reachCompany(s);
  s.on(LOGOUT, reply);
  return { user, act: async () => user.click(await logoutButton()) };
};

const CONNECTION = "Ошибка соединения.";
const PLATFORM = "Не удалось проверить состояние платформы.";
const COMPANY_TEXT = "Не удалось загрузить компанию.";
const INSTALLATION = "Не удалось проверить состояние установки.";

// Texts of the engine or the JSON parser never reach the user: no answer at all reads as a failed
// connection, and a body that is not the record asked for fails its step as a bad status would, or
// with the screen's own failure text where the step has none.
const rows: Row[] = [
  // Start-up check: the error screen.
  {
    why: "status non-2xx",
    drive: atStart([STATUS, empty(500)]),
    text: PLATFORM,
    place: "error screen",
  },
  {
    why: "status 3xx is not success either",
    drive: atStart([STATUS, empty(304)]),
    text: PLATFORM,
    place: "error screen",
  },
  {
    why: "status: no answer",
    drive: atStart([STATUS, refused(ENGINE)]),
    text: CONNECTION,
    place: "error screen",
  },
  {
    why: "status body not JSON",
    drive: atStart([STATUS, text(200, NOT_JSON)]),
    text: PLATFORM,
    place: "error screen",
  },
  {
    why: "session: no answer",
    drive: atStart([STATUS, setupDone()], [SESSION, refused(ENGINE)]),
    text: CONNECTION,
    place: "error screen",
  },
  {
    why: "company non-2xx",
    drive: atStart([STATUS, setupDone()], [SESSION, session()], [COMPANY, empty(500)]),
    text: COMPANY_TEXT,
    place: "error screen",
  },
  {
    why: "company body not JSON",
    drive: atStart([STATUS, setupDone()], [SESSION, session()], [COMPANY, text(200, NOT_JSON)]),
    text: COMPANY_TEXT,
    place: "error screen",
  },
  {
    why: "company body not an object",
    drive: atStart([STATUS, setupDone()], [SESSION, session()], [COMPANY, json(200, [])]),
    text: COMPANY_TEXT,
    place: "error screen",
  },
  {
    why: "company: no answer",
    drive: atStart([STATUS, setupDone()], [SESSION, session()], [COMPANY, refused(ENGINE)]),
    text: CONNECTION,
    place: "error screen",
  },
  {
    why: "session body not JSON wins over the company's failed status",
    drive: atStart([STATUS, setupDone()], [SESSION, text(200, "{oops")], [COMPANY, empty(500)]),
    text: CONNECTION,
    place: "error screen",
  },
  {
    why: "a session without administrator wins over the company's failed status",
    drive: atStart(
      [STATUS, setupDone()],
      [SESSION, json(200, { csrf_token: "t" })],
      [COMPANY, empty(500)],
    ),
    text: CONNECTION,
    place: "error screen",
  },
  {
    why: "start-up refusal with an empty message",
    drive: atStart([STATUS, noMessage]),
    text: CONNECTION,
    place: "error screen",
  },
  {
    why: "start-up refusal that is no error object",
    drive: atStart([STATUS, notAnError]),
    text: CONNECTION,
    place: "error screen",
  },

  // The setup screen's own status read: its alert, button stays disabled.
  {
    why: "setup read non-2xx",
    drive: onSetupRead(empty(500)),
    text: INSTALLATION,
    place: "setup alert",
  },
  {
    why: "setup read: no answer",
    drive: onSetupRead(refused(ENGINE)),
    text: CONNECTION,
    place: "setup alert",
  },
  {
    why: "setup read body not JSON",
    drive: onSetupRead(text(200, NOT_JSON)),
    text: INSTALLATION,
    place: "setup alert",
  },

  // Setup submission.
  {
    why: "register non-2xx",
    drive: onSetupSubmit([REGISTER, empty(500)]),
    text: "Не удалось зарегистрировать установку. Проверьте подключение.",
    place: "setup alert",
  },
  {
    why: "register: no answer",
    drive: onSetupSubmit([REGISTER, refused(ENGINE)]),
    text: CONNECTION,
    place: "setup alert",
  },
  {
    why: "create non-2xx",
    drive: onSetupSubmit([REGISTER, empty(204)], [CREATE, empty(409)]),
    text: "Не удалось сохранить компанию и администратора.",
    place: "setup alert",
  },
  {
    why: "create: no answer",
    drive: onSetupSubmit([REGISTER, empty(204)], [CREATE, refused(ENGINE)]),
    text: CONNECTION,
    place: "setup alert",
  },

  // Login.
  {
    why: "login refused",
    drive: onLogin([LOGIN, empty(401)]),
    text: "Неверное имя пользователя или пароль.",
    place: "login alert",
  },
  {
    why: "login server error reads the same",
    drive: onLogin([LOGIN, empty(500)]),
    text: "Неверное имя пользователя или пароль.",
    place: "login alert",
  },
  {
    why: "login throttled, with Retry-After",
    drive: onLogin([LOGIN, empty(429, { "Retry-After": "7" })]),
    text: "Слишком много попыток входа. Повторите через 7 с.",
    place: "login alert",
  },
  {
    why: "login throttled, without Retry-After",
    drive: onLogin([LOGIN, empty(429)]),
    text: "Слишком много попыток входа. Повторите позже.",
    place: "login alert",
  },
  {
    why: "login throttled, with a Retry-After that is no number or date",
    drive: onLogin([LOGIN, empty(429, { "Retry-After": "soon" })]),
    text: "Слишком много попыток входа. Повторите позже.",
    place: "login alert",
  },
  {
    why: "login: no answer",
    drive: onLogin([LOGIN, refused(ENGINE)]),
    text: CONNECTION,
    place: "login alert",
  },
  {
    why: "login session body not JSON",
    drive: onLogin([LOGIN, text(200, NOT_JSON)]),
    text: "Ошибка входа.",
    place: "login alert",
  },
  {
    why: "login session without administrator",
    drive: onLogin([LOGIN, json(200, { csrf_token: "t" })]),
    text: "Ошибка входа.",
    place: "login alert",
  },
  {
    why: "login then company non-2xx",
    drive: onLogin([LOGIN, session()], [COMPANY, empty(403)]),
    text: COMPANY_TEXT,
    place: "login alert",
  },
  {
    why: "login then company 401: the new session is gone already",
    drive: onLogin([LOGIN, session()], [COMPANY, empty(401)]),
    text: COMPANY_TEXT,
    place: "login alert",
  },
  {
    why: "login then company body not JSON",
    drive: onLogin([LOGIN, session()], [COMPANY, text(200, NOT_JSON)]),
    text: COMPANY_TEXT,
    place: "login alert",
  },
  {
    why: "login then company: no answer",
    drive: onLogin([LOGIN, session()], [COMPANY, refused(ENGINE)]),
    text: CONNECTION,
    place: "login alert",
  },

  // Logout.
  {
    why: "logout non-2xx",
    drive: onLogout(empty(403)),
    text: "Не удалось завершить сессию.",
    place: "company alert",
  },
  {
    why: "logout server error",
    drive: onLogout(empty(500)),
    text: "Не удалось завершить сессию.",
    place: "company alert",
  },
  {
    why: "logout: no answer",
    drive: onLogout(refused(ENGINE)),
    text: CONNECTION,
    place: "company alert",
  },
];

async function expectShownIn(place: Place, expected: string) {
  const alert = await screen.findByRole("alert");
  expect(alert).toHaveTextContent(expected, { normalizeWhitespace: false });
  expect(alert.textContent).toBe(expected);
  expect(document.body.textContent).not.toContain(ENGINE);
  expect(document.body.textContent).not.toMatch(/JSON|Unexpected|token/);
  expect(screen.getAllByRole("alert")).toHaveLength(1);
  // Named by its own text and holding the focus: that is how a screen reader is told of it.
  expect(alert).toHaveAccessibleName(expected);
  expect(alert).toHaveFocus();
  const main = screen.getByRole("main");
  switch (place) {
    case "error screen":
      expect(outline(main.parentElement as HTMLElement)).toEqual([
        "main",
        "  h1",
        '    "Orlendis"',
        `  p aria-label=${JSON.stringify(expected)} role="alert" tabindex="-1"`,
        `    ${JSON.stringify(expected)}`,
      ]);
      break;
    case "setup alert": {
      const form = within(main).getByRole("heading", { name: "Первоначальная настройка Orlendis" })
        .nextElementSibling as HTMLElement;
      // Right before the submit button.
      expect(within(form).getByRole("alert").nextElementSibling).toBe(
        within(form).getByRole("button"),
      );
      break;
    }
    case "login alert":
      expect(main).toHaveClass("panel", "narrow");
      expect(alert.nextElementSibling).toBe(screen.getByRole("button", { name: "Войти" }));
      break;
    case "company alert":
      expect(alert.previousElementSibling?.tagName).toBe("HEADER");
      break;
  }
}

describe("failure texts", () => {
  it.each(rows)("$why: $place shows $text", async ({ drive, text: expected, place }) => {
    const { act } = await drive(server);
    if (act) await act();
    await expectShownIn(place, expected);
  });
});
