// The root view's state: which screen is drawn, with exactly the data that screen needs, so a state
// such as "company page without a company" cannot be written.
import type { AdministratorRecord, CompanyRecord } from "./api";

/** One login session as the client holds it. Its identity tells answers for it from later ones. */
export interface Session {
  readonly administrator: AdministratorRecord;
  readonly csrfToken: string;
}

/** What the root view draws, with exactly the data that screen needs. */
export type View =
  | { readonly screen: "loading" }
  | { readonly screen: "setup" }
  | { readonly screen: "login" }
  | {
      readonly screen: "company";
      readonly session: Session;
      readonly company: CompanyRecord;
      /** The logout failure shown on the page, or "" for none. */
      readonly error: string;
    }
  | { readonly screen: "error"; readonly message: string };

export type ViewEvent =
  | { readonly type: "setup needed" }
  | { readonly type: "setup complete" }
  | { readonly type: "signed out" }
  | { readonly type: "signed in"; readonly session: Session; readonly company: CompanyRecord }
  | { readonly type: "start-up failed"; readonly message: string }
  | { readonly type: "logout sent"; readonly session: Session }
  | { readonly type: "logout failed"; readonly session: Session; readonly message: string }
  | { readonly type: "session ended"; readonly session: Session };

/**
 * The screen after `event`. Events that do not fit the current screen change nothing: an answer
 * for a session that is no longer shown (an earlier logout press, say) cannot touch the next one.
 */
export function nextView(view: View, event: ViewEvent): View {
  switch (event.type) {
    case "setup needed":
      return view.screen === "loading" ? { screen: "setup" } : view;
    case "setup complete":
      return view.screen === "setup" ? { screen: "login" } : view;
    case "signed out":
      return view.screen === "loading" ? { screen: "login" } : view;
    case "signed in":
      return view.screen === "loading" || view.screen === "login"
        ? { screen: "company", session: event.session, company: event.company, error: "" }
        : view;
    case "start-up failed":
      return view.screen === "loading" ? { screen: "error", message: event.message } : view;
    case "logout sent":
    case "logout failed":
    case "session ended":
      if (view.screen !== "company" || view.session !== event.session) return view;
      if (event.type === "session ended") return { screen: "login" };
      return { ...view, error: event.type === "logout failed" ? event.message : "" };
  }
}

/**
 * What the root view draws: the current screen, and the one it replaced (inert and hidden) until the
 * user moves on from the new one. `serial` counts screens, so each drawn screen keeps its own
 * elements for as long as it is drawn, whether current or replaced.
 *
 * The replaced screen is kept because a screen reader speaks a newly focused landmark's role and name
 * only while the object it had as the focus before still exists: Orca 48 says nothing for the new
 * screen when the control the user pressed went away with the old one. Kept hidden, that control
 * lives until the focus has moved on from the new screen's landing place, that is until well after the
 * screen reader presented it, however late it gets to. It can go once the screen reader presents a
 * focused landmark after the previous focus is gone (Orca 48.1 does not).
 */
export interface Shown {
  readonly view: View;
  readonly serial: number;
  readonly replaced: { readonly view: View; readonly serial: number } | null;
}

/** "moved on": the focus left the screen drawn under `serial`; only the current screen's counts. */
export type ShownEvent = ViewEvent | { readonly type: "moved on"; readonly serial: number };

export const FIRST_SHOWN: Shown = { view: { screen: "loading" }, serial: 0, replaced: null };

/** What is drawn after `event`: a change of screen keeps the screen left as the replaced one. */
export function nextShown(shown: Shown, event: ShownEvent): Shown {
  if (event.type === "moved on") {
    // The screen being replaced loses the focus as it turns inert: that is not the user moving on.
    if (shown.replaced === null || event.serial !== shown.serial) return shown;
    return { ...shown, replaced: null };
  }
  const view = nextView(shown.view, event);
  if (view === shown.view) return shown;
  if (view.screen === shown.view.screen) return { ...shown, view };
  return {
    view,
    serial: shown.serial + 1,
    replaced: { view: shown.view, serial: shown.serial },
  };
}
