import { useCallback, useEffect, useState } from "react";
import {
  logIn,
  logOut,
  readCompany,
  readSession,
  readSetupStatus,
  type AdministratorRecord,
  type CompanyRecord,
} from "./api";
import { CompanyPage } from "./company_page";
import { messageOf } from "./failure";
import { LoginScreen } from "./login_screen";
import { SetupScreen } from "./setup_screen";
import {
  COMPANY_LOAD_FAILED,
  CONNECTION_FAILED,
  CREDENTIALS_REFUSED,
  LOGOUT_FAILED,
  PLATFORM_CHECK_FAILED,
} from "./texts";

export type ViewState = "loading" | "setup" | "login" | "company" | "error";

// Waits for both and reports the first one's failure before the second's, whichever came first.
async function both<A, B>(first: Promise<A>, second: Promise<B>): Promise<[A, B]> {
  const [a, b] = await Promise.allSettled([first, second]);
  if (a.status === "rejected") throw a.reason;
  if (b.status === "rejected") throw b.reason;
  return [a.value, b.value];
}

/** The client: holds the login session's data in memory and draws the screen its state names. */
export function RootView() {
  const [view, setView] = useState<ViewState>("loading");
  const [administrator, setAdministrator] = useState<AdministratorRecord | null>(null);
  const [company, setCompany] = useState<CompanyRecord | null>(null);
  const [csrfToken, setCsrfToken] = useState("");
  const [sharedError, setSharedError] = useState("");

  // Start-up check, once. The liveness flag keeps answers that arrive after the view is gone from
  // touching its state.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const status = await readSetupStatus();
        if (!status.ok) throw new Error(PLATFORM_CHECK_FAILED);
        const setup = await status.read();
        if (!alive) return;
        if (!setup.setup_complete) {
          setView("setup");
          return;
        }
        const session = await readSession();
        if (!alive) return;
        if (!session.ok) {
          setView("login");
          return;
        }
        // The company is asked for while the session body is still being read.
        const [record, companyAnswer] = await both(session.read(), readCompany());
        if (!companyAnswer.ok) throw new Error(COMPANY_LOAD_FAILED);
        if (!alive) return;
        const loaded = await companyAnswer.read();
        if (!alive) return;
        setAdministrator(record.administrator);
        setCsrfToken(record.csrf_token);
        setCompany(loaded);
        setView("company");
      } catch (failure) {
        if (!alive) return;
        setSharedError(messageOf(failure, CONNECTION_FAILED));
        setView("error");
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  const completeSetup = useCallback(() => {
    setView("login");
  }, []);

  const login = useCallback(async (username: string, password: string) => {
    const answer = await logIn(username, password);
    if (!answer.ok) throw new Error(CREDENTIALS_REFUSED);
    const record = await answer.read();
    // Kept even when the company cannot be read: the session exists on the server by now.
    setAdministrator(record.administrator);
    setCsrfToken(record.csrf_token);
    const companyAnswer = await readCompany();
    if (!companyAnswer.ok) throw new Error(COMPANY_LOAD_FAILED);
    const loaded = await companyAnswer.read();
    setCompany(loaded);
    // A late answer to an earlier logout press must not greet the new session with its failure.
    setSharedError("");
    setView("company");
  }, []);

  // No busy state: every press sends its own request and each answer is applied as it comes.
  async function logout() {
    setSharedError("");
    try {
      if (!(await logOut(csrfToken))) {
        setSharedError(LOGOUT_FAILED);
        return;
      }
      setAdministrator(null);
      setCompany(null);
      setCsrfToken("");
      setView("login");
    } catch (failure) {
      // No answer at all: say why on the page and keep the session data, as the other
      // operations do.
      setSharedError(messageOf(failure, LOGOUT_FAILED));
    }
  }

  switch (view) {
    case "loading":
      return <main aria-live="polite">Загрузка Orlendis…</main>;
    case "setup":
      return <SetupScreen onComplete={completeSetup} />;
    case "login":
      return <LoginScreen onLogin={login} />;
    case "company":
      if (administrator === null || company === null) return null;
      return (
        <CompanyPage
          administrator={administrator}
          company={company}
          error={sharedError}
          onLogout={() => {
            void logout();
          }}
        />
      );
    case "error":
      return (
        <main>
          <h1>Orlendis</h1>
          <p role="alert">{sharedError}</p>
        </main>
      );
  }
}
