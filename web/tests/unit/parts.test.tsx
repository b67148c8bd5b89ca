// Pieces of the client on their own: the root view's state changes, the setup screen's status read,
// the error boundary and the mapping from failures to the texts the screens show.
import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { RequestFailure } from "../../src/api";
import { assertNever } from "../../src/assert_never";
import { FailureBoundary } from "../../src/failure_boundary";
import { ShownFailure, failureText } from "../../src/failure";
import { SetupScreen } from "../../src/setup_screen";
import { nextView, type Session, type View, type ViewEvent } from "../../src/view_state";
import { STATUS, setupNotDone, setupDone } from "./client";
import { FakeServer, freshServerForEachTest } from "./fake_server";

let server: FakeServer;
freshServerForEachTest((fresh) => {
  server = fresh;
});

describe("switches over every screen", () => {
  it("take assertNever only where no case is left", () => {
    const view = { screen: "setup" } as View;
    // Type-checked with the rest of the tests: a screen with no case of its own does not compile.
    // @ts-expect-error the "setup" case is still open here
    expect(() => assertNever(view)).toThrow('unexpected value: {"screen":"setup"}');
  });
});

describe("root view state", () => {
  const shown: Session = { administrator: { username: "admin" }, csrfToken: "t1" };
  // Equal in content, yet another login: answers for one never touch the other.
  const earlier: Session = { administrator: { username: "admin" }, csrfToken: "t1" };
  const company = { name: "Co", settings: {} };
  const onCompany: View = { screen: "company", session: shown, company, error: "" };
  const failedOnCompany: View = { ...onCompany, error: "Не удалось завершить сессию." };
  const rows: [string, View, ViewEvent, View][] = [
    [
      "start-up finds setup not done",
      { screen: "loading" },
      { type: "setup needed" },
      { screen: "setup" },
    ],
    [
      "start-up finds no session",
      { screen: "loading" },
      { type: "signed out" },
      { screen: "login" },
    ],
    ["setup completes", { screen: "setup" }, { type: "setup complete" }, { screen: "login" }],
    [
      "login finishes",
      { screen: "login" },
      { type: "signed in", session: shown, company },
      onCompany,
    ],
    [
      "the error screen is final",
      { screen: "error", message: "x" },
      { type: "signed in", session: shown, company },
      { screen: "error", message: "x" },
    ],
    [
      "a late start-up failure after login",
      onCompany,
      { type: "start-up failed", message: "x" },
      onCompany,
    ],
    [
      "a logout press empties the alert",
      failedOnCompany,
      { type: "logout sent", session: shown },
      onCompany,
    ],
    [
      "a failed logout shows its text",
      onCompany,
      { type: "logout failed", session: shown, message: "Не удалось завершить сессию." },
      failedOnCompany,
    ],
    [
      "an ended session leads to login",
      failedOnCompany,
      { type: "session ended", session: shown },
      { screen: "login" },
    ],
    [
      "an earlier session's end is ignored",
      onCompany,
      { type: "session ended", session: earlier },
      onCompany,
    ],
    [
      "an earlier session's failure is ignored",
      onCompany,
      { type: "logout failed", session: earlier, message: "x" },
      onCompany,
    ],
    [
      "a second end on the login screen is ignored",
      { screen: "login" },
      { type: "session ended", session: shown },
      { screen: "login" },
    ],
  ];
  it.each(rows)("%s", (_name, before, event, after) => {
    expect(nextView(before, event)).toEqual(after);
  });
});

describe("setup screen", () => {
  it("reads the status once however often its parent hands it a new completion action", async () => {
    server.on(STATUS, setupNotDone());
    const { rerender } = render(<SetupScreen onComplete={() => undefined} />);
    for (let i = 0; i < 3; i++) rerender(<SetupScreen onComplete={() => undefined} />);
    await vi.waitFor(() => {
      expect(screen.getByRole("button")).toBeEnabled();
    });
    expect(server.sent()).toEqual([STATUS]);
  });

  it("completes with the action it holds when the answer comes, not the one it started with", async () => {
    server.on(STATUS, setupDone());
    const first = vi.fn();
    const latest = vi.fn();
    const { rerender } = render(<SetupScreen onComplete={first} />);
    rerender(<SetupScreen onComplete={latest} />);
    await vi.waitFor(() => {
      expect(latest).toHaveBeenCalledTimes(1);
    });
    expect(first).not.toHaveBeenCalled();
  });
});

describe("failure boundary", () => {
  it("draws the error screen with its own text when a screen throws while drawing", () => {
    const Broken = () => {
      throw new Error("render failed");
    };
    // React reports the caught error on the console; that is expected here.
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <FailureBoundary>
        <Broken />
      </FailureBoundary>,
    );
    quiet.mockRestore();
    expect(screen.getByRole("heading", { name: "Orlendis" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(
      /^Ошибка отображения\. Перезагрузите страницу\.$/,
    );
  });
});

describe("failure texts", () => {
  const fallback = "Ошибка входа.";
  it.each([
    [
      "the client's own text",
      new ShownFailure("Не удалось загрузить компанию."),
      "Не удалось загрузить компанию.",
    ],
    [
      "no answer",
      new RequestFailure("network", new TypeError("Failed to fetch")),
      "Ошибка соединения.",
    ],
    [
      "a body that is not the record",
      new RequestFailure("unreadable", new SyntaxError("Unexpected token '<'")),
      fallback,
    ],
    ["an engine error that got through", new TypeError("Failed to fetch"), fallback],
    ["a parser error that got through", new SyntaxError("Unexpected token '<'"), fallback],
    ["no error object", "aborted", fallback],
    ["an own failure without text", new ShownFailure(""), fallback],
  ])("%s", (_name, failure, shown) => {
    expect(failureText(failure, fallback)).toBe(shown);
  });
});
