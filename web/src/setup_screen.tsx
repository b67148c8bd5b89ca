import { useActionState, useEffect, useEffectEvent, useState } from "react";
import { Alert } from "./alert";
import {
  createCompanyAndAdministrator,
  readSetupStatus,
  registerInstallation,
  type SetupStatus,
} from "./api";
import { ShownFailure, failureText, readOr } from "./failure";
import { EntryForm, Field } from "./field";
import { useFocusOnMount } from "./focus";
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

interface Entry {
  /** From the status this screen read when it was drawn. */
  registered: boolean;
  companyName: string;
  adminName: string;
  adminPassword: string;
}

/** First-run setup: registers the installation unless already registered, then creates the company. */
export function SetupScreen({ onComplete }: Props) {
  const [status, setStatus] = useState<SetupStatus | null>(null);
  const [readError, setReadError] = useState("");
  const [companyName, setCompanyName] = useState("");
  const [adminName, setAdminName] = useState("");
  const [adminPassword, setAdminPassword] = useState("");
  const landing = useFocusOnMount<HTMLElement>();
  const completeNow = useEffectEvent(onComplete);

  // The screen needs its own, fresh registration state; a failure here offers no second try.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const answer = await readSetupStatus();
        const fresh = await readOr(answer, INSTALLATION_CHECK_FAILED);
        if (!alive) return;
        setStatus(fresh);
        if (fresh.setup_complete) completeNow();
      } catch (failure) {
        if (alive) setReadError(failureText(failure, INSTALLATION_FAILED));
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  // The error text of the last submission; busy while one is under way.
  const [submitError, submitEntry, busy] = useActionState(
    async (_last: string, entry: Entry): Promise<string> => {
      try {
        if (!entry.registered) {
          if (!(await registerInstallation())) throw new ShownFailure(REGISTRATION_FAILED);
        }
        const created = await createCompanyAndAdministrator(
          entry.companyName,
          entry.adminName,
          entry.adminPassword,
        );
        if (!created) throw new ShownFailure(SETUP_SAVE_FAILED);
        setAdminPassword("");
        onComplete();
        return "";
      } catch (failure) {
        return failureText(failure, SETUP_FAILED);
      }
    },
    "",
  );

  function submit() {
    if (status === null) return;
    submitEntry({
      registered: status.registration_state === "registered",
      companyName,
      adminName,
      adminPassword,
    });
  }

  if (status?.setup_complete === true) return null;

  // A new submission empties the text of the last one.
  const error = busy ? "" : submitError !== "" ? submitError : readError;
  return (
    <main ref={landing} tabIndex={-1} aria-labelledby="setup-heading">
      <h1 id="setup-heading">Первоначальная настройка Orlendis</h1>
      <EntryForm busy={busy} onSubmit={submit}>
        <Field
          textId="setup-company"
          text="Компания"
          value={companyName}
          onChange={setCompanyName}
        />
        <Field
          textId="setup-admin-name"
          text="Имя администратора"
          autoComplete="username"
          value={adminName}
          onChange={setAdminName}
        />
        <Field
          textId="setup-admin-password"
          text="Пароль администратора"
          type="password"
          autoComplete="new-password"
          value={adminPassword}
          onChange={setAdminPassword}
        />
        {error !== "" && <Alert text={error} />}
        <button type="submit" disabled={busy || status === null}>
          {busy ? "Настройка…" : "Зарегистрировать и продолжить"}
        </button>
      </EntryForm>
    </main>
  );
}
