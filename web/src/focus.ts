import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * A ref whose element takes the focus when it is first drawn: a new screen's named `main`, or an
 * alert that has just appeared. A layout effect, so the focus moves in the same commit that draws
 * the element: nothing (a user, a screen reader, a test waiting for the screen) sees it with the
 * focus still behind.
 *
 * Both are places to land, not controls: the next Tab goes on to the first control after them.
 * Landing on a named element rather than on the first field is what a screen reader presents
 * reliably; a text field focused right after a key press is announced only sometimes (Orca 43 over
 * WebKitGTK 2.50 races the caret event against the focus event). Once it does not, the first field
 * would serve as the landing place again.
 */
export function useFocusOnMount<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}
