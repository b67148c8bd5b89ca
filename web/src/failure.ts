import { RequestFailure, type Answer } from "./api";
import { CONNECTION_FAILED } from "./texts";

/** A failure whose message is one of the client's own texts, meant to be shown as it is. */
export class ShownFailure extends Error {
  constructor(text: string) {
    super(text);
    this.name = "ShownFailure";
  }
}

/**
 * The text a screen shows for `failure`: the client's own text when it raised one, the connection
 * text when no answer came, and otherwise the screen's `fallback`. Messages of the engine or the
 * JSON parser never reach the user.
 */
export function failureText(failure: unknown, fallback: string): string {
  if (failure instanceof ShownFailure && failure.message !== "") return failure.message;
  if (failure instanceof RequestFailure && failure.kind === "network") return CONNECTION_FAILED;
  return fallback;
}

/** The record of a successful answer; a failed status, or a body that is not that record, fails the
 * step with `text`. */
export async function readOr<T>(answer: Answer<T>, text: string): Promise<T> {
  if (!answer.ok) throw new ShownFailure(text);
  try {
    return await answer.read();
  } catch (failure) {
    if (failure instanceof RequestFailure) throw new ShownFailure(text);
    throw failure;
  }
}
