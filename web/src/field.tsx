import { createContext, startTransition, useContext, useState, type ReactNode } from "react";

/** Whether a submission of the form around was tried: an empty field is then marked invalid. */
const Tried = createContext(false);

interface FormProps {
  /** An attempt is under way: a submission now does nothing. */
  busy: boolean;
  /** Takes a submission the browser let through, as a transition: it may start an action. */
  onSubmit: () => void;
  children: ReactNode;
}

/**
 * A form of required fields. Trying to submit it, whether the browser lets the submission through
 * or stops it at an empty field, marks its empty fields invalid from then on; the page stays (the
 * fields keep what was typed).
 */
export function EntryForm({ busy, onSubmit, children }: FormProps) {
  const [tried, setTried] = useState(false);
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        setTried(true);
        if (busy) return;
        startTransition(onSubmit);
      }}
      onInvalidCapture={() => {
        setTried(true);
      }}
      aria-busy={busy || undefined}
    >
      <Tried value={tried}>{children}</Tried>
    </form>
  );
}

interface FieldProps {
  /** The id of the field's text, unique on the page. */
  textId: string;
  text: string;
  value: string;
  onChange: (value: string) => void;
  type?: "password";
  autoComplete?: string;
}

/**
 * One labelled, required field of an EntryForm: its text above the input. The input is named by the
 * text alone (`aria-labelledby`): named by the wrapping label, WebKitGTK puts the typed value into
 * the name as well. An empty required field counts as invalid to the engine from the start; it is
 * marked so only once a submission was tried. `aria-labelledby` can go once the engine leaves a
 * wrapped input's value out of its name (WebKitGTK 2.50 does not).
 */
export function Field({ textId, text, value, onChange, type, autoComplete }: FieldProps) {
  const tried = useContext(Tried);
  return (
    <label>
      <span id={textId}>{text}</span>
      <input
        required
        type={type}
        autoComplete={autoComplete}
        aria-labelledby={textId}
        aria-invalid={tried && value === ""}
        value={value}
        onChange={(event) => {
          onChange(event.target.value);
        }}
      />
    </label>
  );
}
