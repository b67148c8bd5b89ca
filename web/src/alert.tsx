import { useFocusOnMount } from "./focus";

/**
 * A failure shown on a screen. It takes the focus when it appears, and its text is also its own
 * name: a screen reader that presents neither live regions nor alerts added to the page (Orca 43's
 * script for WebKitGTK) still speaks a focused alert by its name. Each failure is a new element,
 * since a form empties its error text while it tries again.
 */
export function Alert({ text }: { text: string }) {
  const ref = useFocusOnMount<HTMLParagraphElement>();
  return (
    <p ref={ref} role="alert" aria-label={text} tabIndex={-1}>
      {text}
    </p>
  );
}
