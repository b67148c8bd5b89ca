interface Props {
  /** The id of the field's text, unique on the page. */
  textId: string;
  text: string;
  value: string;
  onChange: (value: string) => void;
  /** A submission was tried: an empty field is then marked invalid. */
  tried: boolean;
  type?: "password";
  autoComplete?: string;
}

/**
 * One labelled, required field: its text above the input. The input is named by the text alone
 * (`aria-labelledby`): named by the wrapping label, WebKitGTK puts the typed value into the name as
 * well. An empty required field counts as invalid to the engine from the start; it is marked so only
 * once a submission was tried. `aria-labelledby` can go once the engine leaves a wrapped input's
 * value out of its name (WebKitGTK 2.50 does not).
 */
export function Field({ textId, text, value, onChange, tried, type, autoComplete }: Props) {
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
