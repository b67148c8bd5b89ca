import { useActionState, useState } from "react";
import { Alert } from "./alert";
import { failureText } from "./failure";
import { EntryForm, Field } from "./field";
import { useFocusOnMount } from "./focus";
import { LOGIN_FAILED } from "./texts";

const LOGIN_PURPOSE = "Вход администратора";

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
  const landing = useFocusOnMount<HTMLElement>();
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

  // The screen is named by its purpose, so landing on it says where the user is. The name is
  // given as text: taken from the small label, the engine would pass it on in upper case.
  return (
    <main ref={landing} className="panel narrow" tabIndex={-1} aria-label={LOGIN_PURPOSE}>
      <p className="eyebrow">{LOGIN_PURPOSE}</p>
      <h1>Orlendis</h1>
      <EntryForm
        busy={busy}
        onSubmit={() => {
          attempt({ username, password });
        }}
      >
        <Field
          textId="login-username"
          text="Имя пользователя"
          autoComplete="username"
          value={username}
          onChange={setUsername}
        />
        <Field
          textId="login-password"
          text="Пароль"
          type="password"
          autoComplete="current-password"
          value={password}
          onChange={setPassword}
        />
        {/* A new attempt empties the text of the last one. */}
        {!busy && error !== "" && <Alert text={error} />}
        <button type="submit" disabled={busy}>
          {busy ? "Вход…" : "Войти"}
        </button>
      </EntryForm>
    </main>
  );
}
