import { useFocusOnMount } from "./focus";

/**
 * A failure shown on a screen. It takes the focus when it appears, and its text is also its own
 * name: a screen reader that presents neither live regions nor alerts added to the page (Orca 43's
 * script for WebKitGTK) still speaks a focused alert by its name. Each failure is a new element,
 * since a form empties its error text while it tries again. The name and the focus can go once the
 * screen reader presents alerts added to the page here (Orca 43.1 over WebKitGTK 2.50 does not).
 */
export function Alert({ text }: { text: string }) {
  const ref = useFocusOnMount<HTMLParagraphElement>();
  return (
    <p ref={ref} role="alert" aria-label={text} tabIndex={-1}>
      {text}
    </p>
  );
}
