import { useFocusOnEntry } from "./focus";

/** The final screen after a failure: the only way on is to load the document again. */
export function ErrorScreen({ message }: { message: string }) {
  const heading = useFocusOnEntry<HTMLHeadingElement>();
  return (
    <main>
      <h1 ref={heading} tabIndex={-1}>
        Orlendis
      </h1>
      <p role="alert">{message}</p>
    </main>
  );
}
