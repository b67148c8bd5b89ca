/** The failure's own message when it is an error object with a non-empty message, else `fallback`. */
export function messageOf(failure: unknown, fallback: string): string {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const message = failure.message;
    if (typeof message === "string" && message !== "") return message;
  }
  return fallback;
}
