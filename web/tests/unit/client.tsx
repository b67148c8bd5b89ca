// Shared pieces for driving the whole client in jsdom: canned server answers, a way to reach each
// screen, and a DOM outline for comparing screens element by element.
import { act, render, screen } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { expect } from "vitest";
import { RootView } from "../../src/root_view";
import { FakeServer, type Gate, empty, json } from "./fake_server";

export const STATUS = "GET /api/v1/setup/status";
export const REGISTER = "POST /api/v1/setup/registration";
export const CREATE = "POST /api/v1/setup/administrator";
export const SESSION = "GET /api/v1/auth/session";
export const LOGIN = "POST /api/v1/auth/session";
export const LOGOUT = "DELETE /api/v1/auth/session";
export const COMPANY = "GET /api/v1/company";

export const setupNotDone = (state = "unregistered") =>
  json(200, { setup_complete: false, registration_state: state });
export const setupDone = () =>
  json(200, { setup_complete: true, registration_state: "registered" });
export const session = (token = "tok-1", username = "admin") =>
  json(200, { administrator: { username }, csrf_token: token });
export const noSession = () => empty(401);
export const company = (settings: unknown = { locale: "ru" }) =>
  json(200, { name: "ООО «Ромашка»", settings });

/** The text JSON.parse itself gives for `text`, which the client must show unchanged. */
export function parserMessage(text: string): string {
  try {
    JSON.parse(text);
  } catch (failure) {
    return (failure as Error).message;
  }
  throw new Error("valid JSON");
}

export function start(): { user: UserEvent; container: HTMLElement; unmount: () => void } {
  const user = userEvent.setup();
  const { container, unmount } = render(<RootView />);
  return { user, container, unmount };
}

export const setupButton = () =>
  screen.findByRole("button", { name: "Зарегистрировать и продолжить" });
export const loginButton = () => screen.findByRole("button", { name: "Войти" });
export const logoutButton = () => screen.findByRole("button", { name: "Выйти" });

/** Starts the client on a server whose setup is not done; resolves once the setup form is usable. */
export async function reachSetup(server: FakeServer, state = "unregistered") {
  server.on(STATUS, setupNotDone(state), setupNotDone(state));
  const started = start();
  const button = await setupButton();
  await expect.poll(() => (button as HTMLButtonElement).disabled).toBe(false);
  return started;
}

export async function fillSetup(
  user: UserEvent,
  name = "ООО «Ромашка»",
  admin = "admin",
  pass = "s3cret",
) {
  await user.type(screen.getByLabelText("Компания"), name);
  await user.type(screen.getByLabelText("Имя администратора"), admin);
  await user.type(screen.getByLabelText("Пароль администратора"), pass);
}

export async function reachLogin(server: FakeServer) {
  server.on(STATUS, setupDone()).on(SESSION, noSession());
  const started = start();
  await loginButton();
  return started;
}

export async function submitLogin(user: UserEvent, username = "admin", password = "s3cret") {
  await user.type(screen.getByLabelText("Имя пользователя"), username);
  await user.type(screen.getByLabelText("Пароль"), password);
  await user.click(await loginButton());
}

export async function reachCompany(server: FakeServer, token = "tok-1") {
  server.on(STATUS, setupDone()).on(SESSION, session(token)).on(COMPANY, company());
  const started = start();
  await logoutButton();
  return started;
}

/**
 * The element tree below `root` as indented lines: tag with all attributes but `value` (sorted), and
 * each non-blank text node quoted. Comparing outlines checks a screen element by element.
 */
export function outline(root: Element): string[] {
  const lines: string[] = [];
  const walk = (element: Element, depth: number) => {
    const attributes = [...element.attributes]
      .filter((a) => a.name !== "value")
      .map((a) => (a.value === "" ? a.name : `${a.name}="${a.value}"`))
      .sort();
    lines.push("  ".repeat(depth) + [element.tagName.toLowerCase(), ...attributes].join(" "));
    for (const child of element.childNodes) {
      if (child instanceof Element) walk(child, depth + 1);
      else if (child.nodeType === Node.TEXT_NODE && (child.textContent ?? "") !== "") {
        lines.push("  ".repeat(depth + 1) + JSON.stringify(child.textContent));
      }
    }
  };
  for (const child of root.children) walk(child, 0);
  return lines;
}

/**
 * The outline of the screen drawn now. The root view draws it in a wrapper of its own, after the
 * screen it replaced while that one is still kept (hidden and inert, in a wrapper of its own).
 */
export function screenOutline(root: Element): string[] {
  const wrappers = [...root.children];
  const current = wrappers.pop();
  expect(current?.tagName).toBe("DIV");
  expect(current?.attributes.length).toBe(0);
  for (const kept of wrappers) {
    expect(kept.className).toBe("replaced");
    expect(kept.hasAttribute("inert")).toBe(true);
    expect(kept.getAttribute("aria-hidden")).toBe("true");
  }
  expect(wrappers.length).toBeLessThanOrEqual(1);
  return outline(current as Element);
}

/** Lets a held answer through, inside act() so React applies what it causes before the test goes on. */
export async function release(gate: Gate, reply: Parameters<Gate["open"]>[0]): Promise<void> {
  await act(async () => {
    gate.open(reply);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}
