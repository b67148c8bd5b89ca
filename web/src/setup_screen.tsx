import { useEffect, useRef, useState, type SyntheticEvent } from "react";
import {
  createCompanyAndAdministrator,
  readSetupStatus,
  registerInstallation,
  type SetupStatus,
} from "./api";
import { messageOf } from "./failure";
import {
  INSTALLATION_CHECK_FAILED,
  INSTALLATION_FAILED,
  REGISTRATION_FAILED,
  SETUP_FAILED,
  SETUP_SAVE_FAILED,
} from "./texts";

interface Props {
  /** Called once setup is known to be complete; it moves the client to the login screen. */
  onComplete: () => void;
}

/** First-run setup: registers the installation unless already registered, then creates the company. */
export function SetupScreen({ onComplete }: Props) {
  const [status, setStatus] = useState<SetupStatus | null>(null);
  const [companyName, setCompanyName] = useState("");
  const [adminName, setAdminName] = useState("");
  const [adminPassword, setAdminPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Guards against a second submit event slipping in before the disabled button is drawn.
  const submitting = useRef(false);

  // The screen needs its own, fresh registration state; a failure here offers no second try.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const answer = await readSetupStatus();
        if (!answer.ok) throw new Error(INSTALLATION_CHECK_FAILED);
        const fresh = await answer.read();
        if (!alive) return;
        setStatus(fresh);
        if (fresh.setup_complete) onComplete();
      } catch (failure) {
        if (alive) setError(messageOf(failure, INSTALLATION_FAILED));
      }
    })();
    return () => {
      alive = false;
    };
  }, [onComplete]);

  async function submit(event: SyntheticEvent<HTMLFormElement>) {
    event.preventDefault();
    if (submitting.current || status === null) return;
    submitting.current = true;
    setBusy(true);
    setError("");
    try {
      if (status.registration_state !== "registered") {
        if (!(await registerInstallation())) throw new Error(REGISTRATION_FAILED);
      }
      if (!(await createCompanyAndAdministrator(companyName, adminName, adminPassword))) {
        throw new Error(SETUP_SAVE_FAILED);
      }
      setAdminPassword("");
      onComplete();
    } catch (failure) {
      setError(messageOf(failure, SETUP_FAILED));
    } finally {
      submitting.current = false;
      setBusy(false);
    }
  }

  if (status?.setup_complete === true) return null;

  return (
    <main>
      <h1>Первоначальная настройка Orlendis</h1>
      <form
        onSubmit={(event) => {
          void submit(event);
        }}
      >
        <label>
          Компания
          <input
            required
            value={companyName}
            onChange={(event) => {
              setCompanyName(event.target.value);
            }}
          />
        </label>
        <label>
          Имя администратора
          <input
            required
            autoComplete="username"
            value={adminName}
            onChange={(event) => {
              setAdminName(event.target.value);
            }}
          />
        </label>
        <label>
          Пароль администратора
          <input
            required
            type="password"
            autoComplete="new-password"
            value={adminPassword}
            onChange={(event) => {
              setAdminPassword(event.target.value);
            }}
          />
        </label>
        {error !== "" && <p role="alert">{error}</p>}
        <button type="submit" disabled={busy || status === null}>
          {busy ? "Настройка…" : "Зарегистрировать и продолжить"}
        </button>
      </form>
    </main>
  );
}
