import { startTransition, useActionState, useState, type SyntheticEvent } from "react";
import { failureText } from "./failure";
import { useFocusAfterFailure, useFocusOnEntry } from "./focus";
import { LOGIN_FAILED } from "./texts";

interface Props {
  /** Signs in and loads the company; rejects with the text to show when that fails. */
  onLogin: (username: string, password: string) => Promise<void>;
}

interface Credentials {
  username: string;
  password: string;
}

/** The administrator's login form. */
export function LoginScreen({ onLogin }: Props) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const first = useFocusOnEntry<HTMLInputElement>();
  // The error text of the last attempt; busy while an attempt is under way.
  const [error, attempt, busy] = useActionState(
    async (_last: string, credentials: Credentials): Promise<string> => {
      try {
        await onLogin(credentials.username, credentials.password);
        setPassword("");
        return "";
      } catch (failure) {
        return failureText(failure, LOGIN_FAILED);
      }
    },
    "",
  );

  useFocusAfterFailure(first, busy, error);

  function submit(event: SyntheticEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy) return;
    startTransition(() => {
      attempt({ username, password });
    });
  }

  return (
    <main className="panel narrow">
      <p className="eyebrow">Вход администратора</p>
      <h1>Orlendis</h1>
      <form onSubmit={submit} aria-busy={busy || undefined}>
        <label>
          Имя пользователя
          <input
            ref={first}
            required
            autoComplete="username"
            value={username}
            onChange={(event) => {
              setUsername(event.target.value);
            }}
          />
        </label>
        <label>
          Пароль
          <input
            required
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(event) => {
              setPassword(event.target.value);
            }}
          />
        </label>
        {/* A new attempt empties the text of the last one. */}
        {!busy && error !== "" && <p role="alert">{error}</p>}
        <button type="submit" disabled={busy}>
          {busy ? "Вход…" : "Войти"}
        </button>
      </form>
    </main>
  );
}
