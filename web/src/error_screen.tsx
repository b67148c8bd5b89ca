import { Alert } from "./alert";

/** The final screen after a failure: the only way on is to load the document again. */
export function ErrorScreen({ message }: { message: string }) {
  return (
    <main>
      <h1>Orlendis</h1>
      <Alert text={message} />
    </main>
  );
}
