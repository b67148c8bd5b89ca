import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * A ref whose element takes the focus when the screen holding it is drawn, so a keyboard or screen
 * reader user lands on the new screen instead of the page body. A heading is only a starting point,
 * not a control, so it gets no focus ring.
 */
export function useFocusOnEntry<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T>(null);
  // A layout effect, so the focus moves in the same commit that draws the screen: nothing (a user,
  // a screen reader, a test waiting for the screen) sees the new screen with the focus still behind.
  useLayoutEffect(() => {
    const element = ref.current;
    element?.focus(element instanceof HTMLHeadingElement ? { focusVisible: false } : undefined);
  }, []);
  return ref;
}

/**
 * Gives the focus back to `ref`'s element when an attempt ends with an error: the button disabled
 * while it ran dropped the focus to the page body.
 */
export function useFocusAfterFailure(
  ref: RefObject<HTMLElement | null>,
  busy: boolean,
  error: string,
): void {
  useLayoutEffect(() => {
    if (!busy && error !== "") ref.current?.focus();
  }, [busy, error, ref]);
}
