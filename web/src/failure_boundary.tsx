import { Component, type ReactNode } from "react";
import { ErrorScreen } from "./error_screen";
import { RENDER_FAILED } from "./texts";

/** Draws the error screen instead of a blank page when a screen throws while drawing. */
export class FailureBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override render() {
    return this.state.failed ? <ErrorScreen message={RENDER_FAILED} /> : this.props.children;
  }
}
