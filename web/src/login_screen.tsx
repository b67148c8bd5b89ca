import { useRef, useState, type SyntheticEvent } from "react";
import { messageOf } from "./failure";
import { LOGIN_FAILED } from "./texts";

interface Props {
  /** Signs in and loads the company; rejects with the text to show when that fails. */
  onLogin: (username: string, password: string) => Promise<void>;
}

/** The administrator's login form. */
export function LoginScreen({ onLogin }: Props) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Guards against a second submit event slipping in before the disabled button is drawn.
  const submitting = useRef(false);

  async function submit(event: SyntheticEvent<HTMLFormElement>) {
    event.preventDefault();
    if (submitting.current) return;
    submitting.current = true;
    setBusy(true);
    setError("");
    try {
      await onLogin(username, password);
      setPassword("");
    } catch (failure) {
      setError(messageOf(failure, LOGIN_FAILED));
    } finally {
      submitting.current = false;
      setBusy(false);
    }
  }

  return (
    <main className="panel narrow">
      <p className="eyebrow">Вход администратора</p>
      <h1>Orlendis</h1>
      <form
        onSubmit={(event) => {
          void submit(event);
        }}
      >
        <label>
          Имя пользователя
          <input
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
        {error !== "" && <p role="alert">{error}</p>}
        <button type="submit" disabled={busy}>
          {busy ? "Вход…" : "Войти"}
        </button>
      </form>
    </main>
  );
}
