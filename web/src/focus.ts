import { useEffect, useRef, type RefObject } from "react";

/**
 * A ref whose element takes the focus when the screen holding it is drawn, so a keyboard or screen
 * reader user lands on the new screen instead of the page body. A heading is only a starting point,
 * not a control, so it gets no focus ring.
 */
export function useFocusOnEntry<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    const element = ref.current;
    element?.focus(element instanceof HTMLHeadingElement ? { focusVisible: false } : undefined);
  }, []);
  return ref;
}
