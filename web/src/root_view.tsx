import { useCallback, useEffect, useReducer } from "react";
import { logIn, logOut, readCompany, readSession, readSetupStatus } from "./api";
import { assertNever } from "./assert_never";
import { CompanyScreen } from "./company_screen";
import { ErrorScreen } from "./error_screen";
import { ShownFailure, failureText, readOr } from "./failure";
import { LoginScreen } from "./login_screen";
import { SetupScreen } from "./setup_screen";
import { FIRST_SHOWN, nextShown, type Session, type View } from "./view_state";
import {
  COMPANY_LOAD_FAILED,
  CONNECTION_FAILED,
  CREDENTIALS_REFUSED,
  LOGOUT_FAILED,
  PLATFORM_CHECK_FAILED,
  tooManyLogins,
} from "./texts";

// Waits for both and reports the first one's failure before the second's, whichever came first.
async function both<A, B>(first: Promise<A>, second: Promise<B>): Promise<[A, B]> {
  const [a, b] = await Promise.allSettled([first, second]);
  if (a.status === "rejected") throw a.reason;
  if (b.status === "rejected") throw b.reason;
  return [a.value, b.value];
}

// The server answers 401 on an authenticated call once the login session is gone.
const SESSION_GONE = 401;

/** The client: holds the login session's data in memory and draws the screen its state names. */
export function RootView() {
  const [shown, dispatch] = useReducer(nextShown, FIRST_SHOWN);

  // Start-up check, once. The liveness flag keeps answers that arrive after the view is gone from
  // touching its state.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const status = await readSetupStatus();
        const setup = await readOr(status, PLATFORM_CHECK_FAILED);
        if (!alive) return;
        if (!setup.setup_complete) {
          dispatch({ type: "setup needed" });
          return;
        }
        const session = await readSession();
        if (!alive) return;
        if (!session.ok) {
          dispatch({ type: "signed out" });
          return;
        }
        // The company is asked for while the session body is still being read.
        const [record, companyAnswer] = await both(session.read(), readCompany());
        if (!alive) return;
        if (companyAnswer.status === SESSION_GONE) {
          dispatch({ type: "signed out" });
          return;
        }
        const loaded = await readOr(companyAnswer, COMPANY_LOAD_FAILED);
        if (!alive) return;
        dispatch({
          type: "signed in",
          session: { administrator: record.administrator, csrfToken: record.csrf_token },
          company: loaded,
        });
      } catch (failure) {
        if (!alive) return;
        dispatch({ type: "start-up failed", message: failureText(failure, CONNECTION_FAILED) });
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  const completeSetup = useCallback(() => {
    dispatch({ type: "setup complete" });
  }, []);

  const login = useCallback(async (username: string, password: string) => {
    const answer = await logIn(username, password);
    if (answer.status === 429) throw new ShownFailure(tooManyLogins(answer.retryAfter));
    if (!answer.ok) throw new ShownFailure(CREDENTIALS_REFUSED);
    const record = await answer.read();
    // A 401 here means the session just made is gone already: the login screen stays, as it is
    // where such a session leads anyway, and says what could not be done.
    const companyAnswer = await readCompany();
    const loaded = await readOr(companyAnswer, COMPANY_LOAD_FAILED);
    dispatch({
      type: "signed in",
      session: { administrator: record.administrator, csrfToken: record.csrf_token },
      company: loaded,
    });
  }, []);

  // No busy state: every press sends its own request and each answer is applied as it comes. A 401
  // means the session has already ended (it expired, or another tab logged out): that is where a
  // logout leads anyway.
  const logout = useCallback(async (session: Session) => {
    dispatch({ type: "logout sent", session });
    try {
      const outcome = await logOut(session.csrfToken);
      if (outcome.ok || outcome.status === SESSION_GONE) {
        dispatch({ type: "session ended", session });
      } else {
        dispatch({ type: "logout failed", session, message: LOGOUT_FAILED });
      }
    } catch (failure) {
      // No answer at all: say why on the page and keep the session data.
      dispatch({ type: "logout failed", session, message: failureText(failure, LOGOUT_FAILED) });
    }
  }, []);

  const draw = (view: View) => {
    switch (view.screen) {
      case "loading":
        return (
          <main aria-live="polite">
            {/* A level-one heading without the look of one: the text stays plain. */}
            <div role="heading" aria-level={1}>
              Загрузка Orlendis…
            </div>
          </main>
        );
      case "setup":
        return <SetupScreen onComplete={completeSetup} />;
      case "login":
        return <LoginScreen onLogin={login} />;
      case "company":
        return (
          <CompanyScreen
            administrator={view.session.administrator}
            company={view.company}
            error={view.error}
            onLogout={() => {
              void logout(view.session);
            }}
          />
        );
      case "error":
        return <ErrorScreen message={view.message} />;
      default:
        return assertNever(view);
    }
  };

  const { replaced } = shown;
  // Moving the focus on from the new screen (Tab, a click) lets the replaced one go.
  return (
    <>
      {replaced !== null && (
        <div key={replaced.serial} className="replaced" inert aria-hidden="true">
          {draw(replaced.view)}
        </div>
      )}
      <div
        key={shown.serial}
        onBlur={() => {
          dispatch({ type: "moved on", serial: shown.serial });
        }}
      >
        {draw(shown.view)}
      </div>
    </>
  );
}
